// The window's frame clock: the arithmetic of vblanks, apart from any
// Wayland connection. Times are CLOCK_MONOTONIC nanoseconds. Vblanks are
// numbered by the compositor's counter while its steps match the presented
// times' (the counter counts vblanks), else from the times and the refresh
// period around an anchor, the latest presented vblank. Pure: no clock is
// read here, the caller passes every time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/screen.h"

constexpr int64_t kFrameClockDefaultRefreshNs = 16666667;

struct FrameClock {
  int64_t refreshNs = kFrameClockDefaultRefreshNs;
  int64_t anchorNs = -1;          // a vblank's time and number; -1: none yet
  int64_t anchorVblank = 0;
  bool counterCountsVblanks = true;
  int64_t lastPresentedNs = -1;   // the latest presented time, for the counter check
  uint64_t lastPresentedSeq = 0;
  int64_t latestVblank = 0;       // the latest vblank known to have begun
};

// a / b rounded to the nearest whole number, halves away from zero. b > 0.
int64_t RoundDiv(int64_t a, int64_t b);

// The vblank number of time t (rounded to the nearest), from the anchor; 0
// without one.
int64_t VblankAt(const FrameClock& clock, int64_t t);
// The time of the first vblank after now by the grid (the anchor and the
// refresh); the anchor must be set.
int64_t NextVblankNs(const FrameClock& clock, int64_t now);
void AnchorVblank(FrameClock& clock, int64_t t, int64_t vblank);
// The time of vblank by the grid; the anchor must be set.
int64_t VblankNs(const FrameClock& clock, int64_t vblank);
// Keeps the latest vblank known to have begun.
void NoteVblankBegun(FrameClock& clock, int64_t vblank);

// A presented event at time t with the compositor's counter seq and refresh
// period refreshNs (0: not told): its vblank's number. A new refresh period
// starts a new grid; a counter of 0, or one whose step differs from the
// times' rounded step, no longer counts vblanks (for the rest of the run).
// Only a time not older than the latest moves the anchor.
int64_t VblankPresented(FrameClock& clock, int64_t t, uint64_t seq, int64_t refreshNs);

// A frame's vblank: the one it was presented at (vblank >= 0); else the one
// after the latest known to have begun when it was committed
// (latestAtCommit >= 0); else the one after the commit's time by the grid.
int64_t ExpectedVblank(const FrameClock& clock, int64_t vblank, int64_t latestAtCommit, int64_t commitNs);

// Whole frames for ms: the nearest number of refresh periods, at least one
// when ms is above 0; 0 for ms at or below 0.
int32_t FramesFor(int32_t ms, int64_t refreshNs);

// ---- Durations

// The distance of t from the grid through t0 with period refreshNs, in
// [-refreshNs / 2, refreshNs / 2].
int64_t GridOffsetNs(int64_t t0, int64_t t, int64_t refreshNs);
// Whole periods in a presented duration, rounded once to the nearest.
int32_t FramesIn(int64_t durationNs, int64_t refreshNs);
// True when a duration lies within a quarter period of frames periods.
bool WithinQuarterPeriod(int64_t durationNs, int32_t frames, int64_t refreshNs);

// The start-up check's figures from the presented times of frames committed
// back to back (timesNs in commit order, count of them) at refreshNs: each
// interval's distance from its nearest whole number of periods, their SD
// (signed) and largest (unsigned), those beyond a quarter period; and whether that is within
// bounds (SD at most 0.5 ms, at most 1 % of the intervals beyond a quarter
// period, every frame with vsync: check.presented and check.flags are read,
// so set them first). Sets the figures, not the flags, clock or made.
void MeasureDisplayCheck(const int64_t* timesNs, int count, int64_t refreshNs, DisplayCheck& check);

// wp_presentation's flags by name, "|" between them ("vsync|hw_clock"), ""
// for none; NUL-ended, cut to size.
void FormatPresentedFlags(uint32_t flags, char* out, size_t size);
// The check's figures as key=value fields, blank-separated, for the timing
// log's header and standard error: "display_check=ok" (or "outside")
// "display_refresh_ns=16666666 display_intervals=119 display_sd_us=3
// display_worst_us=12 display_off_grid=0 display_flags=vsync|hw_clock
// display_clock=monotonic"; an unknown figure as "unknown", no flags as
// "none". NUL-ended, cut to size.
void FormatDisplayFigures(const DisplayCheck& check, char* out, size_t size);

// ---- Key times

// The longest a key's own time may lie before wordrt took it from the
// connection and still count as on the onset's clock.
constexpr int64_t kKeyTimeWindowNs = 1000000000;

// A key's own time on CLOCK_MONOTONIC, from the compositor's kernel time
// (kernelNs, -1: none) or else its event time in ms (eventMs, 32 bits that
// wrap, -1: none), where it lies no later than readNs (when wordrt took the
// key) and at most kKeyTimeWindowNs before it: in ns, the ms time as the
// middle of its millisecond. The source, kNone (timeNs -1) where neither
// fits.
KeyTimeSource KeyTimeOnClock(int64_t kernelNs, int64_t eventMs, int64_t readNs, int64_t& timeNs);
