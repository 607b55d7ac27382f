/*
 * Judges a virtual subject's run by holding three accounts against each other: what the pilot
 * typed and timed, what the runner's reader found in the stimulus file, and what wordrt wrote to
 * its results file. CheckSubject collects findings and goes on after most faults, so that one run
 * reports as much as possible; it leaves early only when the run never started or the results
 * cannot be read. Timing differences are gathered apart from the findings, without the trials the
 * machine disturbed. TimingSummary condenses such differences into one line, and PilotVerdict
 * words the outcome over all subjects from counts its caller supplies.
 */
#include "kit/pilot/check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "kit/tables/timinglog.h"
#include "kit/base/file.h"
#include "kit/wordrt/numbergrammar.h"

namespace {

// The column is always 1, since the checks know only the line.
std::string Finding(const std::string& file, int line, const std::string& text, const std::string& code) {
  return file + ":" + std::to_string(line) + ":1: error: " + text + " [" + code + "]";
}

// The 1-based line holding byte offset of bytes.
int LineOf(const std::string& bytes, int64_t offset) {
  size_t end = std::min(bytes.size(), static_cast<size_t>(std::max<int64_t>(offset, 0)));
  return 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + static_cast<long>(end), '\n'));
}

// Reaction-time text: blanks, then an optional "-", digits, ".", one digit.
bool ParseReactionTime(const std::string& text, double& ms) {
  size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return false;
  char* end = nullptr;
  ms = std::strtod(text.c_str() + i, &end);
  // strtod alone would also take "512", "5e2" or "nan". The number must therefore reach the end of
  // the text and have its point second to last: in "512.3" the point is at 3 and the size is 5. ms
  // may be changed even when the result is false.
  size_t point = text.find('.', i);
  return end == text.c_str() + text.size() && point != std::string::npos && point + 2 == text.size();
}

// Works on its own copy and cuts only the end; leading blanks stay.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The sign is always written, so 0.25 becomes "+0.25".
std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.2f", ms);
  return text;
}

}  // namespace

std::string TimingSummary(const std::vector<TimingDifference>& timing) {
  // Must leave here when empty: d.size() - 1 below would wrap round.
  if (timing.empty()) return "no trial timed";
  std::vector<double> d;
  for (const TimingDifference& t : timing) d.push_back(t.differenceMs());
  std::sort(d.begin(), d.end());
  // Interpolates between neighbours in the sorted values: with four of them the median is at 1.5,
  // half of d[1] and half of d[2]. The last value has no right neighbour and is returned as it is.
  auto quantile = [&](double q) {
    double pos = q * double(d.size() - 1);
    size_t i = size_t(pos);
    double f = pos - double(i);
    return i + 1 < d.size() ? d[i] * (1 - f) + d[i + 1] * f : d[i];
  };
  // Largest by size but kept with its sign: of -3 and +2 it is -3. The quantiles, in contrast,
  // rank the signed values.
  double worst = 0;
  for (double x : d) {
    if (std::fabs(x) > std::fabs(worst)) worst = x;
  }
  return "n " + std::to_string(d.size()) + ", median " + Ms(quantile(0.5)) + " ms, p99 " + Ms(quantile(0.99)) +
         " ms, max " + Ms(worst) + " ms";
}

// A toleranceMs of 0 or less collects the timing without judging it. breakBefore is a trial
// number; a number that no trial has means that no break is expected.
SubjectCheck CheckSubject(const SubjectSetup& setup, const std::string& stimulusName,
                          const KitReadResult& read, const SubjectOutcome& outcome, double toleranceMs,
                          int breakBefore) {
  SubjectCheck check;
  const std::string resultsPath = setup.folder + "/" + setup.resultsFile;
  const std::string stimulusPath = setup.folder + "/" + stimulusName;

  // Reported before the test for a start, so a run that never began still says why.
  for (const std::string& problem : outcome.problems) {
    check.findings.push_back(Finding(stimulusPath, 1, problem, "pilot-run"));
  }
  if (!outcome.started) return check;

  // wordrt's own end: status 0 after every trial the reader found.
  if (outcome.exitStatus != 0) {
    std::string text = "wordrt ended with status " + std::to_string(outcome.exitStatus);
    if (!Trim(outcome.out).empty()) text += ": " + Trim(outcome.out);
    std::string reason = Trim(outcome.err);
    // Keeps only the last line of standard error. Trim has already removed the final line break,
    // which would otherwise leave this empty.
    reason = reason.substr(reason.find_last_of('\n') == std::string::npos ? 0 : reason.find_last_of('\n') + 1);
    if (!reason.empty()) text += " (" + reason + ")";
    int line = 1;
    if (read.errorNumber != 0 && read.errorNumber == outcome.exitStatus) {
      std::string bytes, unread;
      ReadWholeFile(stimulusPath, bytes, unread);
      line = LineOf(bytes, read.errorOffset);
      text += "; trial " + std::to_string(read.errorTrial) + " of the file holds the fault";
    }
    check.findings.push_back(Finding(stimulusPath, line, text, "wordrt-status"));
  } else if (outcome.trials.size() != read.trials.size()) {
    // Reached only after status 0: a run that failed may well have stopped short, and its status
    // is already reported.
    check.findings.push_back(Finding(stimulusPath, 1,
                                     "wordrt ran " + std::to_string(outcome.trials.size()) +
                                         " trials, the runner's reader finds " + std::to_string(read.trials.size()),
                                     "pilot-trials"));
  }

  // The break screen: before its trial, and nowhere else.
  for (const TypedTrial& t : outcome.trials) {
    // Only trials that ran are looked at, so a run that ended before trial breakBefore gives no
    // finding about a missing break.
    if (t.breakBefore && t.number != breakBefore) {
      check.findings.push_back(Finding(stimulusPath, 1, "the break screen came before trial " +
                                                            std::to_string(t.number), "pilot-break"));
    }
    if (!t.breakBefore && t.number == breakBefore) {
      check.findings.push_back(Finding(stimulusPath, 1, "no break screen before trial " +
                                                            std::to_string(t.number), "pilot-break"));
    }
  }

  std::string bytes, reason;
  if (!ReadWholeFile(resultsPath, bytes, reason)) {
    check.findings.push_back(Finding(resultsPath, 1, "no results file", "pilot-results"));
    return check;
  }
  std::string open;
  std::vector<std::string> lines = SplitCrLf(bytes, &open);
  if (!open.empty()) {
    check.findings.push_back(Finding(resultsPath, int(lines.size()) + 1, "the last line has no CR LF", "pilot-record"));
  }
  check.records = int(lines.size() / 7);
  if (lines.size() % 7 != 0) {
    check.findings.push_back(Finding(resultsPath, check.records * 7 + 1,
                                     "an incomplete record of " + std::to_string(lines.size() % 7) + " lines",
                                     "pilot-record"));
  }
  if (check.records != int(outcome.trials.size())) {
    check.findings.push_back(Finding(resultsPath, 1,
                                     std::to_string(check.records) + " records for " +
                                         std::to_string(outcome.trials.size()) + " trials answered",
                                     "pilot-records"));
  }

  // wordrt's own account of each trial's window: a trial the machine held
  // up (wordrt waited for a CPU, or the system's tasks stalled) says nothing
  // about wordrt.
  TimingLog timingLog;
  // Stays false when no log is named or it cannot be read; no trial is then set aside as
  // machine-busy, and the timing is judged all the same.
  bool haveTimingLog = false;
  if (!setup.timingLog.empty()) {
    int errorLine = 0;
    std::string error;
    haveTimingLog = ReadTimingLog(setup.folder + "/" + setup.timingLog, timingLog, errorLine, error);
    if (!haveTimingLog) {
      check.findings.push_back(Finding(setup.folder + "/" + setup.timingLog, errorLine > 0 ? errorLine : 1,
                                       "wordrt's timing log cannot be read: " + error, "pilot-timing-log"));
    }
  }

  // The smaller count keeps both indexes in range. Records and trials are paired by position, so
  // one missing record shifts all later pairs and shows up as wrong trial numbers.
  int count = std::min(check.records, int(outcome.trials.size()));
  for (int k = 0; k < count; ++k) {
    const TypedTrial& typed = outcome.trials[size_t(k)];
    // Points at the record's first line, so r[0] to r[6] are its fields; lines must not change
    // while r is in use.
    const std::string* r = &lines[size_t(k) * 7];
    int first = k * 7 + 1;
    const std::string label = "trial " + std::to_string(typed.number) + ": ";
    // Reports a mismatch and goes on, so one record can give several findings.
    auto expect = [&](int field, const std::string& want, const std::string& what) {
      if (r[field] != want) {
        check.findings.push_back(Finding(resultsPath, first + field,
                                         label + what + " reads '" + r[field] + "', expected '" + want + "'",
                                         "pilot-record"));
      }
    };
    expect(0, std::to_string(typed.number), "trial number");
    std::string key(1, typed.answer.key);
    expect(2, typed.answer.correct ? "1" : "0", "correct flag for key '" + key + "'");
    // The reader may have found fewer trials than ran; the codes of the surplus ones have nothing
    // to be compared with.
    if (size_t(k) < read.trials.size()) {
      const KitTrial& t = read.trials[size_t(k)];
      expect(3, WordrtIntegerText(t.answerCode), "answer code");
      expect(4, WordrtIntegerText(t.conditionCode), "condition code");
      expect(5, WordrtIntegerText(t.tagCode), "tag code");
    }
    expect(6, " ", "the closing line");
    double recorded = 0;
    if (!ParseReactionTime(r[1], recorded)) {
      check.findings.push_back(Finding(resultsPath, first + 1, label + "reaction time '" + r[1] + "' is not a time",
                                       "pilot-record"));
      // Without a readable time there is nothing to compare, so the trial enters none of the
      // timing counts.
      continue;
    }
    if (!typed.timed) continue;
    // Tested before the timing log, so a disturbed trial is counted either as held up or as
    // machine-busy, never as both.
    if (typed.heldUp) {
      ++check.heldUp;
      continue;
    }
    if (haveTimingLog) {
      // A trial without a row in the log is judged like any other.
      auto row = timingLog.rows.find(typed.number);
      if (row != timingLog.rows.end() && IsContendedVerdict(row->second.verdict)) {
        ++check.machineBusy;
        continue;
      }
    }
    // Nanoseconds to milliseconds: 512,300,000 ns from onset to key is 512.3 ms.
    TimingDifference d{typed.number, recorded, double(typed.keyNs - typed.onsetNs) / 1e6};
    check.timing.push_back(d);
    // The sign does not matter, and a difference of exactly the tolerance still passes.
    if (toleranceMs > 0 && std::fabs(d.differenceMs()) > toleranceMs) {
      check.beyond.push_back(d);
      char text[160];
      std::snprintf(text, sizeof text, "reaction time %.1f ms, the pilot timed %.2f ms: %s ms apart", recorded,
                    d.timedMs, Ms(d.differenceMs()).c_str());
      check.findings.push_back(Finding(resultsPath, first + 1, label + text, "pilot-timing"));
    }
  }
  return check;
}

// Findings outrank everything else: with failed above 0 the timing is not mentioned.
std::string PilotVerdict(int failed, int subjects, bool timingJudged, size_t judged, int unjudged,
                         const std::string& markPath) {
  if (failed > 0) {
    return std::to_string(failed) + " of " + std::to_string(subjects) + " subject" + (subjects == 1 ? "" : "s") +
           " with findings";
  }
  // A negative unjudged counts as 0; cast as it is, it would become a huge number.
  const size_t timed = judged + static_cast<size_t>(std::max(unjudged, 0));
  // Holds when fewer than half of the timed trials were judged: 4 judged and 6 not gives 8 < 10,
  // so the timing is called not judged; 5 and 5 gives 10 < 10, which is false, and the plain
  // sentence follows.
  if (timingJudged && unjudged > 0 && judged * 2 < timed) {
    return "all holds: every trial recorded as typed; the timing was not judged: the machine was busy, only " +
           std::to_string(judged) + " of " + std::to_string(timed) +
           " timed trials could be judged (run the pilot again on a quiet machine); marked simulated in " + markPath;
  }
  return "all holds: every trial recorded as typed; marked simulated in " + markPath;
}
