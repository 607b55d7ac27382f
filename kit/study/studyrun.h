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
// Once loaded, the temporary files a killed call of this host left in the
// study's folder, its run logs' and its analysis folder are removed.
bool LoadStudyOrReport(const std::string& studyPath, Study& study);
// Prints one finding of the study file so.
void ReportStudyFinding(const Study& study, const StudyFinding& finding);

struct SubjectFiles {
  std::string stimulusFile;  // absolute
  std::string manifest;      // absolute
  std::string summary;       // the lists' summary beside them, absolute
  std::string list;          // the subject's list, from the manifest
  std::string seed;          // the seed the order was made from
  int trials = 0;
};

// Makes the subject's stimulus file, manifest and lists summary with `lists`
// in folder (a scratch folder: nothing of the study's is made before its
// inputs pass), then runs `check` on the stimulus file with the run's mode
// options. Prints what failed and returns false on any error.
bool MakeSubjectFiles(const Study& study, const std::string& subject, const std::string& folder,
                      SubjectFiles& files);

// wordrt's command line for a session of the subject that begins with the
// list's trial firstTrial: the study's options with {subject} and {session}
// put in, -pause moved to where it falls in the trials that remain (dropped
// when it falls before them), -timing when the study asks for timing logs,
// then -name, -subject and -input (relative to the session's results folder,
// since wordrt keeps at most 79 characters of a file name). Empty, with the
// reason printed, when the path is too long.
std::vector<std::string> WordrtCommand(const Study& study, const std::string& subject, int session, int firstTrial,
                                       const std::string& stimulusFile);

// `results` over the study's results files that count, into the analysis
// folder (NAME-trials.csv); prints what failed. 0 when the table was written
// whole, else non-zero. A session that counts on two stations (SessionConflicts)
// leaves the table as it was, the conflict and the void that settles it told.
// Messages begin with `wordrt-kit COMMAND:`, the command that asked. results'
// note of a run that ended early is shown only for news (the results file of
// the session that asks, absolute); an early end a later session resumed is
// not said again at every table.
int RefreshStudyTable(const Study& study, const std::string& command, const std::string& news = "");

// The results files of the study that count (by the run log, and those of
// subjects it does not know), in the subjects' order.
std::vector<std::string> StudyResultsFiles(const Study& study);

// The expected length of a run, in words: every trial's waits before onset,
// and about a second and a half for the subject's two keys (space bar and
// answer).
std::string ExpectedDuration(int trials, int waitsToOnsetMs);
