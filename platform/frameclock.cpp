#include "platform/frameclock.h"

int64_t RoundDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

int64_t VblankAt(const FrameClock& clock, int64_t t) {
  if (clock.anchorNs < 0) return 0;
  return clock.anchorVblank + RoundDiv(t - clock.anchorNs, clock.refreshNs);
}

int64_t NextVblankNs(const FrameClock& clock, int64_t now) {
  return clock.anchorNs + (VblankAt(clock, now) + 1 - clock.anchorVblank) * clock.refreshNs;
}

void AnchorVblank(FrameClock& clock, int64_t t, int64_t vblank) {
  clock.anchorNs = t;
  clock.anchorVblank = vblank;
}

void NoteVblankBegun(FrameClock& clock, int64_t vblank) {
  if (vblank > clock.latestVblank) clock.latestVblank = vblank;
}

int64_t VblankPresented(FrameClock& clock, int64_t t, uint64_t seq, int64_t refreshNs) {
  if (refreshNs > 0 && refreshNs != clock.refreshNs) {
    clock.refreshNs = refreshNs;
    clock.lastPresentedNs = -1;  // a new grid: the counter check starts again
    clock.anchorNs = -1;
  }
  if (seq == 0) clock.counterCountsVblanks = false;
  if (clock.counterCountsVblanks && clock.lastPresentedNs >= 0 && t > clock.lastPresentedNs) {
    const int64_t byTime = RoundDiv(t - clock.lastPresentedNs, clock.refreshNs);
    if (static_cast<int64_t>(seq - clock.lastPresentedSeq) != byTime) clock.counterCountsVblanks = false;
  }
  int64_t vblank = 0;
  if (clock.counterCountsVblanks) {
    vblank = static_cast<int64_t>(seq);
  } else if (clock.anchorNs >= 0) {
    vblank = VblankAt(clock, t);
  } else {
    vblank = clock.latestVblank >= 0 ? clock.latestVblank + 1 : 1;
  }
  if (t >= clock.lastPresentedNs) {
    clock.lastPresentedNs = t;
    clock.lastPresentedSeq = seq;
    AnchorVblank(clock, t, vblank);
  }
  NoteVblankBegun(clock, vblank);
  return vblank;
}

int64_t ExpectedVblank(const FrameClock& clock, int64_t vblank, int64_t latestAtCommit, int64_t commitNs) {
  if (vblank >= 0) return vblank;
  if (latestAtCommit >= 0) return latestAtCommit + 1;
  return VblankAt(clock, commitNs) + 1;
}

int32_t FramesFor(int32_t ms, int64_t refreshNs) {
  if (ms <= 0) return 0;
  const int64_t frames = RoundDiv(int64_t{ms} * 1000000, refreshNs);
  return frames < 1 ? 1 : static_cast<int32_t>(frames);
}
