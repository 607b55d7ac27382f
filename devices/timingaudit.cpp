// The timing audit's readings and its verdict.
#include "devices/timingaudit.h"

#include "devices/waits.h"
#include "platform/hostclock.h"
#include "platform/ports.h"

bool timingAuditOn = false;
TrialTiming trialTiming;

const char* const kTimedWaitNames[kTimedWaits] = {"iti", "delay", "prime", "mask", "bmask", "dotdelay"};

namespace {

// The wait itself: on the fine clock, or in whole frames of the window.
void TimedWaitMs(TimedWait which, int16_t ms) {
  if (ScreenCountsFrames()) {
    ScreenWaitFrames(static_cast<int>(which), ms);
  } else {
    WaitMs(ms);
  }
}

// after - before when both are known, else -1.
int64_t Difference(int64_t before, int64_t after) {
  if (before < 0 || after < 0) return -1;
  return after >= before ? after - before : 0;  // a counter never goes back
}

}  // namespace

// The host's clock is read around the wait, outside it; the wait itself is
// WaitMs unchanged.
void AuditedWaitMs(TimedWait which, int16_t ms) {
  if (!timingAuditOn) {
    TimedWaitMs(which, ms);
    return;
  }
  const int64_t start = HostClockNs();
  TimedWaitMs(which, ms);
  WaitTiming& wait = trialTiming.waits[static_cast<int>(which)];
  wait.measuredNs = HostClockNs() - start;
  wait.askedMs = ms;
  wait.made = true;
}

// The readings first, the clock last, so that the last write's time holds
// the write alone.
void AuditBeforeLastWrite() {
  if (!timingAuditOn) return;
  ReadKernelStats(trialTiming.before);
  trialTiming.lastWriteStartNs = HostClockNs();
}

// The fine clock's two latest readings are the window's ends: their latch
// times are the onset and the key reading on the host's clock.
void AuditAfterKeyReading(uint32_t keyPolls) {
  if (!timingAuditOn) return;
  trialTiming.onsetNs = LatchHostNs(1);
  trialTiming.keyNs = LatchHostNs(0);
  trialTiming.keyPolls = keyPolls;
  ReadKernelStats(trialTiming.after);
  trialTiming.taken = true;
}

void AuditFrames(const ScreenTrialFrames& frames) {
  if (!timingAuditOn) return;
  trialTiming.frames = frames;
  if (frames.onsetNs >= 0) trialTiming.onsetNs = frames.onsetNs;
}

void ClearTrialTiming() { trialTiming = TrialTiming{}; }

int64_t WindowRunQueueUs(const TrialTiming& timing) {
  if (!timing.taken) return -1;
  int64_t ns = Difference(timing.before.runQueueNs, timing.after.runQueueNs);
  return ns < 0 ? -1 : ns / 1000;
}

int64_t WindowInvoluntarySwitches(const TrialTiming& timing) {
  if (!timing.taken) return -1;
  return Difference(timing.before.involuntarySwitches, timing.after.involuntarySwitches);
}

int64_t WindowCpuStallUs(const TrialTiming& timing) {
  if (!timing.taken) return -1;
  return Difference(timing.before.cpuStallUs, timing.after.cpuStallUs);
}

int64_t KeyDelayNs(const TrialTiming& timing) {
  if (!timing.taken || timing.frames.keyTimeNs < 0) return -1;
  const int64_t delay = timing.keyNs - timing.frames.keyTimeNs;
  return delay > 0 ? delay : 0;
}

int64_t RtErrorBoundNs(const TrialTiming& timing) {
  const ScreenTrialFrames& frames = timing.frames;
  if (!frames.counted || frames.keyNs >= 0) {
    const int64_t runqUs = WindowRunQueueUs(timing);
    return runqUs < 0 ? -1 : runqUs * 1000;
  }
  if (frames.onsetSource != OnsetSource::kPresented) return -1;
  int64_t bound = 0;
  if (frames.onsetUncertain) bound += frames.onsetNs - frames.onsetEarliestNs;
  // A time off its trial's grid: the onset's own may be off by as much (the
  // grid's first time may be the one that is off).
  if (frames.gridOffsetNs > 0) bound += frames.gridOffsetNs;
  const bool toEvent = frames.rtToEvent && frames.keyTimeSource == KeyTimeSource::kKernel;
  if (!toEvent) {
    const int64_t delay = KeyDelayNs(timing);
    if (delay < 0) return -1;
    bound += delay;
  }
  return bound;
}

// wordrt's own wait for a CPU is evidence enough on its own; without the
// pressure figures nothing else can be told. In the window the bound is the
// evidence: the key's delay is measured for each trial.
TimingVerdict JudgeTiming(const TrialTiming& timing) {
  if (timing.frames.counted && timing.frames.keyNs < 0) {  // the window (the browser's key has its own time)
    const int64_t bound = RtErrorBoundNs(timing);
    if (bound < 0) return TimingVerdict::kUnknown;
    return bound > kDelayedBoundUs * 1000 ? TimingVerdict::kDelayed : TimingVerdict::kOk;
  }
  if (WindowRunQueueUs(timing) > kDelayedRunQueueUs) return TimingVerdict::kDelayed;
  const int64_t stall = WindowCpuStallUs(timing);
  if (stall < 0) return TimingVerdict::kUnknown;
  if (stall > kContendedStallUs) return TimingVerdict::kContended;
  return TimingVerdict::kOk;
}

const char* VerdictName(TimingVerdict verdict) {
  switch (verdict) {
    case TimingVerdict::kOk: return "ok";
    case TimingVerdict::kContended: return "contended";
    case TimingVerdict::kDelayed: return "delayed";
    case TimingVerdict::kUnknown: return "unknown";
  }
  return "unknown";
}
