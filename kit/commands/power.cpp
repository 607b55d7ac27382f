// `wordrt-kit power STUDY --effect MS`: the planned study simulated many
// times for each number of subjects, each simulation analysed by the same
// script `analyse` writes, and the share of studies whose effect is
// significant (the power) with its binomial interval. The simulations run in
// parallel, one R per core, and the same seed gives the same studies.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/base/progress.h"
#include "kit/base/random.h"
#include "kit/base/subprocess.h"
#include "kit/commands/commands.h"
#include "kit/analysis/data.h"
#include "kit/analysis/power.h"
#include "kit/analysis/report.h"
#include "kit/analysis/rpool.h"
#include "kit/analysis/run.h"
#include "kit/analysis/script.h"
#include "kit/analysis/simulation.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"

namespace {

// The command line as parsed. RunPower gets a copy and fills in the defaults that depend on the
// study, which the parser cannot know.
struct PowerOptions {
  std::string study;
  std::string from;
  double effectMs = 0;
  // Set by the parser's callback, since 0 is an effect one may ask for and so cannot stand for a
  // missing option.
  bool effectGiven = false;
  // Empty means the plan's number, or failing that the number of subjects the study lists.
  std::vector<int> subjects;
  int simulations = 200;
  uint64_t seed = 0;
  // Tells a given seed of 0 from no seed, for which the study's own is used.
  bool seedGiven = false;
  // Zero or less means one R per core.
  int jobs = 0;
  std::string writeTable;
  std::string term;
};

// The value as text with that many decimals: 0.78947 with 3 gives 0.789.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The work folder and everything in it gone (rm, no shell between).
void RemoveWork(const std::string& work) { RunProcess({"rm", "-rf", "--", work}, "", false); }

// Prints the message and hands the status back, so that a caller can report and leave in one
// return statement.
int Fail(const std::string& text, int status) {
  std::fprintf(stderr, "wordrt-kit power: %s\n", text.c_str());
  return status;
}

// Settles the options, then the sizes, then either writes one simulated table or runs every study
// through R and tallies the results. An early return after the work folder is made leaves that
// folder in place; it is removed after both result files are written.
int RunPower(PowerOptions o) {
  Study study;
  if (!LoadStudyOrReport(o.study, study)) return kExitUsage;
  if (!study.plan.given) {
    std::fprintf(stderr, "%s: error: the study file has no [analysis] section [no-plan]\n", study.file.c_str());
    return kExitFindings;
  }
  if (!o.effectGiven) return Fail("give the effect to detect in ms: --effect MS", kExitUsage);
  // The plan's number counts only when it is above 0. The range check below covers this default
  // too, so a study that lists a single subject is refused here unless --subjects is given.
  if (o.subjects.empty()) o.subjects = {study.plan.subjects > 0 ? study.plan.subjects : static_cast<int>(study.subjects.size())};
  for (int n : o.subjects) {
    if (n < 2 || n > 100000) return Fail("--subjects: each number of subjects must be 2 to 100000", kExitUsage);
  }
  if (o.simulations < 1) return Fail("--simulations must be at least 1", kExitUsage);
  if (!o.seedGiven) o.seed = study.seed;
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  // hardware_concurrency may return 0 when the number of cores is unknown, so at least one job is
  // kept.
  int jobs = o.jobs > 0 ? o.jobs : std::max(1, cores);

  std::string error;
  std::optional<CsvTable> items = ReadItemsForSimulation(study, error);
  if (!items) return Fail(error, kExitUsage);
  SimulationSizes sizes;
  // The plan's sizes are the starting point. A table given with --from replaces them as a whole,
  // while the effect stays the one from --effect.
  sizes.sizes = study.plan.sizes;
  sizes.effectMs = o.effectMs;
  if (!o.from.empty()) {
    std::string text, reason;
    if (!ReadWholeFile(o.from, text, reason)) return Fail("cannot read " + o.from + ": " + reason, kExitUsage);
    CsvError csvError;
    std::optional<CsvTable> table = ParseCsv(text, csvError);
    if (!table) return Fail(o.from + ":" + std::to_string(csvError.line) + ": " + csvError.message, kExitUsage);
    // The study is needed as well as the table, and a table that yields no sizes ends the command
    // instead of falling back on the plan's.
    std::optional<PlannedSizes> measured = SizesFromTable(study, *table, error);
    if (!measured) return Fail(o.from + ": " + error, kExitUsage);
    sizes.sizes = *measured;
  }
  const PlannedSizes& z = sizes.sizes;
  std::printf("Sizes%s: ex-Gaussian mu %.1f, sigma %.1f, tau %.1f ms; SD of subjects %.1f, of items %.1f, "
              "of their effects %.1f and %.1f ms; accuracy %.3f\n",
              o.from.empty() ? " (from the plan)" : (" (from " + o.from + ")").c_str(), z.muMs, z.sigmaMs, z.tauMs,
              z.subjectSdMs, z.itemSdMs, z.subjectSlopeSdMs, z.itemSlopeSdMs, z.accuracy);

  // This branch returns before R is looked for, so a table can be written on a machine without R.
  if (!o.writeTable.empty()) {
    // One simulated study in the study table's form, for trying the
    // analysis before any subject is tested.
    Pcg32 g = SubjectGenerator(o.seed, 0);
    uint64_t seed = (static_cast<uint64_t>(NextU32(g)) << 32) | NextU32(g);
    // Only the first number of subjects is used. The generator's stream 0 is apart from those of
    // the power studies, whose numbers start at 2 * 1000003 because fewer than 2 subjects are
    // refused.
    CsvTable table = SimulateStudy(study, *items, sizes, o.subjects[0], seed);
    std::string csv = CsvRow(table.header);
    for (const std::vector<std::string>& row : table.rows) csv += CsvRow(row);
    std::string reason;
    // The folder is made first, and the write is tried only if that worked; either failure leaves
    // its reason for the message. The path is made absolute before its folder is taken, so that a
    // bare file name has one.
    if (!EnsureFolderPath(FolderOf(AbsolutePath(o.writeTable)), reason) || !ReplaceFile(o.writeTable, csv, reason)) {
      return Fail("cannot write " + o.writeTable + ": " + reason, kExitUsage);
    }
    std::printf("wrote %s: one simulated study of %d subjects (%zu trials)\n", o.writeTable.c_str(), o.subjects[0],
                table.rows.size());
    return kExitOk;
  }

  std::string rscript = FindRscript();
  MakeRRunsRepeatable();
  if (rscript.empty()) {
    std::fprintf(stderr, "%s\n", MissingRMessage("power", "R is not installed").c_str());
    return kExitFindings;
  }

  // The effect whose power is asked (the plan's first unless --term names
  // another), planted with --effect; the script is `analyse`'s, without the
  // accuracy model.
  const std::vector<PlannedEffect>& effects = study.plan.effects;
  // Index of the effect asked for; without --term it stays 0, the plan's first.
  size_t asked = 0;
  if (!o.term.empty()) {
    while (asked < effects.size() && effects[asked].name != o.term) ++asked;
    if (asked == effects.size()) return Fail("--term: the plan has no effect named '" + o.term + "'", kExitUsage);
  }
  // A copy on purpose: effects refers to the study's own list, whose entries may be swapped below,
  // while target must go on naming the effect asked for.
  const PlannedEffect target = effects[asked];
  // Two studies from here on: study is what SimulateStudy draws from, and simulated is what the
  // script and the data preparation see.
  Study simulated = study;
  simulated.plan.accuracy = false;
  if (study.plan.factors.empty()) {
    // Without factors the script tests this effect alone, whatever else the plan holds.
    simulated.plan.effects = {target};
  } else {
    // Every level coded evenly, so a size is well defined for any term; one
    // of a factor of more levels spreads evenly from its first to its last.
    sizes.planted = {{target, o.effectMs}};
  }
  // Done after the copy was taken, so only the simulating side sees the new order. With --term
  // naming the third effect, asked is 2, and the first and third change places.
  if (study.plan.factors.empty() && asked != 0) {
    // The simulation plants on the plan's first effect.
    std::swap(study.plan.effects[0], study.plan.effects[asked]);
  }
  // The result is not looked at, because the folder often exists already. If it really cannot be
  // made, making the work folder inside it fails next and is reported.
  mkdir(study.analysisFolder.c_str(), 0755);
  std::string work = study.analysisFolder + "/power-work";
  // A run that ended early may have left its folder, and mkdir would fail on it.
  RemoveWork(work);
  std::string reason;
  if (mkdir(work.c_str(), 0755) != 0) return Fail("cannot make " + work + ": " + std::strerror(errno), kExitUsage);
  if (!ReplaceFile(work + "/analysis.R", AnalysisScript(simulated), reason)) {
    return Fail("cannot write in " + work + ": " + reason, kExitUsage);
  }

  // Each study written when an R is about to take it, each from its own seed.
  struct Planned {
    int subjects;
    int k;
  };
  // One entry per study, all those of one number of subjects together: 24 and 48 subjects with 200
  // simulations give 400 entries. An entry's index is what the pool passes to prepare.
  std::vector<Planned> studies;
  for (int n : o.subjects) {
    for (int k = 0; k < o.simulations; ++k) studies.push_back({n, k});
  }
  // File name stem of one study, counted from 1: 24 subjects with k = 0 gives s24-1. The tally
  // below builds the same name to find the result, so both must use this function.
  auto name = [](const Planned& p) { return "s" + std::to_string(p.subjects) + "-" + std::to_string(p.k + 1); };
  // prepare returns only file names, so a failure is left here and looked at after the pool has
  // ended.
  std::string prepareError;
  // Simulates one study, reduces it to the data the script reads and writes that into the work
  // folder. It depends on the index and the options alone, not on which R takes the study or when.
  auto prepare = [&](size_t index) -> std::pair<std::string, std::string> {
    const Planned& p = studies[index];
    // Each pair of number and simulation has a stream of its own while k stays below 1000003: 24
    // subjects start at 24000072 and 25 at 25000075. The streams therefore do not depend on which
    // other numbers of subjects were asked for.
    Pcg32 g = SubjectGenerator(o.seed, static_cast<uint64_t>(p.subjects) * 1000003u + static_cast<uint64_t>(p.k));
    uint64_t seed = (static_cast<uint64_t>(NextU32(g)) << 32) | NextU32(g);
    CsvTable table = SimulateStudy(study, *items, sizes, p.subjects, seed);
    std::string failure;
    std::optional<AnalysisData> data = PrepareAnalysisData(simulated, table, {}, failure);
    std::string reasonHere;
    if (!data) {
      prepareError = failure;
    } else if (!ReplaceFile(work + "/" + name(p) + ".csv", AnalysisTrialsCsv(*data), reasonHere)) {
      prepareError = "cannot write in " + work + ": " + reasonHere;
    }
    // The data file and the result file, both named without the work folder, which RunRPool is
    // given separately.
    return {name(p) + ".csv", name(p) + ".result.csv"};
  };

  // Three studies on eight cores need only three R processes.
  jobs = std::min(jobs, static_cast<int>(studies.size()));
  std::printf("%zu simulated studies, %d at a time\n", studies.size(), jobs);
  std::fflush(stdout);
  auto started = std::chrono::steady_clock::now();
  Progress progress("wordrt-kit power: ");
  size_t studiesDone = 0;
  // Captures the count by reference, so one function gives the current text to both the progress
  // line and its last state.
  auto doneText = [&] { return std::to_string(studiesDone) + " of " + std::to_string(studies.size()) + " studies"; };
  RPoolOutcome pool = RunRPool(rscript, work, jobs, studies.size(), prepare, [&](size_t finished) {
    studiesDone = finished;
    progress.Show(doneText);
  });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.Finish(doneText());
  if (!pool.error.empty()) return Fail(pool.error, kExitFindings);
  // Tested before the failed runs are counted: a study without its data file can make its R run
  // fail as well, and this message names the cause.
  if (!prepareError.empty()) return Fail(prepareError, kExitUsage);
  if (pool.missingPackage > 0) {
    std::fprintf(stderr, "%s\n", MissingRMessage("power", "R lacks a package the script needs").c_str());
    return kExitFindings;
  }
  if (pool.failed > 0) {
    // The work folder is left standing here, because the message sends the reader to the logs in
    // it.
    return Fail(std::to_string(pool.failed) + " of the R runs failed; their messages are in " + work + "/r-*.log",
                kExitFindings);
  }

  std::vector<PowerPoint> points;
  for (int n : o.subjects) {
    PowerPoint point;
    point.subjects = n;
    double sum = 0;
    // Goes through all the studies for each number of subjects and picks out its own.
    for (const Planned& p : studies) {
      if (p.subjects != n) continue;
      // Counted before the result is read, so a study without a usable result still shows in the
      // total and is reported as not fitted.
      ++point.simulations;
      std::string text;
      std::vector<ModelResult> results;
      if (!ReadWholeFile(work + "/" + name(p) + ".result.csv", text, reason) || !ReadModelResults(text, results, error)) {
        continue;
      }
      const ModelResult* r = nullptr;
      for (const ModelResult& each : results) {
        // A result may hold rows for other effects or models; only the asked effect under the
        // plan's model counts, and the last such row is used if there are several.
        if (each.effect == target.name && each.model == study.plan.model) r = &each;
      }
      if (r == nullptr || !r->fitted) continue;
      ++point.fitted;
      // Adds 1 when p is strictly below alpha; a p equal to alpha does not count, nor does one
      // that is NaN.
      point.significant += r->p < study.plan.alpha;
      // One fit without an interval is enough to turn this off for the whole point, since a
      // coverage over part of the fits would mislead. The table then shows "-" and the CSV NA.
      point.intervals = point.intervals && !std::isnan(r->ciLow) && !std::isnan(r->ciHigh);
      // Both ends count as covering the effect. A missing limit is NaN, and the comparison with it
      // is false.
      point.covered += r->ciLow <= o.effectMs && o.effectMs <= r->ciHigh;
      sum += std::isnan(r->estimate) ? 0 : r->estimate;
    }
    point.meanEstimate = point.fitted > 0 ? sum / point.fitted : 0;
    // The interval is taken over the fitted studies, the same base as the power printed below.
    WilsonInterval(point.significant, point.fitted, point.low, point.high);
    points.push_back(point);
  }

  std::string csv = CsvRow({"subjects", "simulations", "fitted", "significant", "power", "power_ci_low",
                            "power_ci_high", "mean_estimate_ms", "ci_covers_effect", "effect_ms", "model", "seed"});
  std::printf("\n%-9s %-8s %-22s %-14s %s\n", "subjects", "power", "95 % CI", "mean estimate", "CI covers the effect");
  for (const PowerPoint& p : points) {
    // The share is of fitted studies, not of simulated ones: 150 significant of 190 fitted out of
    // 200 gives 0.789, with 10 noted as not fitted. The test for 0 avoids a division by zero when
    // no fit succeeded.
    double power = p.fitted > 0 ? static_cast<double>(p.significant) / p.fitted : 0;
    double coverage = p.fitted > 0 ? static_cast<double>(p.covered) / p.fitted : 0;
    // The empty string padded to 8 fills the interval's column: [0.739, 0.850] is 14 characters
    // wide, and 14 + 8 makes the 22 of the heading.
    std::printf("%-9d %-8s [%s, %s]%-8s %-14s %s of %d%s\n", p.subjects, Fixed(power, 3).c_str(),
                Fixed(p.low, 3).c_str(), Fixed(p.high, 3).c_str(), "", (Fixed(p.meanEstimate, 1) + " ms").c_str(),
                p.intervals ? Fixed(coverage, 3).c_str() : "-", p.fitted,
                p.fitted < p.simulations ? (" (" + std::to_string(p.simulations - p.fitted) + " not fitted)").c_str()
                                         : "");
    // The cells must follow the order of the header row above. The effect, model and seed are
    // repeated on each row, so a row can be read without the command that made it.
    csv += CsvRow({std::to_string(p.subjects), std::to_string(p.simulations), std::to_string(p.fitted),
                   std::to_string(p.significant), Fixed(power, 4), Fixed(p.low, 4), Fixed(p.high, 4),
                   Fixed(p.meanEstimate, 3), p.intervals ? Fixed(coverage, 4) : "NA", Fixed(o.effectMs, 3), study.plan.model,
                   std::to_string(o.seed)});
  }
  std::string out = study.analysisFolder + "/";
  // The chart is tried only after the CSV is written, so reason belongs to the write that failed.
  if (!ReplaceFile(out + "power.csv", csv, reason) ||
      !ReplaceFile(out + "power.svg",
                   PowerSvg(points, target.name + ", " + Fixed(o.effectMs, 1) + " ms", study.plan.alpha), reason)) {
    return Fail("cannot write in " + study.analysisFolder + ": " + reason, kExitUsage);
  }
  // The simulated data and R's results are dropped only now that both output files are written.
  RemoveWork(work);
  std::printf("\n%zu studies in %.0f s; wrote %spower.csv and power.svg (seed %llu: the same seed gives the same "
              "studies)\n",
              studies.size(), seconds, out.c_str(), static_cast<unsigned long long>(o.seed));
  return kExitOk;
}

}  // namespace

CommandRun SetupPowerCommand(CLI::App& command) {
  // The parser's callbacks and the returned function share this object, so it lives on after setup
  // returns.
  auto o = std::make_shared<PowerOptions>();
  command.add_option("STUDY", o->study, "the study file, or the folder that holds study.toml")->required();
  // The callback runs when a value is parsed, which is how RunPower learns that the option was
  // present.
  command.add_option("--effect", o->effectMs, "the effect to detect, in ms (added to the first effect's compare condition)")
      ->each([o](const std::string&) { o->effectGiven = true; });
  command.add_option("--from", o->from, "take the sizes from this table (a pilot or an earlier study) instead of the plan");
  // Splits one argument at its commas, so 24,48,72 gives three numbers of subjects.
  command.add_option("--subjects", o->subjects, "numbers of subjects, e.g. 24,48,72 (default: the plan's)")
      ->delimiter(',');
  command.add_option("--simulations", o->simulations, "simulated studies per number of subjects (200)");
  command.add_option("--seed", o->seed, "the simulations' seed (default: the study's)")
      ->each([o](const std::string&) { o->seedGiven = true; });
  command.add_option("--jobs", o->jobs, "R processes at once (default: one per core)");
  command.add_option("--term", o->term,
                     "the planned effect (by its name) whose power is simulated, with --effect its size in ms "
                     "(default: the plan's first)");
  command.add_option("--write-table", o->writeTable,
                     "write one simulated study (of the first --subjects) as a study table to this file, and stop");
  // Passes a copy, so the defaults RunPower fills in do not change the parsed options.
  return [o] { return RunPower(*o); };
}
