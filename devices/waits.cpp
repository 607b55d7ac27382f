// Placeholder until this module is built.
#include "devices/waits.h"
void WaitMs(int32_t) {}
double ElapsedMs(FineTime t1, FineTime t2) { return (t2 - t1) / 18.645; }
