// What committing every record costs the trial loop: one results record
// written the way the runner writes it (the seven lines, one write, one data
// sync), against the record written without the sync and the record left in
// the 128-character buffer (a block write every few records). The file lies
// in a fresh folder under the current directory, so run this from a folder
// on the disk that the lab's results go to. Beside the mean, each case gives
// the median, the 99th percentile and the largest single record: the sync
// delays the next fixation star by that much, outside every timed interval.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/dosfile.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/stimulusreader.h"

namespace {

enum class Mode { kCommitted, kWrittenOnly, kBuffered };

// A fresh folder under the current directory, removed at exit.
const std::string& BenchFolder() {
  static std::string folder = [] {
    std::string pattern = (std::filesystem::current_path() / "wordrt-commit-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(BenchFolder()); });
    return pattern;
  }();
  return folder;
}

void CreateResults(const std::string& path) {
  std::filesystem::remove(path);
  AssignFile(resultsFile, reinterpret_cast<const uint8_t*>(path.data()), static_cast<int16_t>(path.size()));
  RewriteFile(resultsFile);
  if (IoResult() != 0) std::abort();
}

// The record's lines as the writer makes them, without the commit.
void AppendRecordLines() {
  char text[32];
  int length = FormatIntegerText(trialResult.trialNumber, text);
  for (int i = 0; i < length; ++i) WriteFileChar(resultsFile, static_cast<uint8_t>(text[i]));
  const char rest[] = "\r\n 523.5\r\n1\r\n1\r\n4\r\n101\r\n \r\n";
  for (const char* c = rest; *c != '\0'; ++c) WriteFileChar(resultsFile, static_cast<uint8_t>(*c));
}

void BM_Record(benchmark::State& state, Mode mode) {
  const std::string path = BenchFolder() + "/benchdat.s00";
  CreateResults(path);
  trialResult = TrialResult{};
  trialResult.reactionTimeMs = 523.4567;
  trialResult.correct = 1;
  trialRecord.answerCode = 1;
  trialRecord.conditionCode = 4;
  trialRecord.tagCode = 101;
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    trialResult.trialNumber = static_cast<int16_t>(trialResult.trialNumber % 30000 + 1);
    auto start = std::chrono::steady_clock::now();
    switch (mode) {
      case Mode::kCommitted: WriteTrialResult(); break;
      case Mode::kWrittenOnly:
        AppendRecordLines();
        WriteOutFileBuffer(resultsFile);
        break;
      case Mode::kBuffered: AppendRecordLines(); break;
    }
    auto end = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  CloseFile(resultsFile);
  if (IoResult() != 0) std::abort();
  std::sort(micros.begin(), micros.end());
  auto at = [&micros](double share) { return micros[static_cast<size_t>(share * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["max_us"] = micros.back();
}

BENCHMARK_CAPTURE(BM_Record, Committed, Mode::kCommitted)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Record, WrittenOnly, Mode::kWrittenOnly)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Record, Buffered, Mode::kBuffered)->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
