// The run log: CSV, appended one line at a time.
#include "kit/study/runlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "kit/base/csv.h"
#include "kit/base/file.h"

const std::vector<std::string> kRunLogColumns = {
    "start_time",     "end_time",      "host",          "subject",         "list",          "seed",
    "stimulus_file",  "stimulus_sha256", "wordrt_command", "wordrt_sha256", "wordrt_version", "kit_version",
    "exit_status",    "trials_recorded", "results_sha256", "plan_sha256",   "event",         "session",
    "first_trial",    "results_file",  "study_sha256",  "items_sha256",    "lists_settings", "note"};

namespace {

// The columns every log of this kit has had since its first.
constexpr size_t kFirstColumnCount = 14;
constexpr size_t kResultsShaColumn = 14;

std::vector<std::string> Fields(const RunLogEntry& e) {
  return {e.startTime,
          e.endTime,
          e.host,
          e.subject,
          e.list,
          e.seed,
          e.stimulusFile,
          e.stimulusSha256,
          e.wordrtCommand,
          e.wordrtSha256,
          e.wordrtVersion,
          e.kitVersion,
          e.exitStatusKnown ? std::to_string(e.exitStatus) : "",
          std::to_string(e.trialsRecorded),
          e.resultsSha256,
          e.planSha256,
          e.event,
          std::to_string(e.session),
          std::to_string(e.firstTrial),
          e.resultsFile,
          e.studySha256,
          e.itemsSha256,
          e.listsSettings,
          e.note};
}

// The number of the log's columns its header has (they are always the first
// ones of today's, in order), or 0 for a file that is no run log.
size_t HeaderColumns(const std::vector<std::string>& header) {
  if (header.size() < kFirstColumnCount || header.size() > kRunLogColumns.size()) return 0;
  for (size_t k = 0; k < header.size(); ++k) {
    if (header[k] != kRunLogColumns[k]) return 0;
  }
  return header.size();
}

bool WriteAllAndSync(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return fsync(fd) == 0;
}

// The log at path written again with today's header, its rows widened with
// empty cells, and renamed into place.
bool UpgradeLog(const std::string& path, const CsvTable& table) {
  std::string text = CsvRow(kRunLogColumns);
  for (std::vector<std::string> row : table.rows) {
    row.resize(kRunLogColumns.size());
    text += CsvRow(row);
  }
  std::string temporary = path + ".new-XXXXXX";
  int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  bool ok = WriteAllAndSync(fd, text);
  int saved = errno;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    saved = errno != 0 ? errno : saved;
    unlink(temporary.c_str());
    errno = saved;
  }
  return ok;
}

int Integer(const std::string& text, int fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  return *end == '\0' ? static_cast<int>(value) : fallback;
}

}  // namespace

bool AppendRunLog(const std::string& path, const RunLogEntry& entry) {
  std::string text, reason;
  if (ReadWholeFile(path, text, reason) && !text.empty()) {
    CsvError csvError;
    std::optional<CsvTable> table = ParseCsv(text, csvError);
    if (table && HeaderColumns(table->header) != 0 && HeaderColumns(table->header) < kRunLogColumns.size() &&
        !UpgradeLog(path, *table)) {
      return false;
    }
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::string bytes;
  if (lseek(fd, 0, SEEK_END) == 0) bytes = CsvRow(kRunLogColumns);
  bytes += CsvRow(Fields(entry));
  // One write, so that two appends at once never interleave a line.
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  if (!ok && errno == 0) errno = ENOSPC;
  int saved = errno;
  ok = fsync(fd) == 0 && ok;
  if (!ok && saved != 0) errno = saved;
  return close(fd) == 0 && ok;
}

std::string RunLogText(const std::vector<RunLogEntry>& entries) {
  std::string text = CsvRow(kRunLogColumns);
  for (const RunLogEntry& e : entries) text += CsvRow(Fields(e));
  return text;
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
  std::map<std::string, int> sessions;  // per subject, for lines without a session number
  for (std::vector<std::string> row : table->rows) {
    row.resize(kRunLogColumns.size());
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
    e.exitStatusKnown = !row[12].empty();
    e.exitStatus = Integer(row[12], -1);
    e.trialsRecorded = Integer(row[13], 0);
    e.resultsSha256Logged = columns > kResultsShaColumn;
    e.resultsSha256 = row[14];
    e.planSha256 = row[15];
    e.event = row[16].empty() ? kEventSession : row[16];
    if (e.event == kEventSession) {
      int& count = sessions[e.subject];
      e.session = Integer(row[17], count + 1);
      if (e.session > count) count = e.session;
    } else {
      e.session = Integer(row[17], 0);
    }
    e.firstTrial = Integer(row[18], 1);
    e.resultsFile = row[19];
    e.studySha256 = row[20];
    e.itemsSha256 = row[21];
    e.listsSettings = row[22];
    e.note = row[23];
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

std::string Iso8601(long long unixSeconds) {
  std::time_t when = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&when, &local);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  return text;
}

std::string NowIso8601() { return Iso8601(static_cast<long long>(std::time(nullptr))); }

bool ParseIso8601(const std::string& text, long long& unixSeconds) {
  int year, month, day, hour, minute, second;
  char sign;
  int offset;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%4d", &year, &month, &day, &hour, &minute, &second, &sign,
                  &offset) != 8 ||
      (sign != '+' && sign != '-')) {
    return false;
  }
  std::tm utc{};
  utc.tm_year = year - 1900;
  utc.tm_mon = month - 1;
  utc.tm_mday = day;
  utc.tm_hour = hour;
  utc.tm_min = minute;
  utc.tm_sec = second;
  long long seconds = static_cast<long long>(timegm(&utc));
  long long offsetSeconds = (offset / 100) * 3600LL + (offset % 100) * 60LL;
  unixSeconds = sign == '+' ? seconds - offsetSeconds : seconds + offsetSeconds;
  return true;
}
