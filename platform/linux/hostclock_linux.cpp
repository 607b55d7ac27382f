#include "platform/hostclock.h"

#include <ctime>

// CLOCK_MONOTONIC in nanoseconds (a vDSO call, no system call).
int64_t HostClockNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
