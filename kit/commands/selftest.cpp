/*
 * Runs wordrt and the kit's own program, the floor, through one shared plan of trials and prints
 * the report on both. The setup function only registers options; the closure it returns does the
 * work after parsing, and both hold the same options struct. The closure settles the two program
 * paths and the run folder first, so a failure there ends with a usage status before any trial
 * runs. After the run, the exit status depends on whether each program was measured, not on what
 * the report says.
 */
#include "kit/commands/commands.h"

#include <csignal>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>

#include "kit/base/subprocess.h"
#include "kit/selftest/protocol.h"
#include "kit/selftest/report.h"

namespace {

struct SelftestOptions {
  int trials = 200;
  std::string wordrt;
  std::string keep;
  // Fixed, so that runs without --seed ask for the same plan.
  uint64_t seed = 20240601;
};

// Short trials, so that 200 of them for both programs take about a minute:
// no dots, 50 ms between trials, answers 20 to 150 ms after onset.
rtmeasure::Variant SelftestVariant() {
  // The last value sums the mean waits for the same 50 and 0 that the options pass; change them
  // together.
  return {"selftest", {"-nodots", "-iti", "50", "-delay", "0"}, rtbench::WaitMeanMs(50) + rtbench::WaitMeanMs(0)};
}

void OnSignal(int) {
  rtmeasure::KillLiveChildren(true);
  // 130 is 128 plus SIGINT's 2; SIGTERM ends with it too.
  _exit(130);
}

}  // namespace

CommandRun SetupSelftestCommand(CLI::App& command) {
  auto o = std::make_shared<SelftestOptions>();
  command.add_option("--trials", o->trials, "trials for each program")->check(CLI::Range(10, 100000))
      ->capture_default_str();
  command.add_option("--wordrt", o->wordrt, "the wordrt to test (default: the one installed beside the kit, else PATH)");
  command.add_option("--keep", o->keep, "keep the runs' folders in this directory (default: removed)");
  command.add_option("--seed", o->seed, "the seed of the delays and answers")->capture_default_str();
  return [o]() -> int {
    std::string wordrt = o->wordrt.empty() ? FindWordrt() : o->wordrt;
    if (wordrt.empty() || access(wordrt.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "wordrt-kit selftest: %s\n",
                   wordrt.empty() ? "no wordrt beside the kit or on PATH; give --wordrt PATH"
                                  : ("cannot run " + wordrt).c_str());
      return kExitUsage;
    }
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
      std::fprintf(stderr, "wordrt-kit selftest: cannot find the kit's own program\n");
      return kExitUsage;
    }
    std::string dir = o->keep;
    bool remove = dir.empty();
    if (remove) {
      std::string pattern = (std::filesystem::temp_directory_path(ec) / "wordrt-selftest-XXXXXX").string();
      // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated copy.
      std::vector<char> buf(pattern.begin(), pattern.end());
      buf.push_back('\0');
      if (mkdtemp(buf.data()) == nullptr) {
        std::fprintf(stderr, "wordrt-kit selftest: cannot make a temporary folder\n");
        return kExitUsage;
      }
      dir = buf.data();
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    std::vector<rtmeasure::Program> programs = {
        {"wordrt", rtmeasure::Absolute(wordrt), {}, {}},
        {"floor", self.string(), {}, {"floor"}},
    };
    std::vector<rtmeasure::TrialPlan> plan = rtmeasure::MakePlan(o->trials, o->seed, 20.0, 150.0);
    // At 0.3 s a trial, the default 200 trials give about 60 s.
    std::printf("wordrt-kit selftest: %d trials each for %s and the floor (about %d s)\n", o->trials,
                programs[0].path.c_str(), std::max(1, int(o->trials * 0.3)));
    // Shows the line before the long wait even when stdout is buffered.
    std::fflush(stdout);
    rtmeasure::RunResult run = rtmeasure::RunOnce(programs, SelftestVariant(), plan, "here", 1, dir);
    std::fputs(SelftestReport(run, o->trials).c_str(), stdout);
    // A folder given with --keep stays; a failed removal leaves the exit status alone.
    if (remove) std::filesystem::remove_all(dir, ec);
    bool measured = std::all_of(run.programs.begin(), run.programs.end(),
                                [](const rtmeasure::ProgramResult& p) { return p.failure.empty(); });
    return measured ? kExitOk : kExitFindings;
  };
}
