#include <gtest/gtest.h>

#include <vector>

#include "devices/fineclock.h"
#include "fakes/fake_ports.h"
#include "fakes/fake_time.h"
#include "platform/pctimer.h"
#include "platform/ports.h"

namespace {

TEST(FineClockCompose, MatchesTheWorkedValues) {
  struct Case {
    uint8_t low, high;
    uint32_t ticks1, ticks2;
    FineTime fineTime;
  };
  const Case kCases[] = {
      // Count 0, the first input clock of a period: last unit of the tick before.
      {0x00, 0x00, 100, 101, 103423},
      // Count 65535, just after a tick: the second tick count.
      {0xFF, 0xFF, 100, 101, 103424},
      // The last 256 input clocks of a period take the first tick count.
      {0xFF, 0x00, 5, 6, 6140},
      {0x00, 0x00, 5, 6, 6143},
      // From a high byte of 1 on, the second tick count.
      {0x00, 0x01, 5, 6, 7163},
      {0x00, 0x01, 5, 5, 6139},
      // Fraction: 64 input clocks a unit.
      {0xFF, 0xFF, 0, 0, 0},
      {0xC0, 0xFF, 0, 0, 0},      // 65472
      {0xBF, 0xFF, 0, 0, 1},      // 65471
      {0x00, 0x80, 0, 0, 511},    // 32768
      // The largest value, on the last tick of the day, stays positive.
      {0x01, 0x00, kBiosTicksPerDay - 1, 0, 1610792959},
      // After the midnight reset readings start again from 0.
      {0xFF, 0xFF, kBiosTicksPerDay - 1, 0, 0},
      {0x01, 0x00, 0, 1, 1023},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ComposeFineTime(c.low, c.high, c.ticks1, c.ticks2), c.fineTime)
        << "L=0x" << std::hex << int{c.low} << " H=0x" << int{c.high} << std::dec
        << " T1=" << c.ticks1 << " T2=" << c.ticks2;
  }
}

// The fraction at the boundaries of its units, with tick counts 5 and 6: a
// count below 256 takes the first, any other the second.
TEST(FineClockCompose, CountsAtTheUnitBoundaries) {
  const struct {
    uint32_t count;
    FineTime fineTime;
  } kCases[] = {
      {1, 6143},     {63, 6143},    {64, 6142},    {127, 6142},   {128, 6141},
      {191, 6141},   {192, 6140},   {255, 6140},   {256, 7163},   {319, 7163},
      {320, 7162},   {1023, 7152},  {1024, 7151},  {32767, 6656}, {32768, 6655},
      {65471, 6145}, {65472, 6144}, {65535, 6144},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ComposeFineTime(static_cast<uint8_t>(c.count & 0xFF), static_cast<uint8_t>(c.count >> 8), 5, 6),
              c.fineTime)
        << "count " << c.count;
  }
}

// As the count falls through a period, the reading never falls and rises one
// unit at every 64th count, 1023 units in all.
TEST(FineClockCompose, FallingCountRisesOneUnitEvery64Clocks) {
  FineTime previous = ComposeFineTime(0xFF, 0xFF, 9, 9);
  int steps = 0;
  for (uint32_t count = 65534; count >= 1; --count) {
    FineTime now = ComposeFineTime(static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8), 9, 9);
    ASSERT_GE(now, previous) << "count " << count;
    ASSERT_LE(now, previous + 1) << "count " << count;
    if (now != previous) {
      ASSERT_EQ(count % 64, 63u) << "count " << count;
      ++steps;
    }
    previous = now;
  }
  EXPECT_EQ(steps, 1023);
  EXPECT_EQ(previous, 9 * 1024 + 1023);
}

struct SwitchCase {
  const char* name;
  void (*operation)();
  uint8_t controlWord;
};

// StartFineClock and StopFineClock write nothing until the tick count's low
// byte changes, then exactly the control word and a count of 65536.
TEST(FineClockMode, SwitchesRightAfterTheNextTick) {
  const SwitchCase kCases[] = {
      {"StartFineClock", StartFineClock, 0x34},
      {"StopFineClock", StopFineClock, 0x36},
  };
  const int64_t kStepNs = 1000;
  // From power-on the first tick is counted after 65535 input clocks and
  // the interrupt's latency.
  const int64_t kTickNs = ((65535 + kPcTimerInterruptLatencyClocks) * kPcTimerClockDenominator + kPcTimerClockNumerator - 1) /
                          kPcTimerClockNumerator;
  for (const SwitchCase& c : kCases) {
    FakeTimeReset();
    FakePortsReset();
    FakeTimeStepPerTickReadNs(kStepNs);
    c.operation();
    const std::vector<PortWriteRecord>& writes = FakePortWrites();
    ASSERT_EQ(writes.size(), 3u) << c.name;
    EXPECT_EQ(writes[0].port, kTimerControlPort) << c.name;
    EXPECT_EQ(writes[0].value, c.controlWord) << c.name;
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(writes[i].port, kTimerCounter0Port) << c.name << " write " << i;
      EXPECT_EQ(writes[i].value, 0) << c.name << " write " << i;
    }
    for (const PortWriteRecord& w : writes) {
      EXPECT_GE(w.timeNs, kTickNs) << c.name;
      EXPECT_LT(w.timeNs, kTickNs + kStepNs) << c.name;
    }
  }
}

// Runs the fine clock from a fresh fake PC with startTicks; each tick count
// read moves the fake time by stepNs.
void StartOnFakeTime(uint32_t startTicks, int64_t stepNs) {
  FakeTimeReset();
  FakePortsReset(startTicks);
  FakeTimeStepPerTickReadNs(stepNs);
  StartFineClock();
}

TEST(FineClockRead, ClimbsOneUnitAtATimeAcrossTicks) {
  StartOnFakeTime(7, 2000);  // a reading every 4 us
  FineTime first = ReadFineClock();
  EXPECT_EQ(first, 8 * 1024);
  FineTime previous = first;
  while (previous < first + 3 * 1024 + 10) {
    FineTime now = ReadFineClock();
    ASSERT_GE(now, previous);
    ASSERT_LE(now, previous + 1);
    previous = now;
  }
}

TEST(FineClockRead, StartsAgainAtZeroAfterMidnight) {
  StartOnFakeTime(kBiosTicksPerDay - 2, 2000);
  FineTime first = ReadFineClock();
  EXPECT_EQ(first, (kBiosTicksPerDay - 1) * 1024);
  FineTime previous = first;
  for (;;) {
    FineTime now = ReadFineClock();
    if (now < previous) {
      EXPECT_EQ(previous, 1610792959);
      EXPECT_EQ(now, 0);
      break;
    }
    ASSERT_LE(now, previous + 1);
    previous = now;
  }
}

// Readings near a tick, with a tick pending through the first window (the
// first tick count is behind) or a tick between the windows (the second is
// ahead): readings stay in order.
TEST(FineClockRead, TicksNearTheWindowsKeepReadingsInOrder) {
  struct Case {
    const char* name;
    int64_t tickReadStepClocks;  // fake time moved by each tick count read
    int64_t gapClocks;           // fake time between readings
  };
  const Case kCases[] = {
      {"latch within the interrupt's latency", 1, 3},
      {"tick between the windows", 60, 0},
      {"both", 3, 1},
  };
  const auto ns = [](int64_t clocks) {
    return clocks * kPcTimerClockDenominator / kPcTimerClockNumerator + 1;
  };
  for (const Case& c : kCases) {
    StartOnFakeTime(0, ns(c.tickReadStepClocks));
    FineTime first = ReadFineClock();
    FineTime previous = first;
    while (previous < first + 3 * 1024) {
      FakeTimeAdvanceNs(ns(c.gapClocks) - 1);
      FineTime now = ReadFineClock();
      ASSERT_GE(now, previous) << c.name;
      ASSERT_LE(now, previous + 3) << c.name;
      previous = now;
    }
  }
}

}  // namespace
