// Placeholder until this module is built.
#include "devices/fineclock.h"
void StartFineClock() {}
void StopFineClock() {}
FineTime ReadFineClock() { return 0; }
FineTime ComposeFineTime(uint8_t, uint8_t, uint32_t, uint32_t) { return 0; }
