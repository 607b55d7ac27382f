// `wordrt-kit power STUDY --effect MS`: the planned study simulated many
// times for each number of subjects, each simulation analysed by the same
// script `analyse` writes, and the share of studies whose effect is
// significant (the power) with its binomial interval. The simulations run in
// parallel, one R per core, and the same seed gives the same studies.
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
#include "kit/analysis/report.h"
#include "kit/analysis/run.h"
#include "kit/analysis/script.h"
#include "kit/analysis/simulation.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"

namespace {

struct PowerOptions {
  std::string study;
  std::string from;
  double effectMs = 0;
  bool effectGiven = false;
  std::vector<int> subjects;
  int simulations = 200;
  uint64_t seed = 0;
  bool seedGiven = false;
  int jobs = 0;
  std::string writeTable;
};

struct PowerPoint {
  int subjects = 0;
  int simulations = 0, fitted = 0, significant = 0, covered = 0;
  double meanEstimate = 0;
  double low = 0, high = 0;  // the power's 95 % interval
};

// Wilson's 95 % interval of a proportion k of n.
void WilsonInterval(int k, int n, double& low, double& high) {
  if (n == 0) {
    low = 0;
    high = 1;
    return;
  }
  const double z = 1.959963984540054;
  double p = static_cast<double>(k) / n, nn = static_cast<double>(n);
  double centre = (p + z * z / (2 * nn)) / (1 + z * z / nn);
  double half = z * std::sqrt(p * (1 - p) / nn + z * z / (4 * nn * nn)) / (1 + z * z / nn);
  low = std::fmax(0, centre - half);
  high = std::fmin(1, centre + half);
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// The power curve as a small SVG: power against subjects, each point with its interval.
std::string PowerSvg(const std::vector<PowerPoint>& points, double effectMs, double alpha) {
  const int width = 480, height = 300, left = 50, right = 20, top = 30, bottom = 40;
  int most = 0;
  for (const PowerPoint& p : points) most = std::max(most, p.subjects);
  auto x = [&](int subjects) { return left + (width - left - right) * static_cast<double>(subjects) / (most * 1.1); };
  auto y = [&](double power) { return top + (height - top - bottom) * (1 - power); };
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                  std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  s += "<text x=\"" + std::to_string(left) + "\" y=\"18\">Power for an effect of " + Fixed(effectMs, 1) +
       " ms (alpha " + Fixed(alpha, 3) + ")</text>\n";
  for (double level : {0.0, 0.2, 0.4, 0.6, 0.8, 1.0}) {
    s += "<line x1=\"" + std::to_string(left) + "\" x2=\"" + std::to_string(width - right) + "\" y1=\"" +
         Fixed(y(level), 1) + "\" y2=\"" + Fixed(y(level), 1) + "\" stroke=\"#ddd\"/>\n";
    s += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + Fixed(y(level) + 4, 1) + "\" text-anchor=\"end\">" +
         Fixed(level, 1) + "</text>\n";
  }
  std::string line;
  for (const PowerPoint& p : points) {
    double power = p.fitted > 0 ? static_cast<double>(p.significant) / p.fitted : 0;
    std::string px = Fixed(x(p.subjects), 1);
    s += "<line x1=\"" + px + "\" x2=\"" + px + "\" y1=\"" + Fixed(y(p.low), 1) + "\" y2=\"" + Fixed(y(p.high), 1) +
         "\" stroke=\"#555\"/>\n";
    s += "<circle cx=\"" + px + "\" cy=\"" + Fixed(y(power), 1) + "\" r=\"4\" fill=\"#1565c0\"/>\n";
    s += "<text x=\"" + px + "\" y=\"" + std::to_string(height - bottom + 16) + "\" text-anchor=\"middle\">" +
         std::to_string(p.subjects) + "</text>\n";
    line += (line.empty() ? "" : " ") + px + "," + Fixed(y(power), 1);
  }
  s += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#1565c0\"/>\n";
  s += "<text x=\"" + std::to_string((width + left) / 2) + "\" y=\"" + std::to_string(height - 6) +
       "\" text-anchor=\"middle\">subjects</text>\n";
  s += "<text transform=\"translate(14," + std::to_string((height - bottom + top) / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">power (95 % CI)</text>\n</svg>\n";
  return s;
}

// Starts Rscript on its share of the studies, its output into log.
pid_t StartR(const std::string& rscript, const std::string& folder, const std::vector<std::string>& files,
             const std::string& log, std::string& error) {
  std::vector<std::string> args = {rscript, "analysis.R", "--each"};
  args.insert(args.end(), files.begin(), files.end());
  return StartProcess(args, folder, log, error);
}

// The work folder and everything in it gone (rm, no shell between).
void RemoveWork(const std::string& work) { RunProcess({"rm", "-rf", "--", work}, "", false); }

int Fail(const std::string& text, int status) {
  std::fprintf(stderr, "wordrt-kit power: %s\n", text.c_str());
  return status;
}

int RunPower(PowerOptions o) {
  Study study;
  if (!LoadStudyOrReport(o.study, study)) return kExitUsage;
  if (!study.plan.given) {
    std::fprintf(stderr, "%s: error: the study file has no [analysis] section [no-plan]\n", study.file.c_str());
    return kExitFindings;
  }
  if (!o.effectGiven) return Fail("give the effect to detect in ms: --effect MS", kExitUsage);
  if (o.subjects.empty()) o.subjects = {study.plan.subjects > 0 ? study.plan.subjects : static_cast<int>(study.subjects.size())};
  for (int n : o.subjects) {
    if (n < 2 || n > 100000) return Fail("--subjects: each number of subjects must be 2 to 100000", kExitUsage);
  }
  if (o.simulations < 1) return Fail("--simulations must be at least 1", kExitUsage);
  if (!o.seedGiven) o.seed = study.seed;
  int cores = static_cast<int>(std::thread::hardware_concurrency());
  int jobs = o.jobs > 0 ? o.jobs : std::max(1, cores);

  std::string error;
  std::optional<CsvTable> items = ReadItemsForSimulation(study, error);
  if (!items) return Fail(error, kExitUsage);
  SimulationSizes sizes;
  sizes.sizes = study.plan.sizes;
  sizes.effectMs = o.effectMs;
  if (!o.from.empty()) {
    std::string text, reason;
    if (!ReadWholeFile(o.from, text, reason)) return Fail("cannot read " + o.from + ": " + reason, kExitUsage);
    CsvError csvError;
    std::optional<CsvTable> table = ParseCsv(text, csvError);
    if (!table) return Fail(o.from + ":" + std::to_string(csvError.line) + ": " + csvError.message, kExitUsage);
    std::optional<PlannedSizes> measured = SizesFromTable(study, *table, error);
    if (!measured) return Fail(o.from + ": " + error, kExitUsage);
    sizes.sizes = *measured;
  }
  const PlannedSizes& z = sizes.sizes;
  std::printf("Sizes%s: ex-Gaussian mu %.1f, sigma %.1f, tau %.1f ms; SD of subjects %.1f, of items %.1f, "
              "of their effects %.1f and %.1f ms; accuracy %.3f\n",
              o.from.empty() ? " (from the plan)" : (" (from " + o.from + ")").c_str(), z.muMs, z.sigmaMs, z.tauMs,
              z.subjectSdMs, z.itemSdMs, z.subjectSlopeSdMs, z.itemSlopeSdMs, z.accuracy);

  if (!o.writeTable.empty()) {
    // One simulated study in the study table's form, for trying the
    // analysis before any subject is tested.
    Pcg32 g = SubjectGenerator(o.seed, 0);
    uint64_t seed = (static_cast<uint64_t>(NextU32(g)) << 32) | NextU32(g);
    CsvTable table = SimulateStudy(study, *items, sizes, o.subjects[0], seed);
    std::string csv = CsvRow(table.header);
    for (const std::vector<std::string>& row : table.rows) csv += CsvRow(row);
    std::string reason;
    if (!EnsureFolderPath(FolderOf(AbsolutePath(o.writeTable)), reason) || !ReplaceFile(o.writeTable, csv, reason)) {
      return Fail("cannot write " + o.writeTable + ": " + reason, kExitUsage);
    }
    std::printf("wrote %s: one simulated study of %d subjects (%zu trials)\n", o.writeTable.c_str(), o.subjects[0],
                table.rows.size());
    return kExitOk;
  }

  std::string rscript = FindRscript();
  if (rscript.empty()) {
    std::fprintf(stderr, "%s\n", MissingRMessage("power", "R is not installed").c_str());
    return kExitFindings;
  }

  // The same script as `analyse`, for the effect simulated: the plan's first.
  Study simulated = study;
  simulated.plan.effects.resize(1);
  simulated.plan.accuracy = false;
  mkdir(study.analysisFolder.c_str(), 0755);
  std::string work = study.analysisFolder + "/power-work";
  RemoveWork(work);
  std::string reason;
  if (mkdir(work.c_str(), 0755) != 0) return Fail("cannot make " + work + ": " + std::strerror(errno), kExitUsage);
  if (!ReplaceFile(work + "/analysis.R", AnalysisScript(simulated), reason)) {
    return Fail("cannot write in " + work + ": " + reason, kExitUsage);
  }

  // Every simulated study written first, each from its own seed.
  struct Planned {
    int subjects;
    std::string data, results;
  };
  std::vector<Planned> studies;
  for (int n : o.subjects) {
    for (int k = 0; k < o.simulations; ++k) {
      Pcg32 g = SubjectGenerator(o.seed, static_cast<uint64_t>(n) * 1000003u + static_cast<uint64_t>(k));
      uint64_t seed = (static_cast<uint64_t>(NextU32(g)) << 32) | NextU32(g);
      CsvTable table = SimulateStudy(study, *items, sizes, n, seed);
      std::optional<AnalysisData> data = PrepareAnalysisData(study, table, {}, error);
      if (!data) return Fail(error, kExitUsage);
      std::string name = "s" + std::to_string(n) + "-" + std::to_string(k + 1);
      if (!ReplaceFile(work + "/" + name + ".csv", AnalysisTrialsCsv(*data), reason)) {
        return Fail("cannot write in " + work + ": " + reason, kExitUsage);
      }
      studies.push_back({n, name + ".csv", name + ".result.csv"});
    }
  }

  // One R per job, each on every jobs-th study, so each size is spread over all.
  jobs = std::min(jobs, static_cast<int>(studies.size()));
  std::printf("%zu simulated studies, %d at a time\n", studies.size(), jobs);
  std::fflush(stdout);
  auto started = std::chrono::steady_clock::now();
  std::vector<pid_t> pids;
  for (int j = 0; j < jobs; ++j) {
    std::vector<std::string> files;
    for (size_t k = static_cast<size_t>(j); k < studies.size(); k += static_cast<size_t>(jobs)) {
      files.push_back(studies[k].data);
      files.push_back(studies[k].results);
    }
    std::string why;
    pid_t pid = StartR(rscript, work, files, work + "/r-" + std::to_string(j + 1) + ".log", why);
    if (pid < 0) return Fail("cannot start R: " + why, kExitFindings);
    pids.push_back(pid);
  }
  Progress progress("wordrt-kit power: ");
  auto studiesDone = [&] {
    int done = 0;
    for (const Planned& p : studies) done += Exists(work + "/" + p.results);
    return std::to_string(done) + " of " + std::to_string(studies.size()) + " studies";
  };
  int running = jobs, failedJobs = 0, missingPackage = 0;
  while (running > 0) {
    int status = 0;
    pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0) {
      --running;
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failedJobs;
      if (WIFEXITED(status) && WEXITSTATUS(status) == kScriptMissingPackage) ++missingPackage;
      continue;
    }
    progress.Show(studiesDone);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  progress.Finish(studiesDone());
  if (missingPackage > 0) {
    std::fprintf(stderr, "%s\n", MissingRMessage("power", "R lacks a package the script needs").c_str());
    return kExitFindings;
  }
  if (failedJobs > 0) {
    return Fail(std::to_string(failedJobs) + " of the R runs failed; their messages are in " + work + "/r-*.log",
                kExitFindings);
  }

  std::vector<PowerPoint> points;
  for (int n : o.subjects) {
    PowerPoint point;
    point.subjects = n;
    double sum = 0;
    for (const Planned& p : studies) {
      if (p.subjects != n) continue;
      ++point.simulations;
      std::string text;
      std::vector<ModelResult> results;
      if (!ReadWholeFile(work + "/" + p.results, text, reason) || !ReadModelResults(text, results, error) || results.empty() || !results[0].fitted) continue;
      const ModelResult& r = results[0];
      ++point.fitted;
      point.significant += r.p < study.plan.alpha;
      point.covered += r.ciLow <= o.effectMs && o.effectMs <= r.ciHigh;
      sum += r.estimate;
    }
    point.meanEstimate = point.fitted > 0 ? sum / point.fitted : 0;
    WilsonInterval(point.significant, point.fitted, point.low, point.high);
    points.push_back(point);
  }

  std::string csv = CsvRow({"subjects", "simulations", "fitted", "significant", "power", "power_ci_low",
                            "power_ci_high", "mean_estimate_ms", "ci_covers_effect", "effect_ms", "model", "seed"});
  std::printf("\n%-9s %-8s %-22s %-14s %s\n", "subjects", "power", "95 % CI", "mean estimate", "CI covers the effect");
  for (const PowerPoint& p : points) {
    double power = p.fitted > 0 ? static_cast<double>(p.significant) / p.fitted : 0;
    double coverage = p.fitted > 0 ? static_cast<double>(p.covered) / p.fitted : 0;
    std::printf("%-9d %-8s [%s, %s]%-8s %-14s %s of %d%s\n", p.subjects, Fixed(power, 3).c_str(),
                Fixed(p.low, 3).c_str(), Fixed(p.high, 3).c_str(), "", (Fixed(p.meanEstimate, 1) + " ms").c_str(),
                Fixed(coverage, 3).c_str(), p.fitted,
                p.fitted < p.simulations ? (" (" + std::to_string(p.simulations - p.fitted) + " not fitted)").c_str()
                                         : "");
    csv += CsvRow({std::to_string(p.subjects), std::to_string(p.simulations), std::to_string(p.fitted),
                   std::to_string(p.significant), Fixed(power, 4), Fixed(p.low, 4), Fixed(p.high, 4),
                   Fixed(p.meanEstimate, 3), Fixed(coverage, 4), Fixed(o.effectMs, 3), study.plan.model,
                   std::to_string(o.seed)});
  }
  std::string out = study.analysisFolder + "/";
  if (!ReplaceFile(out + "power.csv", csv, reason) ||
      !ReplaceFile(out + "power.svg", PowerSvg(points, o.effectMs, study.plan.alpha), reason)) {
    return Fail("cannot write in " + study.analysisFolder + ": " + reason, kExitUsage);
  }
  RemoveWork(work);
  std::printf("\n%zu studies in %.0f s; wrote %spower.csv and power.svg (seed %llu: the same seed gives the same "
              "studies)\n",
              studies.size(), seconds, out.c_str(), static_cast<unsigned long long>(o.seed));
  return kExitOk;
}

}  // namespace

CommandRun SetupPowerCommand(CLI::App& command) {
  auto o = std::make_shared<PowerOptions>();
  command.add_option("STUDY", o->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("--effect", o->effectMs, "the effect to detect, in ms (added to the first effect's compare condition)")
      ->each([o](const std::string&) { o->effectGiven = true; });
  command.add_option("--from", o->from, "take the sizes from this table (a pilot or an earlier study) instead of the plan");
  command.add_option("--subjects", o->subjects, "numbers of subjects, e.g. 24,48,72 (default: the plan's)")
      ->delimiter(',');
  command.add_option("--simulations", o->simulations, "simulated studies per number of subjects (200)");
  command.add_option("--seed", o->seed, "the simulations' seed (default: the study's)")
      ->each([o](const std::string&) { o->seedGiven = true; });
  command.add_option("--jobs", o->jobs, "R processes at once (default: one per core)");
  command.add_option("--write-table", o->writeTable,
                     "write one simulated study (of the first --subjects) as a study table to this file, and stop");
  return [o] { return RunPower(*o); };
}
