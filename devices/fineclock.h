// The fine clock: BIOS tick count x 1024 + the fraction of the current tick,
// read from timer channel 0 in mode 2.
#pragma once
#include <cstdint>

using FineTime = int32_t;  // never negative; 18.645 units make a millisecond

// Waits for the next tick, then puts channel 0 into mode 2 (0x34, 0, 0).
void StartFineClock();
// Waits for the next tick, then returns channel 0 to mode 3 (0x36, 0, 0).
void StopFineClock();
// The present time.
FineTime ReadFineClock();
// Steps 6 and 8 to 10 of a reading: from the latched count's bytes L and H
// and the two tick counts, the FineTime. Pure.
FineTime ComposeFineTime(uint8_t low, uint8_t high, uint32_t ticks1, uint32_t ticks2);
