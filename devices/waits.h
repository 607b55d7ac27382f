// Millisecond waits and elapsed time on the fine clock, at 18.645 units/ms.
#pragma once
#include <cstdint>

#include "devices/fineclock.h"

// Busy-waits ms milliseconds: returns at the first reading beyond
// start + (ms * 18645) / 1000 - 10. 0 or less returns after one reading.
void WaitMs(int32_t ms);
// (t2 - t1) / 18.645 milliseconds; negative when t2 is before t1.
double ElapsedMs(FineTime t1, FineTime t2);
