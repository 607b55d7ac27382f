#include <gtest/gtest.h>

#include <ctime>

#include "devices/display.h"
#include "devices/fineclock.h"
#include "platform/hostclock.h"
#include "platform/ports.h"

namespace {

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Fine clock units in ns of host time, at an input clock of 105/88 MHz.
double UnitsIn(int64_t ns) { return static_cast<double>(ns) * (105e6 / 88) / 1e9 / 64; }

// A million readings of the emulated fine clock, each bracketed by host
// clock reads: none goes backwards, and each keeps within one unit of where
// the host clock says the first one stood.
TEST(EmulatedFineClock, FollowsTheHostClock) {
  StartFineClock();
  int64_t firstBeforeNs = MonotonicNs();
  FineTime first = ReadFineClock();
  int64_t firstAfterNs = MonotonicNs();
  FineTime previous = first;
  int backwards = 0;
  int outside = 0;
  for (int i = 0; i < 1000000; ++i) {
    int64_t beforeNs = MonotonicNs();
    FineTime t = ReadFineClock();
    int64_t afterNs = MonotonicNs();
    if (t < previous) {
      ++backwards;
      ADD_FAILURE() << "reading " << i << ": " << t << " after " << previous;
    }
    double sinceFirst = t - first;
    double earliest = UnitsIn(beforeNs - firstAfterNs) - 1;
    double latest = UnitsIn(afterNs - firstBeforeNs) + 1;
    if (sinceFirst <= earliest || sinceFirst >= latest) {
      ++outside;
      ADD_FAILURE() << "reading " << i << ": " << sinceFirst << " units after the first, host "
                    << earliest + 1 << " to " << latest - 1;
    }
    previous = t;
    if (backwards + outside > 10) break;
  }
  StopFineClock();
}

TEST(EmulatedFineClock, HostClockIsMonotonic) {
  int64_t beforeNs = MonotonicNs();
  int64_t hostNs = HostClockNs();
  EXPECT_GE(hostNs, beforeNs);
  EXPECT_LE(hostNs, MonotonicNs());
}

TEST(EmulatedDisplay, NeverInRetrace) {
  EXPECT_EQ(PortRead(kDisplayStatusPort) & 0x08, 0);
  WaitRetraceClear();  // returns after its one read
}

}  // namespace
