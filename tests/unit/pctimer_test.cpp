#include <gtest/gtest.h>

#include "platform/pctimer.h"
#include "platform/ports.h"

namespace {

constexpr int64_t kPowerOnNs = 1000000;

// The first nanosecond at which the timer has seen clock input clocks.
int64_t NsAt(int64_t clock) {
  return kPowerOnNs + (clock * kPcTimerClockDenominator + kPcTimerClockNumerator - 1) /
                          kPcTimerClockNumerator;
}

uint16_t LatchedCountAt(PcTimer& timer, int64_t clock) {
  PcTimerWritePort(timer, kTimerControlPort, 0x00, NsAt(clock));
  uint8_t low = PcTimerReadCount(timer, NsAt(clock));
  uint8_t high = PcTimerReadCount(timer, NsAt(clock));
  return static_cast<uint16_t>(high << 8 | low);
}

uint32_t TicksAt(PcTimer& timer, int64_t clock) {
  uint32_t low = PcTimerReadTickWord(timer, 0, NsAt(clock));
  uint32_t high = PcTimerReadTickWord(timer, 1, NsAt(clock));
  return high << 16 | low;
}

// Power-on, then counter 0 put into mode 2 with its count loaded at clock
// originClock.
PcTimer Mode2From(int64_t originClock, uint32_t startTicks = 0) {
  PcTimer timer;
  PcTimerPowerOn(timer, kPowerOnNs, startTicks);
  PcTimerWritePort(timer, kTimerControlPort, 0x34, NsAt(originClock));
  PcTimerWritePort(timer, kTimerCounter0Port, 0x00, NsAt(originClock));
  PcTimerWritePort(timer, kTimerCounter0Port, 0x00, NsAt(originClock));
  return timer;
}

TEST(PcTimerClock, InputClockIs105Over88MHz) {
  PcTimer timer;
  PcTimerPowerOn(timer, kPowerOnNs, 0);
  EXPECT_EQ(PcTimerClocks(timer, kPowerOnNs + 1000000000), 1193181);  // 1,193,181.8 Hz
  EXPECT_EQ(PcTimerClocks(timer, kPowerOnNs + 17600), 21);
  EXPECT_EQ(PcTimerClocks(timer, kPowerOnNs - 5), 0);
}

TEST(PcTimerCount, RunsThroughEachModeFromItsOrigin) {
  struct Case {
    uint8_t controlWord;
    int64_t sinceWrite;  // input clocks
    uint16_t count;
  };
  const Case kCases[] = {
      // Mode 2: from the write 65535 down to 1, then 0 for one input clock.
      {0x34, 0, 65535},
      {0x34, 63, 65472},
      {0x34, 65534, 1},
      {0x34, 65535, 0},
      {0x34, 65536, 65535},
      // Mode 3: down by two, twice per period.
      {0x36, 0, 65534},
      {0x36, 32766, 2},
      {0x36, 32767, 0},
      {0x36, 32768, 65534},
      {0x36, 65535, 0},
      {0x36, 65536, 65534},
  };
  const int64_t kOrigin = 5000;
  for (const Case& c : kCases) {
    PcTimer timer;
    PcTimerPowerOn(timer, kPowerOnNs, 0);
    PcTimerWritePort(timer, kTimerControlPort, c.controlWord, NsAt(kOrigin));
    PcTimerWritePort(timer, kTimerCounter0Port, 0x00, NsAt(kOrigin));
    PcTimerWritePort(timer, kTimerCounter0Port, 0x00, NsAt(kOrigin));
    EXPECT_EQ(LatchedCountAt(timer, kOrigin + c.sinceWrite), c.count)
        << "control word 0x" << std::hex << int{c.controlWord} << std::dec << ", "
        << c.sinceWrite << " input clocks after the load";
  }
}

TEST(PcTimerCount, PowersOnInMode3) {
  PcTimer timer;
  PcTimerPowerOn(timer, kPowerOnNs, 0);
  EXPECT_EQ(LatchedCountAt(timer, 0), 65534);
  EXPECT_EQ(LatchedCountAt(timer, 32767), 0);
  EXPECT_EQ(LatchedCountAt(timer, 32768), 65534);
}

TEST(PcTimerLatch, HoldsUntilBothBytesAreRead) {
  PcTimer timer = Mode2From(0);
  PcTimerWritePort(timer, kTimerControlPort, 0x00, NsAt(1000));  // count 64535
  PcTimerWritePort(timer, kTimerControlPort, 0x00, NsAt(2000));  // ignored
  EXPECT_EQ(PcTimerReadCount(timer, NsAt(3000)), 64535 & 0xFF);
  EXPECT_FALSE(PcTimerCountReadNeedsTime(timer));
  EXPECT_EQ(PcTimerReadCount(timer, NsAt(4000)), 64535 >> 8);
  // Latch read out: the next two reads see the running count.
  EXPECT_TRUE(PcTimerCountReadNeedsTime(timer));
  EXPECT_EQ(PcTimerReadCount(timer, NsAt(5000)), 60535 & 0xFF);
  EXPECT_EQ(PcTimerReadCount(timer, NsAt(5000)), 60535 >> 8);
}

TEST(PcTimerLatch, ControlWordRestartsTheByteOrder) {
  PcTimer timer = Mode2From(0);
  PcTimerWritePort(timer, kTimerControlPort, 0x00, NsAt(1000));
  PcTimerReadCount(timer, NsAt(1000));  // low byte only
  PcTimerWritePort(timer, kTimerControlPort, 0x34, NsAt(2000));
  PcTimerWritePort(timer, kTimerCounter0Port, 0x00, NsAt(2000));
  PcTimerWritePort(timer, kTimerCounter0Port, 0x00, NsAt(2000));
  EXPECT_EQ(LatchedCountAt(timer, 2000 + 256), 65535 - 256);
}

TEST(PcTimerLoad, NewCountStartsOnceBothBytesAreWritten) {
  PcTimer timer = Mode2From(0);
  PcTimerWritePort(timer, kTimerControlPort, 0x34, NsAt(100));
  PcTimerWritePort(timer, kTimerCounter0Port, 0x00, NsAt(200000));
  EXPECT_EQ(TicksAt(timer, 250000), 0u);  // stopped: no end of count
  PcTimerWritePort(timer, kTimerCounter0Port, 0x00, NsAt(300000));
  EXPECT_EQ(LatchedCountAt(timer, 300000), 65535);
  EXPECT_EQ(TicksAt(timer, 300000 + 65535 + kPcTimerInterruptLatencyClocks - 1), 0u);
  EXPECT_EQ(TicksAt(timer, 300000 + 65535 + kPcTimerInterruptLatencyClocks), 1u);
}

TEST(PcTimerTicks, CountedOnceTheInterruptLatencyHasPassed) {
  const int64_t kEnd = 65535;  // count 0
  PcTimer timer = Mode2From(0);
  EXPECT_EQ(LatchedCountAt(timer, kEnd), 0);
  EXPECT_EQ(TicksAt(timer, kEnd), 0u);
  EXPECT_EQ(TicksAt(timer, kEnd + kPcTimerInterruptLatencyClocks - 1), 0u);
  EXPECT_EQ(TicksAt(timer, kEnd + kPcTimerInterruptLatencyClocks), 1u);
  EXPECT_EQ(TicksAt(timer, 10 * 65536 - 1 + kPcTimerInterruptLatencyClocks), 10u);
}

// The fine clock's two windows: a tick pending through the first is counted
// by the second.
TEST(PcTimerTicks, PendingTickCountedOnUnmask) {
  PcTimer timer = Mode2From(0);
  PcTimerMask(timer);
  EXPECT_EQ(LatchedCountAt(timer, 65537), 65534);
  EXPECT_EQ(TicksAt(timer, 65537), 0u);
  PcTimerUnmask(timer);
  PcTimerMask(timer);
  EXPECT_EQ(TicksAt(timer, 65537), 1u);
}

TEST(PcTimerTicks, HeldWhileMaskedAndCaughtUpOnUnmask) {
  PcTimer timer = Mode2From(0);
  PcTimerMask(timer);
  EXPECT_TRUE(PcTimerTickReadNeedsTime(timer));
  EXPECT_EQ(TicksAt(timer, 65530), 0u);  // fixes the window's instant
  EXPECT_FALSE(PcTimerTickReadNeedsTime(timer));
  EXPECT_EQ(LatchedCountAt(timer, 3 * 65536 + 100), 65435);  // the counter runs on
  EXPECT_EQ(TicksAt(timer, 3 * 65536 + 100), 0u);
  PcTimerUnmask(timer);
  EXPECT_EQ(TicksAt(timer, 3 * 65536 + 100), 3u);
}

TEST(PcTimerTicks, LatchFixesTheMaskedWindow) {
  PcTimer timer = Mode2From(0);
  PcTimerMask(timer);
  EXPECT_EQ(LatchedCountAt(timer, 65530), 5);
  EXPECT_EQ(TicksAt(timer, 65600), 0u);  // the tick came after the latch
  PcTimerUnmask(timer);
  EXPECT_EQ(TicksAt(timer, 65600), 1u);
}

TEST(PcTimerTicks, HostStallBeforeAMaskedReadCountsAsMasked) {
  PcTimer timer = Mode2From(0);
  EXPECT_EQ(TicksAt(timer, 65000), 0u);
  PcTimerMask(timer);
  EXPECT_EQ(TicksAt(timer, 65536 + 5000), 0u);  // beyond the stall limit
  PcTimerUnmask(timer);
  EXPECT_EQ(TicksAt(timer, 65536 + 5000), 1u);
  // Within the limit the window sees the present.
  EXPECT_EQ(TicksAt(timer, 2 * 65536 - 100), 1u);
  PcTimerMask(timer);
  EXPECT_EQ(TicksAt(timer, 2 * 65536 - 100 + kPcTimerStallLimitClocks - 1), 2u);
}

TEST(PcTimerTicks, WordsAndMidnightReset) {
  struct Case {
    uint32_t startTicks;
    int64_t periods;  // ends of count counted
    uint32_t ticks;
  };
  const Case kCases[] = {
      // Carry into the high word.
      {0xFFFF, 0, 0xFFFF},
      {0xFFFF, 1, 0x10000},
      // Reset at 1,573,040, as the BIOS does at midnight.
      {kBiosTicksPerDay - 2, 1, kBiosTicksPerDay - 1},
      {kBiosTicksPerDay - 2, 2, 0},
      {kBiosTicksPerDay - 2, 5, 3},
      {kBiosTicksPerDay + 7, 0, 7},  // a start count beyond the day is taken modulo it
  };
  for (const Case& c : kCases) {
    PcTimer timer = Mode2From(0, c.startTicks);
    EXPECT_EQ(TicksAt(timer, c.periods * 65536 + 16), c.ticks)
        << "start " << c.startTicks << " after " << c.periods << " ticks";
  }
}

TEST(PcTimerTicks, UnmaskedReadMayTearBetweenWords) {
  PcTimer timer = Mode2From(0, 0xFFFF);
  uint32_t low = PcTimerReadTickWord(timer, 0, NsAt(65535));
  uint32_t high = PcTimerReadTickWord(timer, 1, NsAt(65535 + kPcTimerInterruptLatencyClocks));
  EXPECT_EQ(high << 16 | low, 0x1FFFFu);
}

TEST(PcTimerTime, NeverRunsBackwards) {
  PcTimer timer = Mode2From(0);
  EXPECT_EQ(LatchedCountAt(timer, 2000), 63535);
  EXPECT_EQ(LatchedCountAt(timer, 1000), 63535);  // a caller's clock stepped back
}

}  // namespace
