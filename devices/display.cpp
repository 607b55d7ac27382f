#include "devices/display.h"

#include "devices/timingaudit.h"
#include "platform/pctimer.h"
#include "platform/ports.h"
#include "platform/screen.h"

namespace {
constexpr uint8_t kVerticalRetrace = 0x08;  // bit 3 of the input status register
// A fine clock unit is 64 input clocks of the timer.
constexpr int64_t kUnitNumerator = kPcTimerClockNumerator;
constexpr int64_t kUnitDenominator = kPcTimerClockDenominator * 64;
}  // namespace

// Returns at the first read of the status port with bit 3 clear; the other
// bits are ignored. Does not wait for a retrace to begin; no time-out. The
// window has no port: there it waits for the start of a frame.
void WaitRetraceClear() {
  if (ScreenCountsFrames()) {
    ScreenFrameStart();
    return;
  }
  while ((PortRead(kDisplayStatusPort) & kVerticalRetrace) != 0) {
  }
}

// The cursor stays off until the process ends; nothing turns it on again.
void HideCursor() { ScreenCursorOff(); }

void ShowFrame() {
  if (ScreenCountsFrames()) ScreenShowFrame();
}

// The host time of t2 is the latch of the latest reading; the onset lies
// the host's nanoseconds between them before it, in whole units (rounded).
// Where the screen gives the key's own time on the onset's clock (the
// browser), the onset lies that far before t2 instead: the reaction time
// then counts from the onset's frame to the key's own time.
// With the reaction time to the key's kernel time, the onset lies that much
// less before t2: t2 less the onset is then the key's time less the onset.
FineTime ShownOnset(FineTime t1, FineTime t2) {
  if (!ScreenCountsFrames()) return t1;
  ScreenTrialFrames frames;
  ScreenFinishTrial(frames);
  AuditFrames(frames);
  if (frames.onsetNs < 0) return t1;
  // To the key's own time where the screen gives one (the browser), or to
  // its kernel time where asked and valid; else to the read.
  const bool toEvent = frames.rtToEvent && frames.keyTimeSource == KeyTimeSource::kKernel;
  const int64_t keyNs = frames.keyNs >= 0 ? frames.keyNs : (toEvent ? frames.keyTimeNs : LatchHostNs(0));
  const int64_t beforeKeyNs = keyNs - frames.onsetNs;
  const int64_t half = kUnitDenominator / 2;
  const int64_t units = beforeKeyNs >= 0 ? (beforeKeyNs * kUnitNumerator + half) / kUnitDenominator
                                         : -((-beforeKeyNs * kUnitNumerator + half) / kUnitDenominator);
  return static_cast<FineTime>(int64_t{t2} - units);
}
