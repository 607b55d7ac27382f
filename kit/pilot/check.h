// The run checked from outside, once a virtual subject has finished: one
// record per trial answered, every record as typed and as in the stimulus
// file, each reaction time against the interval the pilot timed itself, and
// wordrt's own end.
#pragma once
#include <string>
#include <vector>

#include "kit/pilot/subject.h"
#include "kit/wordrt/trialreader.h"

struct TimingDifference {
  int trial = 0;
  double recordedMs = 0, timedMs = 0;
  double differenceMs() const { return recordedMs - timedMs; }
};

struct SubjectCheck {
  std::vector<std::string> findings;  // FILE:LINE:COL: error: text [code], one each
  int records = 0;                     // complete records in the results file
  std::vector<TimingDifference> timing;   // every timed trial with a record
  std::vector<TimingDifference> beyond;   // those beyond the tolerance
  int heldUp = 0;                         // timed trials not judged: the pilot itself was held up
  int machineBusy = 0;                    // timed trials not judged: wordrt's timing log says the machine held it up
  bool ok() const { return findings.empty(); }
};

// Checks one subject's folder. stimulusName is the stimulus file's name in
// the folder (for wordrt's own failures, placed where the reader stopped);
// read is the file as the runner's reader read it; toleranceMs bounds the
// reaction time's difference from the pilot's interval (0: not judged). A
// trial that wordrt's timing log (setup.timingLog) marks contended or delayed
// was held up by the machine, not by wordrt: it is counted, not judged.
// breakBefore is the trial the break screen must come before (0: none).
SubjectCheck CheckSubject(const SubjectSetup& setup, const std::string& stimulusName,
                          const KitReadResult& read, const SubjectOutcome& outcome, double toleranceMs,
                          int breakBefore);

// The statistic line of the differences: n, median, p99 and max (of the
// absolute differences' signed values), in ms.
std::string TimingSummary(const std::vector<TimingDifference>& timing);

// The pilot's last line. No subject with findings: "all holds", and where
// the timing was asked to be judged (timingJudged) but fewer than half the
// timed trials could be (the machine or the pilot held up in the others),
// that the timing was not judged. Else how many subjects have findings.
std::string PilotVerdict(int failed, int subjects, bool timingJudged, size_t judged, int unjudged,
                         const std::string& markPath);
