// Reading a large stimulus file through the real file layer: a million
// normal-mode trials, read trial by trial as the trial loop does, in MB/s.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "control/datafiles.h"
#include "control/settings.h"
#include "platform/dosfile.h"
#include "trialfiles/stimulusreader.h"

namespace {

constexpr int kTrials = 1000000;

struct GeneratedFile {
  std::string dir;
  std::string path;
  // Counts every byte written, the closing 0x1A included, because the MB/s figure is computed from
  // it.
  size_t bytes = 0;
};

// Writes the file once, into a temporary directory removed at exit.
const GeneratedFile& StimulusFileOfAMillionTrials() {
  static GeneratedFile file = [] {
    GeneratedFile g;
    char pattern[] = "/tmp/wordrt-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g.dir = pattern;
    g.path = g.dir + "/infile.dat";
    FILE* out = std::fopen(g.path.c_str(), "wb");
    if (out == nullptr) std::abort();
    for (int i = 0; i < kTrials; ++i) {
      // Four lines make one trial. For i = 12345 they are "stimulus word 12345", 1, 6 and 12345;
      // the last number wraps at 30000, which keeps it within a signed 16-bit integer.
      int n = std::fprintf(out, "stimulus word %d\r\n%d\r\n%d\r\n%d\r\n", i, i % 2, i % 10 + 1, i % 30000);
      g.bytes += static_cast<size_t>(n);
    }
    // The DOS end-of-file character, written once after the last trial.
    std::fputc(0x1A, out);
    g.bytes += 1;
    std::fclose(out);
    std::atexit([] { std::filesystem::remove_all(file.dir); });
    return g;
  }();
  return file;
}

void BM_ReadMillionTrials(benchmark::State& state) {
  const GeneratedFile& file = StimulusFileOfAMillionTrials();
  settings = ExperimentSettings{};
  int64_t checksum = 0;
  for (auto _ : state) {
    // Assigned and reset in each iteration, so opening and closing the file count towards the
    // measured time.
    AssignFile(stimulusFile, reinterpret_cast<const uint8_t*>(file.path.data()),
               static_cast<int16_t>(file.path.size()));
    ResetFile(stimulusFile);
    if (IoResult() != 0) std::abort();
    int trials = 0;
    while (!StimulusFileAtEnd()) {
      ReadTrial();
      // Summing two fields of each record and handing the sum to DoNotOptimize keeps the parsed
      // values in use.
      checksum += trialRecord.tagCode + trialRecord.displayLength;
      ++trials;
    }
    CloseFile(stimulusFile);
    // A miscounted trial or an I/O error aborts the benchmark, so no rate is reported for a
    // partial read.
    if (trials != kTrials || IoResult() != 0) std::abort();
  }
  benchmark::DoNotOptimize(checksum);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.bytes));
  // Google Benchmark multiplies this per-iteration count by the iterations and divides by the
  // time.
  state.counters["trials/s"] =
      benchmark::Counter(static_cast<double>(kTrials), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadMillionTrials)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
