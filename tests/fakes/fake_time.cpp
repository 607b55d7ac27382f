/*
 * Keeps one clock in nanoseconds for the fakes to share; each HostClockNs reading steps it first,
 * so readings grow while the step is positive.
 */
#include "fakes/fake_time.h"

#include "platform/hostclock.h"

namespace {
int64_t nowNs = 0;
int64_t hostClockStepNs = 1000;
}  // namespace

int64_t FakeTimeNs() { return nowNs; }
void FakeTimeSetNs(int64_t ns) { nowNs = ns; }
void FakeTimeAdvanceNs(int64_t ns) { nowNs += ns; }
void FakeTimeStepPerHostClockNs(int64_t ns) { hostClockStepNs = ns; }
void FakeTimeReset() {
  nowNs = 0;
  hostClockStepNs = 1000;
}

int64_t HostClockNs() {
  nowNs += hostClockStepNs;
  return nowNs;
}
