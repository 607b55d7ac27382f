// The fine clock on the emulated PC timer: the cost of one reading beside one
// clock_gettime(CLOCK_MONOTONIC), and how late WaitMs ends against the host
// clock, idle and (with --load) with every core kept busy.
//
//   fineclock_bench [--reps=N] [--load] [--no-waits] [--benchmark_...]
//
// --reps: waits per duration (default 200; 1000 ms x 200 takes 200 s).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "devices/fineclock.h"
#include "devices/waits.h"

namespace {

int64_t MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// One unit of the fine clock in host ns: 64 input clocks at 105/88 MHz.
constexpr double kUnitNs = 64 * 88e9 / 105e6;

void BM_ClockGettime(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MonotonicNs());
}
BENCHMARK(BM_ClockGettime);

void BM_ReadFineClock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ReadFineClock());
}
BENCHMARK(BM_ReadFineClock);

// The best of five runs of n calls, in ns a call.
template <typename F>
double BestNsPerCall(F call, int n) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    int64_t startNs = MonotonicNs();
    for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(call());
    best = std::min(best, static_cast<double>(MonotonicNs() - startNs) / n);
  }
  return best;
}

// Where the unit boundaries of the fine clock lie on the host clock: the
// host time at which the clock turned to value, from the tightest bracket of
// a few dozen turns.
struct Phase {
  FineTime value = 0;
  double turnNs = 0;
};

Phase Calibrate() {
  Phase phase;
  double bestWidthNs = 1e30;
  int64_t previousBeforeNs = MonotonicNs();
  FineTime previous = ReadFineClock();
  for (int turns = 0; turns < 50;) {
    int64_t beforeNs = MonotonicNs();
    FineTime now = ReadFineClock();
    int64_t afterNs = MonotonicNs();
    if (now != previous) {
      ++turns;
      double widthNs = static_cast<double>(afterNs - previousBeforeNs);
      if (now == previous + 1 && widthNs < bestWidthNs) {
        bestWidthNs = widthNs;
        phase.value = now;
        phase.turnNs = 0.5 * static_cast<double>(previousBeforeNs + afterNs);
      }
    }
    previous = now;
    previousBeforeNs = beforeNs;
  }
  return phase;
}

struct Lateness {
  double medianUs, p99Us, maxUs, minUs;
};

Lateness Summarise(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  size_t n = us.size();
  size_t p99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(n))) - 1;
  return {us[n / 2], us[p99], us.back(), us.front()};
}

// Lateness of WaitMs(ms) in us: from the instant the clock reaches the
// start reading + q - 9 units (worked out from the host time of the start)
// to the host time at which WaitMs has returned.
std::vector<double> MeasureWaits(const Phase& phase, int32_t ms, int reps) {
  const int64_t endOffset = int64_t{ms} * 18645 / 1000 - 9;
  std::vector<double> latenessUs;
  for (int i = 0; i < reps; ++i) {
    // Start well inside a unit, so that the start reading's value is known.
    int64_t startNs;
    double unitsIn;
    do {
      startNs = MonotonicNs();
      unitsIn = (static_cast<double>(startNs) - phase.turnNs) / kUnitNs;
    } while (unitsIn - std::floor(unitsIn) < 0.05 || unitsIn - std::floor(unitsIn) > 0.9);
    WaitMs(ms);
    int64_t endNs = MonotonicNs();
    double startUnits = std::floor(unitsIn);
    double dueNs = phase.turnNs + (startUnits + static_cast<double>(endOffset)) * kUnitNs;
    latenessUs.push_back((static_cast<double>(endNs) - dueNs) / 1000);
  }
  return latenessUs;
}

void ReportWaits(const char* setting, int reps) {
  Phase phase = Calibrate();
  std::printf("\nWaitMs lateness, %s, %d waits each (us; one unit = %.1f us)\n", setting, reps,
              kUnitNs / 1000);
  std::printf("%8s %10s %10s %10s %10s\n", "ms", "median", "p99", "max", "min");
  const int32_t kDurationsMs[] = {1, 90, 500, 1000};
  for (int32_t ms : kDurationsMs) {
    Lateness l = Summarise(MeasureWaits(phase, ms, reps));
    std::printf("%8d %10.2f %10.2f %10.2f %10.2f\n", ms, l.medianUs, l.p99Us, l.maxUs, l.minUs);
    std::fflush(stdout);
  }
}

// Busy processes on every core, for the loaded run; stopped by their ids.
std::vector<pid_t> StartLoad() {
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<pid_t> pids;
  for (long i = 0; i < cores; ++i) {
    pid_t pid = fork();
    if (pid == 0) {
      volatile uint64_t spin = 0;
      for (;;) spin = spin + 1;
    }
    if (pid > 0) pids.push_back(pid);
  }
  return pids;
}

void StopLoad(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 200;
  bool load = false;
  bool waits = true;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--reps=", 7) == 0) {
      reps = std::max(1, std::atoi(argv[i] + 7));
    } else if (std::strcmp(argv[i], "--load") == 0) {
      load = true;
    } else if (std::strcmp(argv[i], "--no-waits") == 0) {
      waits = false;
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  benchmark::Initialize(&argc, argv);
  StartFineClock();
  benchmark::RunSpecifiedBenchmarks();

  double clockNs = BestNsPerCall(MonotonicNs, 1000000);
  double readNs = BestNsPerCall(ReadFineClock, 1000000);
  std::printf("\nclock_gettime(CLOCK_MONOTONIC) %.1f ns, ReadFineClock %.1f ns: %.2f times\n",
              clockNs, readNs, readNs / clockNs);
  if (waits) {
    ReportWaits("idle", reps);
    if (load) {
      std::vector<pid_t> pids = StartLoad();
      char setting[64];
      std::snprintf(setting, sizeof setting, "%zu busy processes", pids.size());
      ReportWaits(setting, reps);
      StopLoad(pids);
    }
  }
  StopFineClock();
  benchmark::Shutdown();
  return 0;
}
