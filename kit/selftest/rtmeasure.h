// Reaction-time accuracy of wordrt measured from outside, beside the floor
// program, through the same pseudo-terminals: the engine that the timing
// benchmark (bench/rt-accuracy) and `wordrt-kit selftest` share.
//
// Each program runs in a pseudo-terminal of 80 by 25 with a stimulus file of
// unique words; the harness plays the subject for all of them, trial by trial
// in turn: it answers the star with a space, spins on the master until the
// trial's word has arrived (onset, CLOCK_MONOTONIC when the read returns),
// busy-waits a known delay, writes the key and timestamps it. At the end it
// reads each results file:
//   error = recorded reaction time - (key write - onset)
// and, for the waits, space write to onset against the waits' computed length.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtmeasure {

struct Program {
  std::string label;  // "wordrt" gets the rate share computed; others none
  std::string path;
  std::vector<std::string> extraArgs;    // after the variant's options
  std::vector<std::string> leadingArgs;  // before them (a subcommand)
};

struct Variant {
  std::string name;
  std::vector<std::string> args;
  double computedWaitMs;  // iti + dot wait + delay, as the waits compute them
};

struct TrialPlan {
  std::string word;
  int answer;  // 1: right hand ("l"), 0: left hand ("s")
  int64_t delayNs;
};

struct Summary {
  size_t n = 0;
  double mean = 0, sd = 0, median = 0, p95 = 0, p99 = 0, max = 0, min = 0;
};

// Linear interpolation between the order statistics; NAN for no values.
double Quantile(const std::vector<double>& sorted, double q);
// n, mean, sd (n - 1), median, p95, p99, max and min; zeros for no values.
Summary Summarise(std::vector<double> values);

struct ProgramResult {
  std::string label;
  std::string failure;            // empty when measured
  std::vector<double> error;      // ms, per trial
  std::vector<double> excess;     // space to onset minus the computed waits, ms
  std::vector<double> rateShare;  // what 18.645 units/ms alone makes of the interval
  std::vector<double> intervalMs, recordedMs, delayMs;
  std::vector<double> blindMs;    // the harness's own absence around the trial's timestamps
  double keyWriteCostMedianUs = 0;
};

struct RunResult {
  std::string load, variant;
  int repeat;
  std::vector<ProgramResult> programs;
};

// A trial in which the harness itself was away for longer than this around
// the space write, the onset read or the key write (preempted, typically
// under load) times the harness, not the program: it is left out and counted.
constexpr double kDisturbedMs = 0.2;

// The values of the trials the harness timed undisturbed.
std::vector<double> Clean(const ProgramResult& p, const std::vector<double>& values);

// The same words, answers and delays for every program: delays stratified
// over minDelayMs to maxDelayMs and shuffled, answers at random; the same
// seed gives the same plan on every machine (SplitMix64 and own transforms).
std::vector<TrialPlan> MakePlan(int trials, uint64_t seed, double minDelayMs = 150.0,
                                double maxDelayMs = 650.0);

// The variant without dots (iti 100, delay 0) and the one with wordrt's
// default timings.
Variant NoDotsVariant();
Variant DefaultsVariant();

// Runs every program through the plan, trial by trial in turn (the order
// alternating between trials), each in dir/<runName>/<label>, and reads each
// results file. A program that fails carries its failure and no values.
RunResult RunOnce(const std::vector<Program>& programs, const Variant& variant,
                  const std::vector<TrialPlan>& plan, const std::string& load, int repeat,
                  const std::string& dir);

// Busy processes that load the machine, one per count; killed by StopLoad
// and by KillLiveChildren.
std::vector<pid_t> StartLoad(int count);
void StopLoad(const std::vector<pid_t>& pids);
// Kills every child the engine started and still holds (for a signal handler
// or atexit); async-signal-safe when fromSignal.
void KillLiveChildren(bool fromSignal);

// mkdir -p; path made absolute (realpath; the path itself when that fails).
void MakeDirs(const std::string& path);
std::string Absolute(const std::string& path);

}  // namespace rtmeasure
