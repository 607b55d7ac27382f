// What the kernel tells about the machine and about this process's share of
// it, for the timing audit: the thread's run-queue delay and involuntary
// context switches, the system's CPU pressure ("some" stall time) and load
// average, and the facts of the machine. Linked from platform/linux (the
// /proc files, getrusage, uname) or from the tests' fake. Every reading is a
// few system calls into fixed buffers: no allocation, no message. A value
// the kernel does not give reads as -1.
#pragma once
#include <cstddef>
#include <cstdint>

struct KernelReadings {
  int64_t runQueueNs = -1;           // time this thread has waited for a CPU
  int64_t involuntarySwitches = -1;  // times this thread was preempted
  int64_t cpuStallUs = -1;           // system: time some task waited for a CPU
  int32_t loadAverageHundredths = -1;  // the one-minute load average x 100
};

// Takes every reading now; each that cannot be read is -1.
void ReadKernelStats(KernelReadings& out);

// The kernel's release ("6.1.0-18-amd64"), the clock source behind
// CLOCK_MONOTONIC ("tsc"), each into out as a NUL-ended text cut to size;
// "unknown" when it cannot be read.
void ReadKernelRelease(char* out, size_t size);
void ReadClockSource(char* out, size_t size);
// CPUs online; -1 when unknown.
int32_t OnlineCpuCount();
// The CPU this thread runs on now; -1 when unknown.
int32_t CurrentCpu();
// The wall clock: seconds since 1970 in UTC.
int64_t WallClockSeconds();
