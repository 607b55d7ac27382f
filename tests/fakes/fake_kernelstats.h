// The kernel's statistics for unit tests: each reading returns the values
// set here, and each counter moves on by its step at every reading, so that
// a test sees the differences it chose. A reading set to -1 is one the
// kernel does not give (an unreadable pressure file, for instance).
#pragma once
#include "platform/kernelstats.h"

// Back to readings of 0 that move by 0, the machine's facts to fixed texts.
void FakeKernelStatsReset();
// The next reading's values, and what every reading after it adds to them
// (-1 values stay -1).
void FakeKernelStatsSet(const KernelReadings& next, const KernelReadings& step);
int FakeKernelStatsReads();
