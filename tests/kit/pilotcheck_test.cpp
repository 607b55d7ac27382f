// The pilot's judgement of each trial's reaction time against the interval it
// timed itself: in both directions beyond the tolerance a finding, within it
// none, and a trial that the pilot itself or, by wordrt's timing log, the
// machine held up not judged at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/pilot/check.h"
#include "kit/pilot/trialscreen.h"
#include "trialfiles/timinglog.h"
#include "unit/scratchfolder.h"

namespace {

struct Trial {
  double recordedMs;  // what the results file holds
  double timedMs;     // what the pilot timed
  bool heldUp;        // the pilot itself was held up
  const char* verdict;  // wordrt's timing log's
};

// One subject's folder: the results file and the timing log of the trials,
// each answered right with 'l'.
SubjectCheck Check(const std::string& folder, const std::vector<Trial>& trials, double toleranceMs,
                   bool withLog = true) {
  SubjectSetup setup;
  setup.folder = folder;
  setup.resultsFile = "pilotdat.s01";
  setup.timingLog = withLog ? "pilot-timing.csv" : "";
  KitReadResult read;
  read.opened = true;
  SubjectOutcome outcome;
  outcome.started = true;
  outcome.exitStatus = 0;
  std::string results;
  std::string log = "# wordrt timing log version=1 results=pilotdat.s01\r\n" + std::string(TimingColumns()) + "\r\n";
  const std::string columns = TimingColumns();
  const long commas = std::count(columns.begin(), columns.end(), ',');
  for (size_t i = 0; i < trials.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    KitTrial t;
    t.number = number;
    t.answerCode = 1;
    t.conditionCode = 4;
    t.tagCode = 101;
    read.trials.push_back(t);
    TypedTrial typed;
    typed.number = number;
    typed.answer.key = 'l';
    typed.answer.correct = true;
    typed.timed = true;
    typed.onsetNs = 1000000000;
    typed.keyNs = typed.onsetNs + static_cast<int64_t>(trials[i].timedMs * 1e6);
    typed.heldUp = trials[i].heldUp;
    outcome.trials.push_back(typed);
    char rt[16];
    std::snprintf(rt, sizeof rt, "%6.1f", trials[i].recordedMs);
    results += std::to_string(number) + "\r\n" + rt + "\r\n1\r\n1\r\n4\r\n101\r\n \r\n";
    // trial, rt_ms and verdict filled, every other column empty.
    std::string line = std::to_string(number) + "," + (rt + std::string(rt).find_first_not_of(' '));
    size_t at = columns.find(',', columns.find(',') + 1);
    for (long c = 2; c <= commas; ++c) {
      const size_t next = columns.find(',', at + 1);
      const std::string name = columns.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
      line += "," + (name == "verdict" ? trials[i].verdict : std::string());
      at = next;
    }
    log += line + "\r\n";
  }
  std::ofstream(folder + "/pilotdat.s01", std::ios::binary) << results;
  std::ofstream(folder + "/pilot-timing.csv", std::ios::binary) << log;
  std::ofstream(folder + "/infile.dat", std::ios::binary) << "";
  return CheckSubject(setup, "infile.dat", read, outcome, toleranceMs, 0);
}

TEST(PilotCheck, JudgesOnlyWhatWordrtTimedOnAnUndisturbedMachine) {
  const std::string folder = MakeScratchFolder("pilotcheck");
  ASSERT_NE(folder, "");
  const std::vector<Trial> trials = {
      {500.0, 499.9, false, "ok"},        // within 2 ms
      {502.0, 500.0, false, "ok"},        // exactly at the tolerance: still within
      {572.0, 500.0, false, "ok"},        // +72 ms: wordrt's
      {430.0, 500.0, false, "ok"},        // -70 ms: wordrt's, the other way
      {570.0, 500.0, false, "contended"}, // the machine's
      {570.0, 500.0, false, "delayed"},   // the machine's: wordrt waited for a CPU
      {570.0, 500.0, true, "ok"},         // the pilot's own delay
  };
  SubjectCheck check = Check(folder, trials, 2.0);
  EXPECT_EQ(check.records, 7);
  EXPECT_EQ(check.timing.size(), 4u);
  ASSERT_EQ(check.beyond.size(), 2u);
  EXPECT_EQ(check.beyond[0].trial, 3);
  EXPECT_EQ(check.beyond[1].trial, 4);
  EXPECT_EQ(check.machineBusy, 2);
  EXPECT_EQ(check.heldUp, 1);
  EXPECT_EQ(check.findings.size(), 2u);
  for (const std::string& f : check.findings) EXPECT_NE(f.find("[pilot-timing]"), std::string::npos) << f;

  // Without wordrt's log the machine's trials are judged, and flagged.
  check = Check(folder, trials, 2.0, false);
  EXPECT_EQ(check.beyond.size(), 4u);
  EXPECT_EQ(check.machineBusy, 0);
  std::filesystem::remove_all(folder);
}

// "all holds" says the timing was not judged unless at least half the timed
// trials were; findings outweigh it.
TEST(PilotCheck, TheVerdictSaysTheTimingWasNotJudgedBelowHalf) {
  struct Case {
    int failed;
    bool timingJudged;
    size_t judged;
    int unjudged;
    const char* verdict;
  };
  const std::string notJudged = "all holds: every trial recorded as typed; the timing was not judged";
  const std::string holds = "all holds: every trial recorded as typed; marked simulated in p/SIMULATED";
  const Case cases[] = {
      {0, true, 80, 0, holds.c_str()},
      {0, true, 40, 40, holds.c_str()},  // half judged: judged
      {0, true, 39, 41, "all holds: every trial recorded as typed; the timing was not judged: the machine was "
                        "busy, only 39 of 80 timed trials could be judged"},
      {0, true, 1, 79, "only 1 of 80 timed trials"},
      {0, true, 0, 80, "only 0 of 80 timed trials"},
      {0, false, 1, 79, holds.c_str()},  // timing not asked for (--rt-tolerance 0)
      {2, true, 1, 79, "2 of 4 subjects with findings"},
  };
  for (const Case& c : cases) {
    const std::string verdict = PilotVerdict(c.failed, 4, c.timingJudged, c.judged, c.unjudged, "p/SIMULATED");
    EXPECT_NE(verdict.find(c.verdict), std::string::npos) << c.judged << " of " << c.judged + c.unjudged << ": " << verdict;
    if (c.verdict == holds.c_str()) {
      EXPECT_EQ(verdict, holds);
    }
    if (std::string(c.verdict).find("only") != std::string::npos) {
      EXPECT_EQ(verdict.rfind(notJudged, 0), 0u) << verdict;
    }
  }
}

// The pilot's model of a primed pair's screens: the masks cover every column
// the prime was written in (trailing blanks past its display length too)
// and the target's.
TEST(PilotScreens, TheMasksCoverTheWholeWrittenPrimeAndTheTarget) {
  ScreenSettings settings;
  settings.pairsMode = true;
  settings.primeMs = 50;
  settings.maskMs = 500;
  settings.backwardMaskMs = 30;
  struct Case {
    const char* prime;
    int displayLength;
    const char* target;
    int column;
    size_t width;
  } const cases[] = {
      {"doctor", 6, "nurse", 37, 6},
      {"doctor  ", 6, "nurse", 37, 8},   // written two columns past its length
      {"cat", 3, "elephant", 36, 8},     // the target the wider
  };
  for (const Case& c : cases) {
    KitTrial trial;
    trial.stimulus = c.prime;
    trial.displayLength = static_cast<int16_t>(c.displayLength);
    trial.secondWord = c.target;
    const std::vector<ScreenState> states = OnsetStates(trial, settings);
    int masks = 0;
    for (const ScreenState& state : states) {
      if (state.size() != 1 || state[0].text.find('#') == std::string::npos) continue;
      ++masks;
      EXPECT_EQ(state[0].column, c.column) << c.prime;
      EXPECT_EQ(state[0].text, std::string(c.width, '#')) << c.prime;
    }
    EXPECT_EQ(masks, 2) << c.prime;
  }
}

}  // namespace
