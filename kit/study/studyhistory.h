// Each subject's sessions as the run log tells them: which count, which were
// voided, where their results files are, and how far through the list the
// counting ones have come. status, session and void all read it from here.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "kit/study/runlog.h"
#include "kit/study/study.h"

struct SessionRecord {
  RunLogEntry line;         // the session's line
  std::string station;      // the station that ran it (its host in a log older than the station column)
  bool voided = false;
  std::string voidReason;
  std::string voidStation;  // the station whose void line took it back (or names it, when pending)
  // Another station's void line names it, but its results file is still
  // where the session left it: that void counts only once its files have
  // moved (the voiding station's commit moves them with the line). Until
  // then the session counts.
  bool voidPending = false;
  std::string resultsPath;  // absolute; where the session's results file is (or was)
  int records = -1;         // complete records there now; -1 when there is no file
  std::string unreadable;   // why the file there is not read: a path out of the study, a link, not a
                            // regular file, too large ("" when it is read, or simply missing)
};

struct SubjectHistory {
  std::vector<SessionRecord> sessions;  // in the log's order, voided ones too
  int lastSession = 0;                  // the highest session number used (voided ones too)

  // The sessions that count and made a results file (in the log's order).
  std::vector<const SessionRecord*> Counting() const;
  // The subject's next trial: one after the trials the counting sessions
  // cover together from trial 1 on.
  int NextTrial() const;
};

// Every subject's history, by identifier as the log writes it. A void line
// takes back the session of its number whose results file it names (two
// stations may have run a session of the same number), else every session of
// its number, once the session's results file has left its place.
std::map<std::string, SubjectHistory> StudyHistories(const Study& study, const std::vector<RunLogEntry>& log);

// One session of a subject that counts on more than one station: the same
// subject run twice (offline, or a number typed wrong). Both files are kept;
// the study's table waits until the lab voids all but one.
struct SessionConflict {
  std::string subject;
  int session = 0;
  std::vector<const SessionRecord*> records;  // by start time
};
std::vector<SessionConflict> SessionConflicts(const std::map<std::string, SubjectHistory>& histories);

// The conflict in words: each session with its station, start and results
// file, and the command that voids one of them.
std::string DescribeConflict(const Study& study, const SessionConflict& conflict);

// This station's part of one of the study's folders: FOLDER/STATION in a
// study folder that is a git repository (so that two stations never write
// the same path), FOLDER itself in one that is not.
std::string StationFolder(const Study& study, const std::string& folder);

// Where this station puts a session's files: its part of the results folder
// and of the stimuli folder for the first session, a folder "sessionN" in
// each for session N after it.
std::string SessionResultsFolder(const Study& study, int session);
std::string SessionStimuliFolder(const Study& study, int session);
// The results file of session (absolute).
std::string SessionResultsFile(const Study& study, const std::string& subject, int session);

// The number of trials in subject's list: the manifest of the stimulus file
// its first counting session ran from trial 1 (on whichever station), else
// the one the study makes for it; -1 when it cannot be read.
int ListLength(const Study& study, const std::string& subject, const SubjectHistory& history);

// The path relative to the study folder when it lies inside it, else as it is.
std::string InStudyFolder(const Study& study, const std::string& path);
// A path of the run log (relative to the study folder, or absolute) as an
// absolute one; "" in a shared study for one that leads out of it (absolute,
// with '..', or through a link out: PathLeavingStudy).
std::string LoggedPath(const Study& study, const std::string& path);
