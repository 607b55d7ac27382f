/*
 * Replaces the kernel readings with a scripted sequence and the machine's facts with constants.
 * Each read hands out the prepared values, counts itself and then advances them by the step. The
 * state is shared by the whole program, so a test should reset it first.
 */
#include "fakes/fake_kernelstats.h"

#include <cstring>

namespace {
KernelReadings nextReading;
KernelReadings stepReading;
int reads = 0;

// A negative value means no reading and stays as it is; 5 with step 3 becomes 8.
int64_t Step(int64_t value, int64_t step) { return value < 0 ? value : value + step; }
}  // namespace

void FakeKernelStatsReset() {
  nextReading = KernelReadings{0, 0, 0, 0};
  stepReading = KernelReadings{0, 0, 0, 0};
  reads = 0;
}

void FakeKernelStatsSet(const KernelReadings& next, const KernelReadings& step) {
  nextReading = next;
  stepReading = step;
}

int FakeKernelStatsReads() { return reads; }

void ReadKernelStats(KernelReadings& out) {
  out = nextReading;
  ++reads;
  nextReading.runQueueNs = Step(nextReading.runQueueNs, stepReading.runQueueNs);
  nextReading.involuntarySwitches = Step(nextReading.involuntarySwitches, stepReading.involuntarySwitches);
  nextReading.cpuStallUs = Step(nextReading.cpuStallUs, stepReading.cpuStallUs);
}

void ReadKernelRelease(char* out, size_t size) {
  std::strncpy(out, "fake-kernel", size - 1);
  // strncpy leaves no terminator when the text fills the space, and size must be at least 1.
  out[size - 1] = '\0';
}

void ReadClockSource(char* out, size_t size) {
  std::strncpy(out, "fake", size - 1);
  out[size - 1] = '\0';
}

int32_t OnlineCpuCount() { return 4; }
int32_t CurrentCpu() { return 2; }
int64_t WallClockSeconds() { return 1767225600; }  // 2026-01-01T00:00:00Z
