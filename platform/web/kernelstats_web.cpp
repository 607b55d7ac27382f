// What the browser tells about the machine: the number of logical CPUs
// (navigator.hardwareConcurrency) and the wall clock. A page has no kernel
// to ask about its share of the CPU: every reading is unknown (-1), so the
// timing log's verdict is "unknown" and the frame columns carry the trial.
#include "platform/kernelstats.h"

#include <emscripten.h>

#include <cstdio>
#include <ctime>

EM_JS(int, WebHardwareConcurrency, (), { return (navigator.hardwareConcurrency | 0) || -1; });

void ReadKernelStats(KernelReadings& out) { out = KernelReadings{}; }

void ReadKernelRelease(char* out, size_t size) { std::snprintf(out, size, "browser"); }

void ReadClockSource(char* out, size_t size) { std::snprintf(out, size, "performance.now"); }

int32_t OnlineCpuCount() { return WebHardwareConcurrency(); }

int32_t CurrentCpu() { return -1; }

int64_t WallClockSeconds() { return static_cast<int64_t>(std::time(nullptr)); }
