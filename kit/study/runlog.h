// The study's run log (runlog.csv in the study folder): one line per session,
// appended after wordrt has ended, whatever its exit status.
#pragma once
#include <string>
#include <vector>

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
  int trialsRecorded = 0;
  std::string resultsSha256;  // of the results file as the session left it; "" when there was none
  bool resultsSha256Logged = true;  // false for a line of a log written before that column existed
};

// The header line's column names, in order. A log written before the last
// column (results_sha256) existed reads as well; its entries have that field empty.
extern const std::vector<std::string> kRunLogColumns;

// Appends entry to the log at path, writing the header first when the file is
// new. False when the file cannot be written.
bool AppendRunLog(const std::string& path, const RunLogEntry& entry);

// The entries of the log at path, oldest first; empty when there is none. A
// malformed log gives false with the line in error. New entries go on in the
// columns the log's header has, so an older log stays one table.
bool ReadRunLog(const std::string& path, std::vector<RunLogEntry>& entries, std::string& error);

// The complete seven-line records in a results file (-1 when it cannot be read).
int CountResultRecords(const std::string& resultsFile);

// Now, as ISO 8601 local time with its offset (2026-12-22T14:03:07+0100).
std::string NowIso8601();
