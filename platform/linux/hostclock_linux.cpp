// Placeholder until this module is built.
#include "platform/hostclock.h"
int64_t HostClockNs() { return 0; }
