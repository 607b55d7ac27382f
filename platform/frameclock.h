// The window's frame clock: the arithmetic of vblanks, apart from any
// Wayland connection. Times are CLOCK_MONOTONIC nanoseconds. Vblanks are
// numbered by the compositor's counter while its steps match the presented
// times' (the counter counts vblanks), else from the times and the refresh
// period around an anchor, the latest presented vblank. Pure: no clock is
// read here, the caller passes every time.
#pragma once
#include <cstdint>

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
