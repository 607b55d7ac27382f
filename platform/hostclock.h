// The host's monotonic clock: the time base of the emulated PC timer and of
// the console's coarse delay. Real: CLOCK_MONOTONIC; fake: the tests' fake time.
#pragma once
#include <cstdint>

int64_t HostClockNs();
