/*
 * Numbers the display's vblanks on a grid of refreshNs steps laid through one anchor, a time
 * paired with a vblank number. VblankPresented moves the anchor as presentations are reported, and
 * the lookups extrapolate from it in either direction. Separate helpers convert durations to
 * frames, judge how regular the presentation intervals were and format the verdict, and place a
 * key event on the time line of its read. Times are in nanoseconds unless a name says otherwise.
 */
#include "platform/frameclock.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

// Rounds to the nearest integer, halves away from zero, for a positive b: 25 / 10 gives 3 and -25
// / 10 gives -3. Plain division would cut towards zero.
int64_t RoundDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

int64_t VblankAt(const FrameClock& clock, int64_t t) {
  // A negative anchorNs means that there is no anchor yet.
  if (clock.anchorNs < 0) return 0;
  return clock.anchorVblank + RoundDiv(t - clock.anchorNs, clock.refreshNs);
}

// Needs an anchor. VblankAt rounds to the nearest vblank, so the result is more than half a period
// ahead: with a period of 10 and the anchor at 0, now = 4 gives 10 but now = 6 gives 20.
int64_t NextVblankNs(const FrameClock& clock, int64_t now) {
  return clock.anchorNs + (VblankAt(clock, now) + 1 - clock.anchorVblank) * clock.refreshNs;
}

int64_t VblankNs(const FrameClock& clock, int64_t vblank) {
  return clock.anchorNs + (vblank - clock.anchorVblank) * clock.refreshNs;
}

void AnchorVblank(FrameClock& clock, int64_t t, int64_t vblank) {
  clock.anchorNs = t;
  clock.anchorVblank = vblank;
}

void NoteVblankBegun(FrameClock& clock, int64_t vblank) {
  if (vblank > clock.latestVblank) clock.latestVblank = vblank;
}

int64_t VblankPresented(FrameClock& clock, int64_t t, uint64_t seq, int64_t refreshNs) {
  // A refreshNs of zero or less leaves the known period in place. A changed one drops the anchor,
  // because numbers extrapolated from it used the old period.
  if (refreshNs > 0 && refreshNs != clock.refreshNs) {
    clock.refreshNs = refreshNs;
    clock.lastPresentedNs = -1;  // a new grid: the counter check starts again
    clock.anchorNs = -1;
  }
  if (seq == 0) clock.counterCountsVblanks = false;
  if (clock.counterCountsVblanks && clock.lastPresentedNs >= 0 && t > clock.lastPresentedNs) {
    // Tests whether seq really counts vblanks: presentations three periods apart must differ by 3
    // in seq. One mismatch clears the flag, and nothing in this function sets it again.
    const int64_t byTime = RoundDiv(t - clock.lastPresentedNs, clock.refreshNs);
    if (static_cast<int64_t>(seq - clock.lastPresentedSeq) != byTime) clock.counterCountsVblanks = false;
  }
  // The number comes from the counter if it still holds good, else from the grid, else it is one
  // past the latest vblank known, starting at 1.
  int64_t vblank = 0;
  if (clock.counterCountsVblanks) {
    vblank = static_cast<int64_t>(seq);
  } else if (clock.anchorNs >= 0) {
    vblank = VblankAt(clock, t);
  } else {
    vblank = clock.latestVblank >= 0 ? clock.latestVblank + 1 : 1;
  }
  // A report older than the last one still gets its number but does not move the anchor back.
  if (t >= clock.lastPresentedNs) {
    clock.lastPresentedNs = t;
    clock.lastPresentedSeq = seq;
    AnchorVblank(clock, t, vblank);
  }
  NoteVblankBegun(clock, vblank);
  return vblank;
}

// Takes the best knowledge available: the number itself, else the one after the latest vblank at
// the commit, else the one after the vblank nearest to commitNs. Without an anchor the last case
// gives 1.
int64_t ExpectedVblank(const FrameClock& clock, int64_t vblank, int64_t latestAtCommit, int64_t commitNs) {
  if (vblank >= 0) return vblank;
  if (latestAtCommit >= 0) return latestAtCommit + 1;
  return VblankAt(clock, commitNs) + 1;
}

int32_t FramesFor(int32_t ms, int64_t refreshNs) {
  if (ms <= 0) return 0;
  const int64_t frames = RoundDiv(int64_t{ms} * 1000000, refreshNs);
  // A positive duration gets at least one frame: at 16666667 ns, 50 ms is 3 frames, and 5 ms
  // rounds to 0 but is raised to 1.
  return frames < 1 ? 1 : static_cast<int32_t>(frames);
}

// Signed distance to the nearest grid point: 27 past t0 with a period of 10 gives -3, that is, 3
// early.
int64_t GridOffsetNs(int64_t t0, int64_t t, int64_t refreshNs) {
  return (t - t0) - RoundDiv(t - t0, refreshNs) * refreshNs;
}

int32_t FramesIn(int64_t durationNs, int64_t refreshNs) {
  return static_cast<int32_t>(RoundDiv(durationNs, refreshNs));
}

bool WithinQuarterPeriod(int64_t durationNs, int32_t frames, int64_t refreshNs) {
  const int64_t off = durationNs - int64_t{frames} * refreshNs;
  // The limit itself counts as within: 2 frames of 16 ms accept 28 to 36 ms.
  return (off < 0 ? -off : off) <= refreshNs / 4;
}

// Reads check.presented and check.flags without setting them, so the caller fills them in first. A
// spread of -1 means that there was no interval to measure.
void MeasureDisplayCheck(const int64_t* timesNs, int count, int64_t refreshNs, DisplayCheck& check) {
  check.refreshNs = refreshNs;
  check.intervals = 0;
  check.offGrid = 0;
  check.sdNs = -1;
  check.worstNs = -1;
  double sum = 0;
  double sumSquares = 0;
  int64_t worst = 0;
  for (int i = 1; i < count; ++i) {
    const int64_t interval = timesNs[i] - timesNs[i - 1];
    if (interval <= 0) continue;  // the same vblank's time again
    // Each interval is measured against its nearest whole number of periods, so a gap of exactly
    // two periods counts as on the grid.
    const int64_t signedOff = GridOffsetNs(0, interval, refreshNs);
    const int64_t off = signedOff < 0 ? -signedOff : signedOff;
    ++check.intervals;
    sum += static_cast<double>(signedOff);
    sumSquares += static_cast<double>(signedOff) * static_cast<double>(signedOff);
    if (off > worst) worst = off;
    if (off > refreshNs / 4) ++check.offGrid;
  }
  if (check.intervals > 0) {
    const double n = check.intervals;
    const double mean = sum / n;
    // Sample variance, hence n - 1; a single interval has none and gives 0. Rounding can leave a
    // tiny negative value, which is raised to 0 before the square root.
    const double variance = check.intervals > 1 ? (sumSquares - n * mean * mean) / (n - 1) : 0;
    check.sdNs = static_cast<int64_t>(std::lround(std::sqrt(variance > 0 ? variance : 0)));
    check.worstNs = worst;
  }
  // Allows a deviation of up to 0.5 ms and one interval in a hundred off the grid: 1 of 100
  // passes, 1 of 99 does not.
  check.withinBounds = check.presented && check.intervals > 0 && check.sdNs <= 500000 &&
                       check.offGrid * 100 <= check.intervals && (check.flags & kPresentedVsync) != 0;
}

void FormatPresentedFlags(uint32_t flags, char* out, size_t size) {
  static const struct {
    uint32_t bit;
    const char* name;
  } kFlags[] = {{kPresentedVsync, "vsync"},
                {kPresentedHwClock, "hw_clock"},
                {kPresentedHwCompletion, "hw_completion"},
                {kPresentedZeroCopy, "zero_copy"}};
  if (size == 0) return;
  out[0] = '\0';
  size_t length = 0;
  for (const auto& flag : kFlags) {
    if ((flags & flag.bit) == 0) continue;
    const int n = std::snprintf(out + length, size - length, "%s%s", length > 0 ? "|" : "", flag.name);
    // snprintf returns the length it wanted to write, so reaching the room left means the text was
    // cut. Returning here keeps length within out, which stays terminated.
    if (n < 0 || static_cast<size_t>(n) >= size - length) return;
    length += static_cast<size_t>(n);
  }
}

void FormatDisplayFigures(const DisplayCheck& check, char* out, size_t size) {
  // Rounds to the nearest microsecond, so 1500 ns becomes 2; the -1 of an unmeasured figure
  // becomes "unknown".
  auto us = [](int64_t ns, char* text, size_t n) {
    if (ns < 0) std::snprintf(text, n, "unknown");
    else std::snprintf(text, n, "%" PRId64, (ns + 500) / 1000);
  };
  char sd[24], worst[24], flags[64];
  us(check.sdNs, sd, sizeof sd);
  us(check.worstNs, worst, sizeof worst);
  FormatPresentedFlags(check.flags, flags, sizeof flags);
  std::snprintf(out, size,
                "display_check=%s display_refresh_ns=%" PRId64 " display_intervals=%d display_sd_us=%s "
                "display_worst_us=%s display_off_grid=%d display_flags=%s display_clock=%s",
                check.withinBounds ? "ok" : "outside", check.refreshNs, static_cast<int>(check.intervals), sd, worst,
                static_cast<int>(check.offGrid), flags[0] != '\0' ? flags : "none",
                check.clock[0] != '\0' ? check.clock : "unknown");
}

KeyTimeSource KeyTimeOnClock(int64_t kernelNs, int64_t eventMs, int64_t readNs, int64_t& timeNs) {
  timeNs = -1;
  // The kernel's time is preferred, but it must not lie after the read or further back than the
  // window; otherwise the event's milliseconds are tried.
  if (kernelNs >= 0 && kernelNs <= readNs && readNs - kernelNs <= kKeyTimeWindowNs) {
    timeNs = kernelNs;
    return KeyTimeSource::kKernel;
  }
  if (eventMs >= 0 && readNs >= 0) {
    // The full milliseconds: the read's, less the 32-bit distance back to the event's.
    const int64_t readMs = readNs / 1000000;
    // The cast to 32 bits undoes the wrap of the event's counter: a read at 4294967300 ms and an
    // event at 2 are 2 ms apart, which puts the event at 4294967298.
    const int64_t back = static_cast<int64_t>(static_cast<uint32_t>(readMs - eventMs));
    const int64_t startNs = (readMs - back) * 1000000;
    if (startNs <= readNs && readNs - startNs <= kKeyTimeWindowNs) {
      // The event's time is known to the millisecond, so its middle is taken, at most half a
      // millisecond off. It can fall slightly after readNs when both share a millisecond.
      timeNs = startNs + 500000;
      return KeyTimeSource::kEventMs;
    }
  }
  return KeyTimeSource::kNone;
}
