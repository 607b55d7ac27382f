// The run log: CSV, appended one line at a time and never rewritten.
#include "kit/study/runlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <iterator>

#include "kit/base/csv.h"
#include "kit/base/file.h"

const std::vector<std::string> kRunLogColumns = {
    "start_time", "end_time",    "host",          "subject",        "list",          "seed",
    "stimulus_file", "stimulus_sha256", "wordrt_command", "wordrt_sha256", "wordrt_version",
    "kit_version", "exit_status", "trials_recorded", "results_sha256"};

namespace {

std::vector<std::string> Fields(const RunLogEntry& e) {
  return {e.startTime,      e.endTime,       e.host,          e.subject,       e.list,
          e.seed,           e.stimulusFile,  e.stimulusSha256, e.wordrtCommand, e.wordrtSha256,
          e.wordrtVersion,  e.kitVersion,    std::to_string(e.exitStatus), std::to_string(e.trialsRecorded),
          e.resultsSha256};
}

// The columns of a log written before results_sha256 was recorded.
constexpr size_t kOlderColumnCount = 14;

// The columns of the log's header: all of them, the older set, or 0 for
// another file.
size_t HeaderColumns(const std::vector<std::string>& header) {
  if (header == kRunLogColumns) return kRunLogColumns.size();
  std::vector<std::string> older(kRunLogColumns.begin(), kRunLogColumns.begin() + kOlderColumnCount);
  return header == older ? kOlderColumnCount : 0;
}

}  // namespace

bool AppendRunLog(const std::string& path, const RunLogEntry& entry) {
  // The line takes the columns of the header already there.
  size_t columns = kRunLogColumns.size();
  std::string text, reason;
  if (ReadWholeFile(path, text, reason) && !text.empty()) {
    CsvError csvError;
    std::optional<CsvTable> table = ParseCsv(text.substr(0, text.find('\n') + 1), csvError);
    if (table && HeaderColumns(table->header) != 0) columns = HeaderColumns(table->header);
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return false;
  std::string bytes;
  if (lseek(fd, 0, SEEK_END) == 0) {
    bytes = CsvRow(kRunLogColumns);
    columns = kRunLogColumns.size();
  }
  std::vector<std::string> fields = Fields(entry);
  fields.resize(columns);
  bytes += CsvRow(fields);
  // One write, so that two sessions appending at once never interleave a line.
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = fsync(fd) == 0 && ok;
  return close(fd) == 0 && ok;
}

bool ReadRunLog(const std::string& path, std::vector<RunLogEntry>& entries, std::string& error) {
  entries.clear();
  std::string text, reason;
  if (!ReadWholeFile(path, text, reason)) {
    if (errno == ENOENT) return true;  // no session has run yet
    error = "cannot read " + path + ": " + reason;
    return false;
  }
  if (text.empty()) return true;
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(text, csvError);
  if (!table) {
    error = path + ":" + std::to_string(csvError.line) + ": " + csvError.message;
    return false;
  }
  const size_t columns = HeaderColumns(table->header);
  if (columns == 0) {
    error = path + ":1: not a run log of this kit (its columns differ)";
    return false;
  }
  for (const std::vector<std::string>& row : table->rows) {
    RunLogEntry e;
    e.startTime = row[0];
    e.endTime = row[1];
    e.host = row[2];
    e.subject = row[3];
    e.list = row[4];
    e.seed = row[5];
    e.stimulusFile = row[6];
    e.stimulusSha256 = row[7];
    e.wordrtCommand = row[8];
    e.wordrtSha256 = row[9];
    e.wordrtVersion = row[10];
    e.kitVersion = row[11];
    e.exitStatus = std::atoi(row[12].c_str());
    e.trialsRecorded = std::atoi(row[13].c_str());
    e.resultsSha256Logged = columns > kOlderColumnCount;
    if (e.resultsSha256Logged) e.resultsSha256 = row[14];
    entries.push_back(e);
  }
  return true;
}

int CountResultRecords(const std::string& resultsFile) {
  std::string text, reason;
  if (!ReadWholeFile(resultsFile, text, reason)) return -1;
  int lines = 0;
  for (size_t k = 0; k + 1 < text.size(); ++k) {
    if (text[k] == '\r' && text[k + 1] == '\n') ++lines;
  }
  return lines / 7;
}

std::string NowIso8601() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}
