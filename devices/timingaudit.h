// The timing audit: what the machine did while a trial was timed. With the
// audit on, the kernel's statistics are read just before the display's last
// write and just after the key reading, never between, and the waits of the
// trial are measured on the host's monotonic clock. The window from onset to
// the key reading holds nothing new but the count of key polls. The timing
// log (trialfiles/timinglog.h) writes the record out after each trial.
#pragma once
#include <cstdint>

#include "platform/kernelstats.h"
#include "platform/screen.h"

// The waits of a trial that the audit measures. The masks of masked priming
// come after the prime: the forward mask stands right before the prime, the
// backward mask between the prime and its target. In the window each wait is
// a whole number of frames, kept by the screen under the wait's number.
enum class TimedWait { kIti = 0, kDelay = 1, kPrime = 2, kMask = 3, kBackwardMask = 4, kDotDelay = 5 };
constexpr int kTimedWaits = 6;
static_assert(kTimedWaits <= kScreenWaitsMax);
// Each wait's name in the timing log's columns ("iti", "delay", ...).
extern const char* const kTimedWaitNames[kTimedWaits];

struct WaitTiming {
  bool made = false;       // the wait was made in this trial
  int32_t askedMs = 0;     // the setting, widened with its sign
  int64_t measuredNs = 0;  // its length on the host's monotonic clock
};

// What the audit saw of the current trial; cleared by ClearTrialTiming.
struct TrialTiming {
  bool taken = false;          // the readings around the window were taken
  KernelReadings before;       // just before the display's last write
  KernelReadings after;        // just after the key reading
  int64_t lastWriteStartNs = 0;  // CLOCK_MONOTONIC as the last write began
  int64_t onsetNs = 0;         // CLOCK_MONOTONIC of the onset reading (t1)
  int64_t keyNs = 0;           // CLOCK_MONOTONIC of the key reading (t2)
  uint32_t keyPolls = 0;       // KeyAvailable calls in the window
  WaitTiming waits[kTimedWaits];
  ScreenTrialFrames frames;    // the window's frames; counted false elsewhere
};

enum class TimingVerdict { kOk, kContended, kDelayed, kUnknown };

// A trial is delayed when its reaction time may be off by more than this:
// in the window by the bound of its error (the key read late, an onset
// uncertain), on the terminal when wordrt itself waited more than this for
// a CPU in its window; contended (the terminal) when the system's tasks
// stalled for a CPU more than this during it.
constexpr int64_t kDelayedBoundUs = 1000;
constexpr int64_t kDelayedRunQueueUs = 1000;
constexpr int64_t kContendedStallUs = 1000;

extern bool timingAuditOn;     // set at start-up when a timing log is kept
extern TrialTiming trialTiming;

// WaitMs(ms), or in the window ms in whole frames; with the audit on, the
// wait's asked and measured length are noted as the trial's wait of that
// kind (two clock reads around it, no system call of its own).
void AuditedWaitMs(TimedWait which, int16_t ms);
// With the audit on: the trial's frames, and the onset at the time its frame
// was shown. Nothing with the audit off.
void AuditFrames(const ScreenTrialFrames& frames);
// With the audit on: the kernel's readings, then the host's time, as the
// last step before the display's last write. Nothing with the audit off.
void AuditBeforeLastWrite();
// With the audit on: the times of the onset and key readings (the fine
// clock's two latest), the poll count and the kernel's readings, as the
// first step after the key reading. Nothing with the audit off.
void AuditAfterKeyReading(uint32_t keyPolls);
// Back to an empty record for the next trial.
void ClearTrialTiming();

// The differences over the window; -1 when either reading is unknown or the
// readings were not taken. Run-queue delay and stall in microseconds
// (rounded down), involuntary switches as a count.
int64_t WindowRunQueueUs(const TrialTiming& timing);
int64_t WindowInvoluntarySwitches(const TrialTiming& timing);
int64_t WindowCpuStallUs(const TrialTiming& timing);
// The window's key delay: wordrt's read of the key (keyNs) less the key's
// own time on the onset's clock (frames.keyTimeNs), at least 0; -1 where
// the key has no such time.
int64_t KeyDelayNs(const TrialTiming& timing);
// The bound of the reaction time's error in the window: the key delay
// (nothing where the reaction time counts to the key's kernel time), the
// doubt of an uncertain onset and the largest distance of a presented time
// from its trial's grid; -1 where there is none (no key time, an
// onset not presented). On the terminal: wordrt's own wait for a CPU
// (runq), -1 when unknown. Pure.
int64_t RtErrorBoundNs(const TrialTiming& timing);
// The window: delayed when the bound is above kDelayedBoundUs, unknown
// without a bound, else ok. The terminal: delayed when wordrt waited for a
// CPU (more than kDelayedRunQueueUs), else unknown when the stall time
// cannot be read, else contended when the system stalled (more than
// kContendedStallUs), else ok. Pure.
TimingVerdict JudgeTiming(const TrialTiming& timing);
// "ok", "contended", "delayed", "unknown".
const char* VerdictName(TimingVerdict verdict);
