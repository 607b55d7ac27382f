// `wordrt-kit check` of a 100,000-trial stimulus file: the whole command as a
// user runs it (a process, output to /dev/null), plain and with --list, and
// the reading and checking alone, in process. The file is a normal set with
// words of varied length, codes with text after some of them, and a few
// warnings, so that every check runs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/stimuli/check.h"
#include "kit/wordrt/trialreader.h"

namespace {

constexpr int kTrials = 100000;

struct BenchFile {
  std::string dir;
  std::string path;
  std::string bytes;
};

const BenchFile& FileOfAHundredThousandTrials() {
  static BenchFile file = [] {
    BenchFile f;
    char pattern[] = "/tmp/wordrt-kitbench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    f.dir = pattern;
    f.path = f.dir + "/items.dat";
    static const char* words[] = {"house", "blorp", "a big house", "doghouse", "tree", "caf\x82", "ta\tble"};
    for (int i = 0; i < kTrials; ++i) {
      f.bytes += std::string(words[i % 7]) + std::to_string(i) + "\r\n" + std::to_string(i % 2) +
                 (i % 5 == 0 ? " right\r\n" : "\r\n") + std::to_string(i % 10 + 1) + "\r\n" +
                 std::to_string(i % 30000) + "\r\n";
    }
    FILE* out = std::fopen(f.path.c_str(), "wb");
    if (out == nullptr || std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) != f.bytes.size()) std::abort();
    std::fclose(out);
    std::atexit([] { std::filesystem::remove_all(file.dir); });
    return f;
  }();
  return file;
}

// Runs the kit with args, standard output and error to /dev/null; its status.
int RunKit(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<std::string> copies = args;
    std::vector<char*> argv = {const_cast<char*>(WORDRT_KIT_BINARY)};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(WORDRT_KIT_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_CheckCommand(benchmark::State& state) {
  const BenchFile& file = FileOfAHundredThousandTrials();
  std::vector<std::string> args = {"check", file.path};
  if (state.range(0) == 1) args.insert(args.begin() + 1, "--list");
  for (auto _ : state) {
    if (RunKit(args) != 0) state.SkipWithError("check did not accept the file");
  }
  state.counters["trials"] = kTrials;
  state.SetLabel(state.range(0) == 1 ? "check --list, 100000 trials" : "check, 100000 trials");
}
BENCHMARK(BM_CheckCommand)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_ReadAndCheckInProcess(benchmark::State& state) {
  const BenchFile& file = FileOfAHundredThousandTrials();
  for (auto _ : state) {
    KitReadResult read = ReadStimulusFileAsWordrt(file.path, {});
    std::vector<Finding> findings = CheckStimulus(file.bytes, read, {});
    benchmark::DoNotOptimize(findings.data());
    if (read.trials.size() != kTrials) state.SkipWithError("wrong trial count");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.bytes.size()));
}
BENCHMARK(BM_ReadAndCheckInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
