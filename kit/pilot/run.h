// A pilot run: virtual subjects made from the lab's words, the stimulus file
// as wordrt with the options reads it, the pilot's folder with one folder per
// subject (the stimulus file and the SIMULATED mark in each), every subject
// played through the real wordrt some at a time, and the check from outside
// of what wordrt recorded, with what each subject typed written beside it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/pilot/check.h"
#include "kit/pilot/subject.h"
#include "kit/pilot/subjectmodel.h"
#include "kit/wordrt/runsettings.h"
#include "kit/wordrt/trialreader.h"

struct PtySession;

// What the lab asked for, as given on the command line.
struct PilotRequest {
  std::string wordrt;  // "": the one beside the kit, else on PATH
  std::string rt = "500,50,150";
  double accuracy = 0.95;
  std::vector<std::string> effects;  // CONDITION=SHIFT each
  double unrecognised = 0;
  int subjects = 1;
  int jobs = 1;
  std::optional<uint64_t> seed;  // none: drawn at random
  std::string fixationPause = "400,900";
  double breakPauseMs = 1500;
  double toleranceMs = 2;
  std::string out = ".";
  std::vector<std::string> wordrtArgs;  // wordrt's own options
  std::string kitVersion;               // written into the SIMULATED marks
};

// One subject's part: how it is run, how far it got, what it typed.
struct PilotSubject {
  SubjectSetup setup;
  SubjectProgress progress;
  SubjectOutcome outcome;
};

// One subject as the check found it.
struct PilotSubjectReport {
  const PilotSubject* subject = nullptr;
  SubjectCheck check;
  bool keysWritten = true;  // false: its keys table could not be written (KeysTableName)
};

// How many timed trials the check could judge, and how many it left
// unjudged because the machine or the pilot itself was held up.
struct JudgedCounts {
  size_t judged = 0;
  int unjudged = 0;
};

class Pilot {
 public:
  explicit Pilot(PilotRequest request);

  // The subjects' model, the wordrt, the stimulus file, the seed, and the
  // folders made: "" when the pilot is ready to play, else why not (the
  // lab's words refused, or a folder or file that could not be made).
  std::string Prepare();

  // Every subject through wordrt, some at a time. progress is called from
  // this thread every 200 ms with the trials done of all, and once more at
  // the end (final); watcher, when set, gets the first subject's screen.
  // Returns the seconds it took.
  double Play(const std::function<void(int done, int total, bool final)>& progress,
              const std::function<void(const PtySession&)>& watcher);

  // The check, subject by subject; counts gets the trials judged and not.
  std::vector<PilotSubjectReport> Check(JudgedCounts& counts);

  const PilotRequest& Request() const { return request_; }
  const std::string& Folder() const { return folder_; }
  uint64_t Seed() const { return seed_; }
  const KitReadResult& Read() const { return read_; }

 private:
  std::string MakeSubjectFolders();

  PilotRequest request_;
  SubjectModel model_;
  std::string wordrt_;  // absolute
  bool subjectGiven_ = false;
  std::string input_;
  std::string stimulusName_;  // its name in each subject's folder
  KitReadResult read_;
  ScreenSettings screen_;
  uint64_t seed_ = 0;
  std::string folder_;  // the pilot's folder
  std::vector<std::unique_ptr<PilotSubject>> subjects_;
};
