#include "kit/selftest/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using rtmeasure::ProgramResult;
using rtmeasure::Summarise;
using rtmeasure::Summary;

// A delay beyond this from a program's own median counts as the machine's.
constexpr double kDelayedMs = 0.5;
// wordrt's own share is small up to these beyond the floor's error.
constexpr double kSmallMedianShareMs = 0.1;
constexpr double kSmallP99ShareMs = 0.5;
// The machine is quiet when it held a program up in at most this share of
// the trials judged.
constexpr double kQuietSharePercent = 1.0;
// A verdict needs at least this many trials timed undisturbed, and at least
// half of them.
constexpr size_t kFewestJudged = 20;

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.3f ms", ms);
  return text;
}

// Trials of p in which the program was held up: its error or its waits more
// than kDelayedMs beyond its own median, among the trials the test itself
// timed undisturbed.
std::vector<bool> Delayed(const ProgramResult& p) {
  std::vector<bool> delayed(p.error.size(), false);
  if (p.error.empty()) return delayed;
  double errorMedian = Summarise(p.error).median;
  double waitMedian = Summarise(p.excess).median;
  for (size_t i = 0; i < p.error.size(); ++i) {
    bool clean = p.blindMs[i] <= rtmeasure::kDisturbedMs;
    delayed[i] = clean && (p.error[i] - errorMedian > kDelayedMs || p.excess[i] - waitMedian > kDelayedMs);
  }
  return delayed;
}

// Each paragraph (one per line) wrapped at 78 columns.
std::string Wrapped(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line;
    size_t word = at;
    while (word < end) {
      size_t blank = text.find(' ', word);
      if (blank == std::string::npos || blank > end) blank = end;
      std::string w = text.substr(word, blank - word);
      if (!line.empty() && line.size() + 1 + w.size() > 78) {
        out += line + "\n";
        line = "  " + w;
      } else {
        line += (line.empty() ? "" : " ") + w;
      }
      word = blank + 1;
    }
    out += line + "\n";
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string SelftestReport(const rtmeasure::RunResult& run, int trials) {
  const ProgramResult* w = nullptr;
  const ProgramResult* f = nullptr;
  std::string text;
  for (const ProgramResult& p : run.programs) {
    if (!p.failure.empty()) text += p.label + " could not be measured: " + p.failure + "\n";
    if (p.label == "wordrt" && p.failure.empty()) w = &p;
    if (p.label == "floor" && p.failure.empty()) f = &p;
  }
  if (w == nullptr || f == nullptr) return Wrapped(text + "verdict: no verdict, the test did not run through.\n");

  // Both programs compared on the same trials: those the test timed
  // undisturbed for both. The trials the machine delayed are counted over the
  // same base.
  std::vector<bool> wd = Delayed(*w), fd = Delayed(*f);
  std::vector<double> wordrtError, floorError;  // wordrt's less what the 18.645 units per ms make of the interval
  size_t wordrtDelayed = 0, floorDelayed = 0, either = 0, judged = 0;
  const size_t paired = std::min(wd.size(), fd.size());
  for (size_t i = 0; i < paired; ++i) {
    bool clean = w->blindMs[i] <= rtmeasure::kDisturbedMs && f->blindMs[i] <= rtmeasure::kDisturbedMs;
    if (!clean) continue;
    ++judged;
    wordrtDelayed += wd[i] ? 1 : 0;
    floorDelayed += fd[i] ? 1 : 0;
    either += (wd[i] || fd[i]) ? 1 : 0;
    wordrtError.push_back(w->error[i] - w->rateShare[i]);
    floorError.push_back(f->error[i]);
  }
  Summary ws = Summarise(wordrtError);
  Summary fs = Summarise(floorError);
  double medianShare = ws.median - fs.median;
  double p99Share = ws.p99 - fs.p99;
  size_t harnessAway = paired - judged;
  double eitherShare = judged > 0 ? 100.0 * double(either) / double(judged) : 0;
  const size_t fewestJudged = std::max<size_t>(kFewestJudged, (paired + 1) / 2);

  char line[512];
  text += "What was measured: " + std::to_string(trials) +
          " trials of wordrt and of a minimal reference program (the floor), each in a pseudo-terminal of 80 by "
          "25 on this machine, taking turns. For every trial the test wrote the key into the terminal a known "
          "time after the word had arrived there, and compared the reaction time each program recorded with "
          "that interval. The floor times the key the plainest way, so its error is what the terminal and the "
          "machine cost; what wordrt adds beyond it is wordrt's own share.\n";
  std::snprintf(line, sizeof line,
                "error (recorded - true), median and p99: wordrt %s and %s, floor %s and %s\n", Ms(ws.median).c_str(),
                Ms(ws.p99).c_str(), Ms(fs.median).c_str(), Ms(fs.p99).c_str());
  text += line;
  std::snprintf(line, sizeof line, "wordrt's own share of the error: median %s, p99 %s over the floor's\n",
                Ms(medianShare).c_str(), Ms(p99Share).c_str());
  text += line;
  std::snprintf(line, sizeof line,
                "the machine delayed a program by more than %.1f ms: wordrt in %zu, the floor in %zu, either in %zu "
                "of %zu trials (%.1f%%); %zu more trials left out, the test itself was held up in them\n",
                kDelayedMs, wordrtDelayed, floorDelayed, either, judged, eitherShare, harnessAway);
  text += line;

  // A share below the floor's is noise the test cannot separate, never a
  // delay of wordrt's; and wordrt is blamed only where the machine was quiet
  // enough for its own share to show.
  bool ownShareSmall = medianShare <= kSmallMedianShareMs && p99Share <= kSmallP99ShareMs;
  bool machineQuiet = eitherShare <= kQuietSharePercent;
  bool enoughJudged = judged >= fewestJudged;
  if (!enoughJudged) {
    std::snprintf(line, sizeof line,
                  "verdict: cannot judge. The test itself was held up so often that it timed only %zu of %zu trials "
                  "undisturbed (at least %zu are needed); run it again when the machine is quieter.\n",
                  judged, paired, fewestJudged);
    text += line;
  } else if (ownShareSmall && machineQuiet) {
    text += "verdict: good. wordrt adds no measurable delay of its own here, and the machine rarely held "
            "either program up.\n";
  } else if (ownShareSmall) {
    text += "verdict: wordrt itself is fine here, but the machine held the programs up too often.\n";
  } else if (!machineQuiet) {
    std::snprintf(line, sizeof line,
                  "verdict: cannot tell wordrt's own share from the machine's delays: the machine held a program "
                  "up in %.1f%% of the %zu trials judged.\n",
                  eitherShare, judged);
    text += line;
  } else {
    text += "verdict: wordrt's own share of the error is larger than expected on this machine.\n";
  }
  if (!machineQuiet || !ownShareSmall || !enoughJudged) {
    text += "advice: close other programs (browsers, updates, backups, indexers) while subjects are tested; "
            "switch power saving off (the CPU governor to \"performance\", e.g. `cpupower frequency-set -g "
            "performance`, and no battery saver); run the self-test again to see the effect.\n";
  }
  text += "What it cannot see: the keyboard (its scanning and its USB polling add their own delay before a key "
          "reaches the computer), the terminal emulator that draws the screen, and the display (its refresh and "
          "response time). The test measures from the terminal's input to the recorded time and from the "
          "program's output to the terminal; a photodiode and a key-press robot are needed for the rest.\n";
  return Wrapped(text);
}
