// The pieces a session chains: the study file's findings printed, the
// subject's files made by `lists` and checked by `check`, wordrt's command
// line, and the study table refreshed by `results`. The kit's own commands
// run as child processes of the kit (as git runs its own), so a session does
// exactly what the same commands typed by hand would do.
#pragma once
#include <string>
#include <vector>

#include "kit/study/study.h"

// Loads the study and prints its findings as FILE:LINE:COL: error: ... [code].
bool LoadStudyOrReport(const std::string& studyPath, Study& study);

struct SubjectFiles {
  std::string stimulusFile;  // absolute
  std::string manifest;      // absolute
  std::string list;          // the subject's list, from the manifest
  std::string seed;          // the seed the order was made from
  int trials = 0;
};

// Makes (or, when it exists already, makes again and compares) the subject's
// stimulus file and manifest with `lists`, then runs `check` on it with the
// run's mode options. Prints what failed and returns false on any error.
bool MakeSubjectFiles(const Study& study, const std::string& subject, SubjectFiles& files);

// wordrt's command line for the subject: the study's options, then -name,
// -subject and -input (relative to the results folder, since wordrt keeps
// at most 79 characters of a file name). Empty, with the reason printed,
// when the path is too long.
std::vector<std::string> WordrtCommand(const Study& study, const std::string& subject, const std::string& stimulusFile);

// `results` over all the study's results files, into the analysis folder
// (study.csv); prints what failed, never stops the session.
void RefreshStudyTable(const Study& study);

// Every results file of the study that exists, in the subjects' order.
std::vector<std::string> StudyResultsFiles(const Study& study);
