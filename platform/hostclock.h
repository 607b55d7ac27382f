// The host's monotonic clock, for the console's coarse delay (not the fine
// clock). Real: CLOCK_MONOTONIC; fake: the tests' fake time.
#pragma once
#include <cstdint>

int64_t HostClockNs();
