// The study's run log: one line per event, appended and never rewritten. A
// study folder that is a git repository has one log per station
// (runlogs/STATION.csv), so that no two stations ever write the same file; a
// plain study folder has runlog.csv. A session's line is written after wordrt has
// ended, whatever its exit status; a void and an accepted change of the study
// or items file are lines of their own, so the log alone tells what counts.
#pragma once
#include <string>
#include <vector>

#include "kit/study/study.h"

// What a line records.
constexpr const char* kEventSession = "session";
constexpr const char* kEventVoid = "void";                   // session N of subject does not count
constexpr const char* kEventAcceptChange = "accept-change";  // the study or items file as it is now counts
constexpr const char* kEventReserve = "reserve";  // a station takes subject for its next session
constexpr const char* kEventRelease = "release";  // ends the reservation of subject made at start_time

struct RunLogEntry {
  std::string startTime;  // ISO 8601, local time with offset
  std::string endTime;
  std::string host;
  std::string subject;
  std::string list;
  std::string seed;
  std::string stimulusFile;
  std::string stimulusSha256;
  std::string wordrtCommand;  // the command line, words separated by blanks
  std::string wordrtSha256;   // of the wordrt binary that ran
  std::string wordrtVersion;
  std::string kitVersion;
  int exitStatus = 0;
  bool exitStatusKnown = true;  // false: the session ended without writing its line (killed)
  int trialsRecorded = 0;
  std::string resultsSha256;  // of the results file as the session left it; "" when there was none
  bool resultsSha256Logged = true;  // false for a line of a log written before that column existed
  std::string planSha256;  // of the study's analysis plan when it has one (see PlanSha256); else ""
  std::string event = kEventSession;
  int session = 1;      // the subject's session, counted from 1 (voided ones too)
  int firstTrial = 1;   // the subject's trial the session began with
  std::string resultsFile;   // relative to the study folder; "" in a log older than the column
  std::string studySha256;   // the study file's, and the items file's, at the session
  std::string itemsSha256;
  std::string listsSettings;  // seed, lists and constraints, as "seed=7 lists=2 max_run=answer=3"
  std::string note;           // a void's or an accepted change's reason, what a recovered line knows
  std::string station;        // the station that wrote the line ("" in a log older than the column)
  std::string badCell;  // as read: a number cell that is no number or out of range ("first_trial '999999999999'"), read as its default
};

// The header line's column names, in order. A log written before the later
// columns existed reads as well: a missing column reads as its default
// (event "session", the subject's sessions numbered in turn, first trial 1).
extern const std::vector<std::string> kRunLogColumns;

// Appends entry to the log at path, writing the header first when the file is
// new (and its folder when missing). A log of an older header is first written again whole with today's
// columns (its lines unchanged, the new cells empty) and put in place by a
// rename. Durable (fsync) when it returns true; false with errno set when the
// log cannot be written. Callers that may race hold the study's lock.
bool AppendRunLog(const std::string& path, const RunLogEntry& entry);

// A log of the entries as text: the header line, then one line each.
std::string RunLogText(const std::vector<RunLogEntry>& entries);

// The entries of the log at path, oldest first; empty when there is none. A
// malformed log gives false with the line in error; with skipped given, a
// line that does not read is left out and named there instead. A log is read
// as a file another station may send (ReadPulledFile: no link followed, at
// most kMostRunLogBytes).
bool ReadRunLog(const std::string& path, std::vector<RunLogEntry>& entries, std::string& error,
                std::vector<std::string>* skipped = nullptr);

// The run logs of the study that exist: runlog.csv, then every
// runlogs/*.csv by name.
std::vector<std::string> StudyRunLogFiles(const Study& study);

// Every log of the study read and merged by start time (lines of one time
// keep the order they were read in). A line of runlogs/STATION.csv counts
// only when it names STATION, and another station's log that does not read
// (malformed lines, a link, too large) costs only its lines: both are left
// out, each named in findings when given. False with the file and line in
// error when the study's own log or runlog.csv is malformed.
bool ReadStudyRunLog(const Study& study, std::vector<RunLogEntry>& entries, std::string& error,
                     std::vector<std::string>* findings = nullptr);

// The complete seven-line records in a results file (-1 when it cannot be read).
int CountResultRecords(const std::string& resultsFile, std::string* reason = nullptr);

// Now, as ISO 8601 local time with its offset (2026-12-22T14:03:07+0100).
std::string NowIso8601();
// A time as ISO 8601 local time with its offset.
std::string Iso8601(long long unixSeconds);
// Seconds since 1970 of a time NowIso8601 wrote; false when text is not one.
bool ParseIso8601(const std::string& text, long long& unixSeconds);
