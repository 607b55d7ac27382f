// One virtual subject at the keyboard of the real wordrt: wordrt started in
// a pseudo-terminal of 80 by 25 in the subject's folder, every fixation
// answered with a space, the stimulus awaited on the screen, the planned key
// typed after the planned reaction time, a C at the break screen. Every key
// typed and every onset seen is kept for the check afterwards.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/pilot/subjectmodel.h"
#include "kit/pilot/trialscreen.h"
#include "kit/wordrt/trialreader.h"

struct PtySession;

struct SubjectSetup {
  std::string id;                 // the subject identifier given to wordrt
  std::string folder;             // wordrt's working directory, stimulus file inside
  std::string wordrt;             // the program
  std::vector<std::string> args;  // wordrt's options, -subject and -input included
  std::string resultsFile;        // the results file's name in folder
  std::string timingLog;          // wordrt's timing log's name in folder ("": none kept)
  int number = 1;                 // 1-based: picks the subject's generator
  uint64_t seed = 0;              // the run's seed
};

struct TypedTrial {
  int number = 0;            // 1-based
  PlannedAnswer answer;      // what was typed and the correct flag it must give
  bool timed = false;        // onset seen on the screen: onsetNs and keyNs hold the interval
  int64_t onsetNs = 0, keyNs = 0;
  bool heldUp = false;       // the pilot itself was held up around a timestamp: interval not judged
  bool breakBefore = false;  // the break screen came before this trial's star
};

struct SubjectOutcome {
  std::vector<TypedTrial> trials;  // every trial answered, in order
  int exitStatus = -1;             // wordrt's, as ExitCode gives it
  std::string out, err;            // wordrt's standard output and error
  std::vector<std::string> problems;  // what went wrong while playing, one sentence each
  int64_t startNs = 0, endNs = 0;
  bool started = false;
};

struct SubjectProgress {
  std::atomic<int> trialsDone{0};
  std::atomic<bool> finished{false};
};

// Kills every wordrt a subject still runs; async-signal-safe, for the
// handler of an interrupted pilot.
void KillRunningSubjects();

// Plays the whole run. read is the file as the runner's reader reads it:
// its trials' codes plan the answers and their texts the screens, and an
// error it ends with is where wordrt is expected to stop; onScreen,
// when set, is called after screen changes (at most every 40 ms, and at
// every fixation and onset) to show the screen elsewhere.
SubjectOutcome PlaySubject(const SubjectSetup& setup, const KitReadResult& read,
                           const ScreenSettings& settings, const SubjectModel& model,
                           SubjectProgress& progress,
                           const std::function<void(const PtySession&)>& onScreen = nullptr);

// Plays the run of a program already started in pty that runs wordrt on it
// (a study's `session`, say, past its prompt), as PlaySubject does; seed and
// subjectNumber pick the subject's generator.
SubjectOutcome PlayStartedRun(PtySession& pty, uint64_t seed, int subjectNumber, const KitReadResult& read,
                              const ScreenSettings& settings, const SubjectModel& model, SubjectProgress& progress,
                              const std::function<void(const PtySession&)>& onScreen = nullptr);
