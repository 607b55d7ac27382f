// The window's frame clock: vblank numbering from presented times and the
// compositor's counter, the grid, and whole frames for a wait.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/frameclock.h"

namespace {

constexpr int64_t kP = 16666667;  // 60 Hz
constexpr int64_t kT0 = 1000000000000;

TEST(FrameClock, RoundDivRoundsHalvesAwayFromZero) {
  const struct {
    int64_t a, b, want;
  } kCases[] = {
      {0, 10, 0}, {4, 10, 0}, {5, 10, 1}, {14, 10, 1}, {15, 10, 2},
      {-4, 10, 0}, {-5, 10, -1}, {-15, 10, -2}, {kP * 3 + kP / 2 - 1, kP, 3},
  };
  for (const auto& c : kCases) EXPECT_EQ(RoundDiv(c.a, c.b), c.want) << c.a << " / " << c.b;
}

TEST(FrameClock, FramesForRoundsToTheNearestPeriodAndAtLeastOne) {
  const struct {
    int32_t ms;
    int64_t refreshNs;
    int32_t want;
  } kCases[] = {
      {0, kP, 0},      {-5, kP, 0},      {1, kP, 1},     {8, kP, 1},  {9, kP, 1},
      {50, kP, 3},     {58, kP, 3},      {59, kP, 4},    {500, kP, 30},   {50, 6944444, 7},  // 144 Hz
      {32767, 4166667, 7864},  // the longest wait at 240 Hz
  };
  for (const auto& c : kCases) EXPECT_EQ(FramesFor(c.ms, c.refreshNs), c.want) << c.ms << " ms at " << c.refreshNs;
}

// A run of presented events, each with the vblank number it must get.
struct Presented {
  int64_t t;
  uint64_t seq;
  int64_t refreshNs;
  int64_t wantVblank;
};

struct PresentedRun {
  const char* name;
  Presented events[6];
  int count;
  bool wantCounterCounts;
};

TEST(FrameClock, VblanksFromCounterAndTimes) {
  const PresentedRun kRuns[] = {
      // The counter counts vblanks: its numbers are the vblanks, gaps kept.
      {"counter", {{kT0, 100, kP, 100}, {kT0 + kP, 101, kP, 101}, {kT0 + 4 * kP, 104, kP, 104}}, 3, true},
      // Late stamps within half a period still round to their vblank.
      {"counter, stamps jittered",
       {{kT0, 7, kP, 7}, {kT0 + kP + kP / 3, 8, kP, 8}, {kT0 + 2 * kP + kP / 4, 9, kP, 9}}, 3, true},
      // No counter (0): numbered from the times, from 1.
      {"no counter", {{kT0, 0, kP, 1}, {kT0 + kP, 0, kP, 2}, {kT0 + 3 * kP, 0, kP, 4}}, 3, false},
      // A counter counting commits, not vblanks: its step of 1 over two
      // periods gives it away, and the times number from then on.
      {"counter counts commits",
       {{kT0, 50, kP, 50}, {kT0 + 2 * kP, 51, kP, 52}, {kT0 + 3 * kP, 52, kP, 53}}, 3, false},
      // A counter that stops counting once never counts again.
      {"counter disagrees once",
       {{kT0, 10, kP, 10}, {kT0 + kP, 12, kP, 11}, {kT0 + 2 * kP, 12, kP, 12}, {kT0 + 3 * kP, 13, kP, 13}},
       4,
       false},
      // An older time than the latest (out of order) is numbered by the grid
      // and does not move the anchor.
      {"out of order, no counter",
       {{kT0, 0, kP, 1}, {kT0 + 3 * kP, 0, kP, 4}, {kT0 + kP, 0, kP, 2}, {kT0 + 4 * kP, 0, kP, 5}}, 4, false},
      // A new refresh period starts a new grid: the counter's step is
      // checked against the new period from then on.
      {"refresh changes",
       {{kT0, 20, kP, 20}, {kT0 + kP, 21, kP, 21}, {kT0 + kP + 6944444, 22, 6944444, 22},
        {kT0 + kP + 2 * 6944444, 23, 6944444, 23}},
       4,
       true},
  };
  for (const PresentedRun& run : kRuns) {
    FrameClock clock;
    for (int i = 0; i < run.count; ++i) {
      const Presented& e = run.events[i];
      EXPECT_EQ(VblankPresented(clock, e.t, e.seq, e.refreshNs), e.wantVblank) << run.name << ", event " << i;
    }
    EXPECT_EQ(clock.counterCountsVblanks, run.wantCounterCounts) << run.name;
  }
}

TEST(FrameClock, LatestVblankAndAnchorFollowTheNewestTime) {
  FrameClock clock;
  VblankPresented(clock, kT0 + 5 * kP, 0, kP);  // vblank 1
  VblankPresented(clock, kT0 + 2 * kP, 0, kP);  // older: vblank -2 by the grid
  EXPECT_EQ(clock.latestVblank, 1);
  EXPECT_EQ(clock.anchorNs, kT0 + 5 * kP);
  EXPECT_EQ(VblankAt(clock, kT0 + 7 * kP + kP / 2 - 1), 3);
  EXPECT_EQ(NextVblankNs(clock, kT0 + 5 * kP + 1), kT0 + 6 * kP);
  EXPECT_EQ(NextVblankNs(clock, kT0 + 6 * kP - kP / 4), kT0 + 7 * kP);  // rounds to vblank 2: the next is 3
}

TEST(FrameClock, ExpectedVblankTakesTheBestSignal) {
  FrameClock clock;
  AnchorVblank(clock, kT0, 40);
  EXPECT_EQ(ExpectedVblank(clock, 45, 43, kT0), 45);               // presented
  EXPECT_EQ(ExpectedVblank(clock, -1, 43, kT0), 44);               // after the latest begun at its commit
  EXPECT_EQ(ExpectedVblank(clock, -1, -1, kT0 + 2 * kP + 10), 43);  // after the commit's vblank by the grid
  EXPECT_EQ(VblankAt(FrameClock{}, kT0), 0);                       // no anchor
}

TEST(FrameClock, DurationsAgainstTheirFramesAndTheGrid) {
  const struct {
    int64_t durationNs;
    int32_t asked;
    int32_t wantFrames;  // rounded once
    bool wantWithin;     // within a quarter period of asked
  } kCases[] = {
      {3 * kP, 3, 3, true},
      {3 * kP + kP / 4, 3, 3, true},       // a quarter late: still within
      {3 * kP + kP / 4 + 1, 3, 3, false},  // just beyond
      {3 * kP - kP / 4 - 1, 3, 3, false},
      {60000000, 3, 4, false},             // 3.60 periods
      {3 * kP - 8000000, 3, 3, false},     // a stamp 8 ms late at the start
      {0, 0, 0, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FramesIn(c.durationNs, kP), c.wantFrames) << c.durationNs;
    EXPECT_EQ(WithinQuarterPeriod(c.durationNs, c.asked, kP), c.wantWithin) << c.durationNs;
  }
  EXPECT_EQ(GridOffsetNs(kT0, kT0 + 5 * kP + 3000000, kP), 3000000);
  EXPECT_EQ(GridOffsetNs(kT0, kT0 + 5 * kP - 3000000, kP), -3000000);
  EXPECT_EQ(GridOffsetNs(kT0, kT0 - 2 * kP + 100, kP), 100);
}

TEST(FrameClock, KeyTimesOnTheOnsetsClock) {
  const int64_t read = kT0 + 123456789;
  const struct {
    const char* what;
    int64_t kernelNs, eventMs;
    KeyTimeSource want;
    int64_t wantNs;
  } kCases[] = {
      {"kernel ns before the read", read - 2500000, -1, KeyTimeSource::kKernel, read - 2500000},
      {"kernel ns after the read: not ours", read + 1, (read - 3000000) / 1000000, KeyTimeSource::kEventMs,
       (read - 3000000) / 1000000 * 1000000 + 500000},
      {"kernel ns 2 s before", read - 2000000000, -1, KeyTimeSource::kNone, -1},
      {"event ms, the middle of its ms", -1, (read - 3000000) / 1000000, KeyTimeSource::kEventMs,
       (read - 3000000) / 1000000 * 1000000 + 500000},
      {"event ms of the read's own ms", -1, read / 1000000, KeyTimeSource::kEventMs, read / 1000000 * 1000000 + 500000},
      {"event ms wrapped at 32 bits", -1, static_cast<int64_t>(static_cast<uint32_t>(read / 1000000 - 4)),
       KeyTimeSource::kEventMs, (read / 1000000 - 4) * 1000000 + 500000},
      {"event ms on another base", -1, read / 1000000 + 5000, KeyTimeSource::kNone, -1},
      {"event ms a ms after the read", -1, read / 1000000 + 1, KeyTimeSource::kNone, -1},
      {"none", -1, -1, KeyTimeSource::kNone, -1},
  };
  for (const auto& c : kCases) {
    int64_t timeNs = 0;
    EXPECT_EQ(KeyTimeOnClock(c.kernelNs, c.eventMs, read, timeNs), c.want) << c.what;
    EXPECT_EQ(timeNs, c.wantNs) << c.what;
  }
}

TEST(FrameClock, DisplayCheckFromPresentedIntervals) {
  std::vector<int64_t> exact, jittered, missed;
  for (int i = 0; i <= 100; ++i) {
    exact.push_back(kT0 + i * kP);
    jittered.push_back(kT0 + i * kP + (i % 2 == 0 ? 1000000 : -1000000));  // every interval 2 ms off
    missed.push_back(kT0 + (i + (i > 50 ? 1 : 0)) * kP + (i == 70 ? 5000000 : 0));  // one skipped, one 5 ms late
  }
  const struct {
    const char* what;
    const std::vector<int64_t>* times;
    uint32_t flags;
    int64_t wantSd, wantWorst;
    int32_t wantOffGrid;
    bool wantWithin;
  } kCases[] = {
      {"exact", &exact, kPresentedVsync, 0, 0, 0, true},
      {"no vsync", &exact, kPresentedHwClock, 0, 0, 0, false},
      {"alternating 2 ms", &jittered, kPresentedVsync, 2010050, 2000000, 0, false},
      {"a skipped vblank counts whole; one stamp 5 ms late", &missed, kPresentedVsync, 710669, 5000000, 2, false},
  };
  for (const auto& c : kCases) {
    DisplayCheck check;
    check.presented = true;
    check.flags = c.flags;
    MeasureDisplayCheck(c.times->data(), static_cast<int>(c.times->size()), kP, check);
    EXPECT_EQ(check.intervals, 100) << c.what;
    EXPECT_NEAR(static_cast<double>(check.sdNs), static_cast<double>(c.wantSd), 1000) << c.what;
    EXPECT_EQ(check.worstNs, c.wantWorst) << c.what;
    EXPECT_EQ(check.offGrid, c.wantOffGrid) << c.what;
    EXPECT_EQ(check.withinBounds, c.wantWithin) << c.what;
  }
}

}  // namespace
