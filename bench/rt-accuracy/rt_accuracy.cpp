// Reaction-time accuracy of wordrt, measured from outside.
//
// The harness runs build/wordrt and the floor program (rt_floor, spinning and
// blocking-poll variants) each in a pseudo-terminal of 80 by 25, with a
// stimulus file of unique words, and plays the subject for all of them,
// trial by trial in turn: it answers the star with a space, spins on the
// master until the trial's word has arrived (onset, CLOCK_MONOTONIC when the
// read returns), busy-waits a known delay of 150 to 650 ms, writes the key and
// timestamps it. At the end it reads each results file:
//   error = recorded reaction time - (key write - onset)
// and, for the waits, space write to onset against the waits' computed length.
// Idle, and with every core loaded by busy processes the harness starts and
// stops. Prints a table and writes an SVG histogram and the raw trials.
//
// A second wordrt, "wordrt-timing", runs interleaved with the others with
// -timing: its error beside wordrt's shows what the timing log costs, and its
// log's verdicts, set against each trial's error, show what the audit can
// tell (the per-verdict table; rt-accuracy-timing.csv holds the trials).
//
//   rt_accuracy [--wordrt PATH] [--floor PATH] [--trials N] [--load idle|loaded|both]
//               [--variant nodots|defaults|both] [--repeat R] [--out DIR] [--seed S]
//               [--no-poll-floor] [--no-timing]
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "kit/selftest/protocol.h"
#include "kit/selftest/rtmeasure.h"

namespace {

using rtmeasure::Clean;
using rtmeasure::kDisturbedMs;
using rtmeasure::ProgramResult;
using rtmeasure::Program;
using rtmeasure::Quantile;
using rtmeasure::RunResult;
using rtmeasure::Summarise;
using rtmeasure::Summary;
using rtmeasure::Variant;

void OnSignal(int) {
  rtmeasure::KillLiveChildren(true);
  _exit(130);
}

// ---- Report ----------------------------------------------------------------

std::string Row(const std::string& head, const Summary& s) {
  char line[256];
  std::snprintf(line, sizeof line, "%-38s %5zu %8.4f %7.4f %8.4f %8.4f %8.4f %8.4f\n",
                head.c_str(), s.n, s.mean, s.sd, s.median, s.p95, s.p99, s.max);
  return line;
}

const ProgramResult* Find(const RunResult& r, const std::string& label) {
  for (auto& p : r.programs)
    if (p.label == label && p.failure.empty()) return &p;
  return nullptr;
}

std::string Verdict(bool ok) { return ok ? "met" : "MISSED"; }

// The table of one run, and wordrt against the floor with the targets.
std::string Report(const RunResult& r) {
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "\n== %s, %s, run %d ==\n", r.load.c_str(), r.variant.c_str(),
                r.repeat);
  text += line;
  text += "quantity (ms)                              n     mean      sd   median      p95      p99      max\n";
  for (auto& p : r.programs) {
    if (!p.failure.empty()) {
      text += p.label + ": not measured: " + p.failure + "\n";
      continue;
    }
    text += Row(p.label + " error", Summarise(Clean(p, p.error)));
    if (p.label == "wordrt") {
      std::vector<double> corrected;
      for (size_t i = 0; i < p.error.size(); ++i) corrected.push_back(p.error[i] - p.rateShare[i]);
      text += Row(p.label + " error less the 18.645 rate", Summarise(Clean(p, corrected)));
    }
    text += Row(p.label + " space to onset - waits", Summarise(Clean(p, p.excess)));
  }
  const ProgramResult* w = Find(r, "wordrt");
  const ProgramResult* f = Find(r, "floor");
  if (w && f) {
    Summary ws = Summarise(Clean(*w, w->error)), fs = Summarise(Clean(*f, f->error));
    Summary rate = Summarise(Clean(*w, w->rateShare));
    double meanDiff = ws.mean - fs.mean;
    double rest = meanDiff - rate.mean;
    Summary we = Summarise(Clean(*w, w->excess)), fe = Summarise(Clean(*f, f->excess));
    std::vector<double> rel;
    for (double x : Clean(*w, w->excess)) rel.push_back(x - fe.median);
    Summary rs = Summarise(rel);
    std::snprintf(line, sizeof line,
                  "wordrt - floor: mean %+.4f (rate 18.645 alone %+.4f, rest %+.4f: target |rest| <= 0.03, %s)\n"
                  "                sd %+.4f (target <= 0.03, %s)   p99 %+.4f (target <= 0.1, %s)\n"
                  "                waits: p99 %+.4f above the floor's (target <= 0.1, %s);"
                  " medians %+.4f vs %+.4f, wordrt p99 over the floor's median %+.4f\n",
                  meanDiff, rate.mean, rest, Verdict(std::fabs(rest) <= 0.03).c_str(),
                  ws.sd - fs.sd, Verdict(ws.sd - fs.sd <= 0.03).c_str(), ws.p99 - fs.p99,
                  Verdict(ws.p99 - fs.p99 <= 0.1).c_str(), we.p99 - fe.p99,
                  Verdict(we.p99 - fe.p99 <= 0.1).c_str(), we.median, fe.median, rs.p99);
    text += line;
    // The shared machine's rare scheduler tails (a tick is about 4 ms) swamp
    // means and SDs; the core of each distribution, within 0.5 ms of its
    // median, shows the program's own share.
    std::vector<double> wc = Clean(*w, w->error), fc = Clean(*f, f->error);
    for (size_t i = 0, k = 0; i < w->error.size(); ++i)
      if (w->blindMs[i] <= kDisturbedMs) wc[k++] -= w->rateShare[i];
    auto core = [](const std::vector<double>& v, size_t* tails) {
      double m = Summarise(v).median;
      std::vector<double> kept;
      for (double x : v)
        if (std::fabs(x - m) <= 0.5) kept.push_back(x);
      *tails = v.size() - kept.size();
      return Summarise(kept);
    };
    size_t wt = 0, ft = 0;
    Summary wcs = core(wc, &wt), fcs = core(fc, &ft);
    std::snprintf(line, sizeof line,
                  "  core (within 0.5 ms of the median; tails wordrt %zu, floor %zu), wordrt less the rate:\n"
                  "                median %+.4f  mean %+.4f  sd %+.4f  p99 %+.4f  (wordrt - floor)\n",
                  wt, ft, wcs.median - fcs.median, wcs.mean - fcs.mean, wcs.sd - fcs.sd,
                  wcs.p99 - fcs.p99);
    text += line;
  }
  for (auto& p : r.programs)
    if (p.failure.empty()) {
      std::snprintf(line, sizeof line,
                    "%s: key write takes %.1f us (median); %zu of %zu trials left out, the harness "
                    "itself away > %.1f ms\n",
                    p.label.c_str(), p.keyWriteCostMedianUs,
                    p.error.size() - Clean(p, p.error).size(), p.error.size(), kDisturbedMs);
      text += line;
    }
  return text;
}

std::string Csv(const std::vector<RunResult>& runs) {
  std::string text = "load,variant,run,program,trial,delay_ms,interval_ms,recorded_ms,error_ms,space_to_onset_minus_waits_ms,harness_away_ms\n";
  char line[256];
  for (auto& r : runs)
    for (auto& p : r.programs)
      for (size_t i = 0; i < p.error.size(); ++i) {
        std::snprintf(line, sizeof line, "%s,%s,%d,%s,%zu,%.3f,%.6f,%.1f,%.6f,%.6f,%.6f\n",
                      r.load.c_str(), r.variant.c_str(), r.repeat, p.label.c_str(), i + 1,
                      p.delayMs[i], p.intervalMs[i], p.recordedMs[i], p.error[i], p.excess[i],
                      p.blindMs[i]);
        text += line;
      }
  return text;
}

// Histograms of the error: one row per load and variant, the programs side by
// side on one axis. Values beyond the axis are counted in its last bin.
std::string Svg(const std::vector<RunResult>& runs) {
  const int panelW = 360, panelH = 200, margin = 50, bins = 60;
  size_t cols = 1;
  for (auto& r : runs) cols = std::max(cols, r.programs.size());
  int width = int(cols) * (panelW + margin) + margin;
  int height = int(runs.size()) * (panelH + margin + 30) + margin;
  std::string svg;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' "
                "font-family='sans-serif' font-size='11'>\n<rect width='100%%' height='100%%' fill='white'/>\n",
                width, height);
  svg += buf;
  const char* colours[] = {"#c0392b", "#2471a3", "#7d3c98", "#148f77"};
  for (size_t ri = 0; ri < runs.size(); ++ri) {
    const RunResult& r = runs[ri];
    double lo = 1e9, hi = -1e9;
    for (auto& p : r.programs) {
      std::vector<double> v = Clean(p, p.error);
      if (v.empty()) continue;
      std::sort(v.begin(), v.end());
      lo = std::min(lo, v.front());
      hi = std::max(hi, Quantile(v, 0.995));
    }
    if (lo > hi) continue;
    lo = std::floor(lo * 20) / 20;
    hi = std::ceil(hi * 20) / 20 + 0.05;
    double bw = (hi - lo) / bins;
    int top = margin + int(ri) * (panelH + margin + 30);
    for (size_t pi = 0; pi < r.programs.size(); ++pi) {
      const ProgramResult& p = r.programs[pi];
      int left = margin + int(pi) * (panelW + margin);
      std::snprintf(buf, sizeof buf, "<text x='%d' y='%d' font-weight='bold'>%s, %s, run %d: %s</text>\n",
                    left, top - 8, r.load.c_str(), r.variant.c_str(), r.repeat, p.label.c_str());
      svg += buf;
      std::snprintf(buf, sizeof buf,
                    "<rect x='%d' y='%d' width='%d' height='%d' fill='none' stroke='#888'/>\n", left,
                    top, panelW, panelH);
      svg += buf;
      std::vector<double> errors = Clean(p, p.error);
      if (errors.empty()) {
        std::snprintf(buf, sizeof buf, "<text x='%d' y='%d'>not measured</text>\n", left + 10,
                      top + 20);
        svg += buf;
        continue;
      }
      std::vector<int> count(bins, 0);
      for (double x : errors) {
        int b = int((x - lo) / bw);
        count[size_t(std::clamp(b, 0, bins - 1))]++;
      }
      int peak = *std::max_element(count.begin(), count.end());
      for (int b = 0; b < bins; ++b) {
        if (!count[size_t(b)]) continue;
        double h = double(panelH - 20) * count[size_t(b)] / peak;
        std::snprintf(buf, sizeof buf,
                      "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='%s'/>\n",
                      left + double(panelW) * b / bins, top + panelH - h,
                      double(panelW) / bins - 0.5, h, colours[pi % 4]);
        svg += buf;
      }
      for (int k = 0; k <= 4; ++k) {
        double x = lo + (hi - lo) * k / 4;
        std::snprintf(buf, sizeof buf, "<text x='%.1f' y='%d' text-anchor='middle'>%.2f</text>\n",
                      left + double(panelW) * k / 4, top + panelH + 14, x);
        svg += buf;
      }
      Summary s = Summarise(errors);
      std::snprintf(buf, sizeof buf,
                    "<text x='%d' y='%d'>error ms: n %zu, median %.3f, sd %.3f, p99 %.3f, max %.3f</text>\n",
                    left, top + panelH + 28, s.n, s.median, s.sd, s.p99, s.max);
      svg += buf;
    }
  }
  svg += "</svg>\n";
  return svg;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "rt_accuracy: cannot write %s\n", path.c_str());
    return;
  }
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string Dirname(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}


// ---- The timing log's verdicts against the error seen from outside --------

constexpr const char* kTimingLabel = "wordrt-timing";
constexpr const char* kTimingLog = "timing.csv";

std::string RunDir(const std::string& outDir, const std::string& load, const std::string& variant,
                   int repeat, const std::string& label) {
  return outDir + "/runs/" + load + "-" + variant + "-r" + std::to_string(repeat) + "/" + label;
}

struct TimedTrial {
  double errorMs;  // recorded - (key write - onset), less the 18.645 rate's share
  std::string verdict, runqUs, stallUs;
};

// Field k (from 0) of a CSV line without quotes.
std::string Field(const std::string& line, int k) {
  size_t from = 0;
  for (int i = 0; i < k; ++i) {
    from = line.find(',', from);
    if (from == std::string::npos) return "";
    ++from;
  }
  return line.substr(from, line.find(',', from) - from);
}

// The log's trial lines, by trial number (from 1); empty when it is missing.
std::vector<std::string> ReadTimingLog(const std::string& path) {
  std::vector<std::string> lines;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return lines;
  char buffer[1024];
  while (std::fgets(buffer, sizeof buffer, f)) {
    std::string line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty() || line[0] == '#' || line.rfind("trial,", 0) == 0) continue;
    lines.push_back(line);
  }
  std::fclose(f);
  return lines;
}

// The undisturbed trials of the timed wordrt with their verdicts.
std::vector<TimedTrial> TimedTrials(const RunResult& r, const std::string& outDir) {
  std::vector<TimedTrial> trials;
  const ProgramResult* p = Find(r, kTimingLabel);
  if (!p) return trials;
  std::vector<std::string> log =
      ReadTimingLog(RunDir(outDir, r.load, r.variant, r.repeat, kTimingLabel) + "/" + kTimingLog);
  for (size_t i = 0; i < p->error.size() && i < log.size(); ++i) {
    if (p->blindMs[i] > kDisturbedMs) continue;
    double rate = p->intervalMs[i] * (rtbench::kRateFactor - 1);
    trials.push_back({p->error[i] - rate, Field(log[i], 16), Field(log[i], 5), Field(log[i], 7)});
  }
  return trials;
}

// The error with -timing beside the error without it, and for each verdict
// n, median, p90 and p99 of the error; then what the verdicts caught.
std::string TimingReport(const RunResult& r, const std::vector<TimedTrial>& trials) {
  std::string text;
  char line[512];
  const ProgramResult* w = Find(r, "wordrt");
  const ProgramResult* t = Find(r, kTimingLabel);
  if (!w || !t) return "timing: not measured\n";
  std::vector<double> plain, timed;
  for (size_t i = 0; i < w->error.size(); ++i)
    if (w->blindMs[i] <= kDisturbedMs) plain.push_back(w->error[i] - w->rateShare[i]);
  for (const TimedTrial& x : trials) timed.push_back(x.errorMs);
  Summary ps = Summarise(plain), ts = Summarise(timed);
  std::vector<double> ps90 = plain, ts90 = timed;
  std::sort(ps90.begin(), ps90.end());
  std::sort(ts90.begin(), ts90.end());
  std::snprintf(line, sizeof line,
                "-timing cost (error less the rate, ms):   n   median      p90      p99     mean\n"
                "  wordrt                            %5zu %8.4f %8.4f %8.4f %8.4f\n"
                "  wordrt -timing                    %5zu %8.4f %8.4f %8.4f %8.4f\n"
                "  difference                              %+8.4f %+8.4f %+8.4f %+8.4f\n",
                ps.n, ps.median, Quantile(ps90, 0.9), ps.p99, ps.mean, ts.n, ts.median,
                Quantile(ts90, 0.9), ts.p99, ts.mean, ts.median - ps.median,
                Quantile(ts90, 0.9) - Quantile(ps90, 0.9), ts.p99 - ps.p99, ts.mean - ps.mean);
  text += line;
  // The machine's delays land on either program at random; the core of each
  // distribution (within 0.5 ms of its median) shows what -timing itself adds.
  auto core = [](const std::vector<double>& v) {
    double m = Summarise(v).median;
    std::vector<double> kept;
    for (double x : v)
      if (std::fabs(x - m) <= 0.5) kept.push_back(x);
    return Summarise(kept);
  };
  Summary pc = core(plain), tc = core(timed);
  std::snprintf(line, sizeof line,
                "  core (within 0.5 ms of the median): wordrt n %zu mean %.4f sd %.4f; -timing n %zu mean %.4f "
                "sd %.4f; difference %+.4f\n",
                pc.n, pc.mean, pc.sd, tc.n, tc.mean, tc.sd, tc.mean - pc.mean);
  text += line;
  text += "verdict (error less the rate, ms)     n   median      p90      p99\n";
  for (const char* verdict : {"ok", "contended", "delayed", "unknown"}) {
    std::vector<double> v;
    for (const TimedTrial& x : trials)
      if (x.verdict == verdict) v.push_back(x.errorMs);
    std::sort(v.begin(), v.end());
    std::snprintf(line, sizeof line, "  %-32s %5zu %8.4f %8.4f %8.4f\n", verdict, v.size(),
                  v.empty() ? NAN : Quantile(v, 0.5), v.empty() ? NAN : Quantile(v, 0.9),
                  v.empty() ? NAN : Quantile(v, 0.99));
    text += line;
  }
  size_t large = 0, largeFlagged = 0, small = 0, smallOk = 0;
  for (const TimedTrial& x : trials) {
    if (std::fabs(x.errorMs) > 0.5) {
      ++large;
      if (x.verdict != "ok") ++largeFlagged;
    }
    if (std::fabs(x.errorMs) <= 0.2) {
      ++small;
      if (x.verdict == "ok") ++smallOk;
    }
  }
  std::snprintf(line, sizeof line,
                "  trials with more than 0.5 ms of error not marked ok: %zu of %zu (%.0f %%)\n"
                "  trials within 0.2 ms marked ok:                      %zu of %zu (%.0f %%)\n",
                largeFlagged, large, large ? 100.0 * double(largeFlagged) / double(large) : NAN,
                smallOk, small, small ? 100.0 * double(smallOk) / double(small) : NAN);
  text += line;
  return text;
}

std::string TimingCsv(const std::vector<RunResult>& runs, const std::vector<std::vector<TimedTrial>>& all) {
  std::string text = "load,variant,run,trial,error_less_rate_ms,verdict,runq_us,cpu_stall_us\n";
  char line[256];
  for (size_t k = 0; k < runs.size(); ++k)
    for (size_t i = 0; i < all[k].size(); ++i) {
      const TimedTrial& x = all[k][i];
      std::snprintf(line, sizeof line, "%s,%s,%d,%zu,%.6f,%s,%s,%s\n", runs[k].load.c_str(),
                    runs[k].variant.c_str(), runs[k].repeat, i + 1, x.errorMs, x.verdict.c_str(),
                    x.runqUs.c_str(), x.stallUs.c_str());
      text += line;
    }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = Dirname(argv[0]);
  std::string wordrt = self + "/../../wordrt";
  std::string floorPath = self + "/rt_floor";
  std::string outDir = "rt-accuracy-results";
  std::string loadMode = "both", variantMode = "both";
  int trials = 300, repeats = 1;
  unsigned seed = 20240601;
  bool pollFloor = true;
  bool timing = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "rt_accuracy: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--wordrt") wordrt = next();
    else if (a == "--floor") floorPath = next();
    else if (a == "--trials") trials = std::max(1, std::atoi(next().c_str()));
    else if (a == "--load") loadMode = next();
    else if (a == "--variant") variantMode = next();
    else if (a == "--repeat") repeats = std::max(1, std::atoi(next().c_str()));
    else if (a == "--out") outDir = next();
    else if (a == "--seed") seed = unsigned(std::atol(next().c_str()));
    else if (a == "--no-poll-floor") pollFloor = false;
    else if (a == "--no-timing") timing = false;
    else {
      std::fprintf(stderr,
                   "usage: rt_accuracy [--wordrt PATH] [--floor PATH] [--trials N]\n"
                   "  [--load idle|loaded|both] [--variant nodots|defaults|both] [--repeat R]\n"
                   "  [--out DIR] [--seed S] [--no-poll-floor] [--no-timing]\n");
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::atexit([] { rtmeasure::KillLiveChildren(false); });
  wordrt = rtmeasure::Absolute(wordrt);
  floorPath = rtmeasure::Absolute(floorPath);
  rtmeasure::MakeDirs(outDir);

  std::vector<Program> programs = {{"wordrt", wordrt, {}, {}}, {"floor", floorPath, {}, {}}};
  if (pollFloor) programs.push_back({"floor-poll", floorPath, {"-poll"}, {}});
  if (timing) programs.push_back({kTimingLabel, wordrt, {"-timing", kTimingLog}, {}});

  std::vector<Variant> variants;
  if (variantMode == "nodots" || variantMode == "both") variants.push_back(rtmeasure::NoDotsVariant());
  if (variantMode == "defaults" || variantMode == "both") variants.push_back(rtmeasure::DefaultsVariant());
  std::vector<std::string> loads;
  if (loadMode == "idle" || loadMode == "both") loads.push_back("idle");
  if (loadMode == "loaded" || loadMode == "both") loads.push_back("loaded");
  if (variants.empty() || loads.empty()) {
    std::fprintf(stderr, "rt_accuracy: unknown --load or --variant\n");
    return 2;
  }
  int cores = int(sysconf(_SC_NPROCESSORS_ONLN));

  // The same words, answers and delays for every program.
  std::vector<rtmeasure::TrialPlan> plan = rtmeasure::MakePlan(trials, seed);

  std::printf("rt_accuracy: %d trials, %d cores, wordrt %s, floor %s, out %s\n", trials, cores,
              wordrt.c_str(), floorPath.c_str(), outDir.c_str());
  std::printf("errors in ms: recorded reaction time - (key write - onset); recorded times carry\n"
              "one decimal (rounding alone: uniform +-0.05 ms, sd 0.029), wordrt's also 53.6 us units.\n");
  std::fflush(stdout);
  std::vector<RunResult> runs;
  std::vector<std::vector<TimedTrial>> timedRuns;
  std::string table;
  for (int rep = 1; rep <= repeats; ++rep)
    for (auto& load : loads)
      for (auto& v : variants) {
        // The log of an earlier run would be refused.
        unlink((RunDir(outDir, load, v.name, rep, kTimingLabel) + "/" + kTimingLog).c_str());
        std::vector<pid_t> busy;
        if (load == "loaded") busy = rtmeasure::StartLoad(cores);
        RunResult r = rtmeasure::RunOnce(programs, v, plan, load, rep, outDir);
        rtmeasure::StopLoad(busy);
        std::string part = Report(r);
        if (timing) {
          timedRuns.push_back(TimedTrials(r, outDir));
          part += TimingReport(r, timedRuns.back());
        }
        std::fputs(part.c_str(), stdout);
        std::fflush(stdout);
        table += part;
        runs.push_back(r);
      }
  WriteFile(outDir + "/rt-accuracy.txt", table);
  WriteFile(outDir + "/rt-accuracy-trials.csv", Csv(runs));
  WriteFile(outDir + "/rt-accuracy.svg", Svg(runs));
  if (timing) WriteFile(outDir + "/rt-accuracy-timing.csv", TimingCsv(runs, timedRuns));
  std::printf("\nwritten: %s/rt-accuracy.txt, rt-accuracy.svg, rt-accuracy-trials.csv\n",
              outDir.c_str());
  return 0;
}
