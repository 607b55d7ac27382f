#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devices/fineclock.h"
#include "devices/waits.h"
#include "fakes/fake_ports.h"
#include "fakes/fake_time.h"
#include "platform/pctimer.h"

namespace {

constexpr int64_t kUnitsPerDay = int64_t{kBiosTicksPerDay} * 1024;
constexpr int64_t kTickReadStepNs = 20000;  // a reading every 40 us, below one unit

// The fine clock started on a fresh fake PC: the same state every time, so
// a run can be repeated reading by reading.
void StartOnFakeTime(uint32_t startTicks) {
  FakeTimeReset();
  FakePortsReset(startTicks);
  FakeTimeStepPerTickReadNs(kTickReadStepNs);
  StartFineClock();
}

// The number of fine clock readings WaitMs(ms) takes, from the fake time
// it uses (each reading moves it by two tick reads).
int64_t ReadingsOfWait(uint32_t startTicks, int32_t ms) {
  StartOnFakeTime(startTicks);
  int64_t beforeNs = FakeTimeNs();
  WaitMs(ms);
  return (FakeTimeNs() - beforeNs) / (2 * kTickReadStepNs);
}

// The same readings taken one by one, counted on across a midnight reset.
std::vector<int64_t> ReadingsFrom(uint32_t startTicks, int64_t count) {
  StartOnFakeTime(startTicks);
  std::vector<int64_t> readings;
  int64_t dayUnits = 0;
  for (int64_t i = 0; i < count; ++i) {
    FineTime t = ReadFineClock();
    if (!readings.empty() && t + dayUnits < readings.back()) dayUnits += kUnitsPerDay;
    readings.push_back(t + dayUnits);
  }
  return readings;
}

TEST(WaitMs, EndsAtTheFirstReadingAtTheWorkedOffset) {
  struct Case {
    int32_t ms;
    uint32_t startTicks;
    int64_t endOffset;  // units past the start reading
  };
  const Case kCases[] = {
      {1, 0, 9},
      {90, 0, 1669},     // default stimulus delay
      {500, 0, 9313},    // default inter-trial interval
      {1000, 0, 18636},
      {32767, 0, 610931},
      // Across the midnight reset the readings count on.
      {90, kBiosTicksPerDay - 2, 1669},
      {1000, kBiosTicksPerDay - 3, 18636},
  };
  for (const Case& c : kCases) {
    int64_t readings = ReadingsOfWait(c.startTicks, c.ms);
    ASSERT_GE(readings, 2) << c.ms << " ms";
    std::vector<int64_t> r = ReadingsFrom(c.startTicks, readings);
    EXPECT_EQ(r.back() - r.front(), c.endOffset) << c.ms << " ms from tick " << c.startTicks;
    EXPECT_LT(r[r.size() - 2] - r.front(), c.endOffset) << c.ms << " ms from tick " << c.startTicks;
  }
}

TEST(WaitMs, ZeroOrLessReturnsAfterOnePoll) {
  const int32_t kCases[] = {0, -1, -32768, INT32_MIN};
  for (int32_t ms : kCases) {
    EXPECT_EQ(ReadingsOfWait(0, ms), 2) << ms << " ms";
  }
}

TEST(WaitMs, TargetBeforeMidnightWithFirstPollAfterIt) {
  // Polls 74 units apart, the target 16 units before the reset, the next
  // poll after it: the wait ends there, not a day later.
  FakeTimeReset();
  FakePortsReset(kBiosTicksPerDay - 2);
  FakeTimeStepPerTickReadNs(1000);
  StartFineClock();
  FakeTimeAdvanceNs(840 * 53638 + 26819);  // 840.5 units
  FakeTimeStepPerTickReadNs(2000000);
  ASSERT_EQ(ReadFineClock() % 1024, 840);
  int64_t beforeNs = FakeTimeNs();
  WaitMs(10);
  EXPECT_LT(FakeTimeNs() - beforeNs, 20000000);
  EXPECT_LT(ReadFineClock(), 1024);
}

TEST(ElapsedMs, DividesTheDifferenceBy18645) {
  struct Case {
    FineTime t1, t2;
    double elapsedMs;
  };
  const FineTime kLast = 1610792959;
  const Case kCases[] = {
      // In order.
      {0, 18645, 1000.0},
      {100, 100 + 9322, 9322 / 18.645},
      {5, 6, 1 / 18.645},
      {77, 77, 0.0},
      {0, kLast, kLast / 18.645},
      // In reverse order.
      {1000, 900, -100 / 18.645},
      {805396480, 0, -805396480 / 18.645},  // half a day back
      // Across the midnight reset.
      {kLast - 99, 50, 150 / 18.645},
      {805396481, 0, 805396479 / 18.645},
  };
  for (const Case& c : kCases) {
    EXPECT_DOUBLE_EQ(ElapsedMs(c.t1, c.t2), c.elapsedMs) << "t1=" << c.t1 << " t2=" << c.t2;
  }
  EXPECT_NEAR(ElapsedMs(0, 9322), 499.973, 0.0005);
  EXPECT_NEAR(ElapsedMs(0, 1), 0.0536, 0.00005);
}

}  // namespace
