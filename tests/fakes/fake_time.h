// The fake time that every fake of the platform shares: the fake PC timer,
// the fake host clock, the recording screen and the scripted keyboard.
#pragma once
#include <cstdint>

int64_t FakeTimeNs();
void FakeTimeSetNs(int64_t ns);
void FakeTimeAdvanceNs(int64_t ns);
// Every HostClockNs call advances the fake time by ns first (default 1000),
// so that a busy wait on the host clock comes to its end.
void FakeTimeStepPerHostClockNs(int64_t ns);
// Back to 0, with the default steps.
void FakeTimeReset();
