// wordrt-kit lists: the whole command (read the items, draw and prove every
// order, write and read back every file) on the two sizes that matter: one
// subject of 10,000 items, and 40 subjects of 400 items, each with two
// constraints (--max-run answer=3, --min-gap target=20); and one subject of
// 10,000 items under tight constraints.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kit/base/random.h"
#include "kit/commands/commands.h"

namespace {

// Items: half words, half nonwords; every target word twice; four conditions.
std::string WriteItems(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  std::string path = (folder / "items.csv").string();
  std::ofstream out(path, std::ios::binary);
  out << "stimulus,answer,condition,tag,target,frequency\r\n";
  Pcg32 rng = SeedPcg32(1, 2);
  for (int i = 0; i < count; ++i) {
    out << "word" << i << "," << (i % 2) << "," << (1 + i % 4) << "," << i << ",t" << (i / 2) << ","
        << Bounded(rng, 1000) << "\r\n";
  }
  return path;
}

void RunCommand(benchmark::State& state, int items, const std::string& subjects, const std::string& maxRun = "answer=3",
                const std::string& minGap = "target=20") {
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("kit_lists_bench_" + std::to_string(getpid()));
  std::string path = WriteItems(folder, items);
  std::vector<std::string> args{path, "--subjects", subjects, "--seed", "2024", "--max-run", maxRun,
                                "--min-gap", minGap, "--out", (folder / "{items}-s{subject}.dat").string(),
                                "--force"};
  // The command's report to standard output is kept out of the figures' way.
  std::fflush(stdout);
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  int status = 0;
  for (auto _ : state) status |= RunListsCommand(args);
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  close(null);
  if (status != 0) state.SkipWithError("lists failed");
  std::filesystem::remove_all(folder);
}

void BM_OneSubject10000Items(benchmark::State& state) { RunCommand(state, 10000, "1"); }
void BM_FortySubjects400Items(benchmark::State& state) { RunCommand(state, 400, "1-40"); }
// Tight: words and nonwords strictly alternating, the two showings of a
// target at least 200 trials apart.
void BM_OneSubject10000ItemsTight(benchmark::State& state) { RunCommand(state, 10000, "1", "answer=1", "target=200"); }

}  // namespace

BENCHMARK(BM_OneSubject10000Items)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FortySubjects400Items)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneSubject10000ItemsTight)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
