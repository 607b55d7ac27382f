// The run log: CSV, appended one line at a time and never rewritten.
#include "kit/study/runlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>

#include "kit/base/csv.h"
#include "kit/base/file.h"

namespace {

// One column of the log: its name, and how an entry's field goes into the
// cell and back. The table below is the one place of the columns' order.
struct RunLogColumn {
  const char* name;
  std::string (*cell)(const RunLogEntry&);
  void (*read)(RunLogEntry&, const std::string&);
};

template <std::string RunLogEntry::*field>
RunLogColumn TextColumn(const char* name) {
  return {name, [](const RunLogEntry& e) { return e.*field; }, [](RunLogEntry& e, const std::string& v) { e.*field = v; }};
}

template <int RunLogEntry::*field>
RunLogColumn NumberColumn(const char* name) {
  return {name, [](const RunLogEntry& e) { return std::to_string(e.*field); },
          [](RunLogEntry& e, const std::string& v) { e.*field = std::atoi(v.c_str()); }};
}

const std::vector<RunLogColumn> kColumns = {
    TextColumn<&RunLogEntry::startTime>("start_time"),
    TextColumn<&RunLogEntry::endTime>("end_time"),
    TextColumn<&RunLogEntry::host>("host"),
    TextColumn<&RunLogEntry::subject>("subject"),
    TextColumn<&RunLogEntry::list>("list"),
    TextColumn<&RunLogEntry::seed>("seed"),
    TextColumn<&RunLogEntry::stimulusFile>("stimulus_file"),
    TextColumn<&RunLogEntry::stimulusSha256>("stimulus_sha256"),
    TextColumn<&RunLogEntry::wordrtCommand>("wordrt_command"),
    TextColumn<&RunLogEntry::wordrtSha256>("wordrt_sha256"),
    TextColumn<&RunLogEntry::wordrtVersion>("wordrt_version"),
    TextColumn<&RunLogEntry::kitVersion>("kit_version"),
    NumberColumn<&RunLogEntry::exitStatus>("exit_status"),
    NumberColumn<&RunLogEntry::trialsRecorded>("trials_recorded"),
    TextColumn<&RunLogEntry::resultsSha256>("results_sha256"),
    TextColumn<&RunLogEntry::planSha256>("plan_sha256"),
};

std::vector<std::string> ColumnNames() {
  std::vector<std::string> names;
  for (const RunLogColumn& c : kColumns) names.push_back(c.name);
  return names;
}

std::vector<std::string> Fields(const RunLogEntry& e) {
  std::vector<std::string> fields;
  for (const RunLogColumn& c : kColumns) fields.push_back(c.cell(e));
  return fields;
}

}  // namespace

const std::vector<std::string> kRunLogColumns = ColumnNames();

namespace {

// The columns of the oldest log this kit reads: the ones before
// results_sha256 was recorded. Each later column was added at the end.
constexpr size_t kOlderColumnCount = 14;

// The columns of the log's header: the first ones of kRunLogColumns, at least
// the oldest set; 0 for another file.
size_t HeaderColumns(const std::vector<std::string>& header) {
  if (header.size() < kOlderColumnCount || header.size() > kRunLogColumns.size()) return 0;
  for (size_t k = 0; k < header.size(); ++k) {
    if (header[k] != kRunLogColumns[k]) return 0;
  }
  return header.size();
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
    for (size_t k = 0; k < columns; ++k) kColumns[k].read(e, row[k]);
    e.resultsSha256Logged = columns > kOlderColumnCount;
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
