// The run log: CSV, appended one line at a time.
#include "kit/study/runlog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <ctime>
#include <map>

#include "kit/base/csv.h"
#include "kit/base/file.h"

namespace {

// A number cell in [least, most]; false for one that is no number or lies
// outside (999999999999 is not cut to an int that means something else).
bool Number(const std::string& text, int least, int most, int& value) {
  errno = 0;
  char* end = nullptr;
  long long read = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || read < least || read > most) return false;
  value = static_cast<int>(read);
  return true;
}

// The largest trial number wordrt counts to, and so the largest session and
// trial count a line may hold.
constexpr int kMostTrials = 32767;

// One column of the log: its name, and how an entry's field goes into the
// cell and back. The table below is the one place of the columns' order; a
// column added later goes at its end.
struct RunLogColumn {
  const char* name;
  std::string (*cell)(const RunLogEntry&);
  void (*read)(RunLogEntry&, const std::string&);
  bool number = false;  // a number from least to most, or empty
  int least = 0, most = 0;
};

template <std::string RunLogEntry::*field>
RunLogColumn TextColumn(const char* name) {
  return {name, [](const RunLogEntry& e) { return e.*field; }, [](RunLogEntry& e, const std::string& v) { e.*field = v; }};
}

// A number from least to most. An empty cell reads as fallback; so does a
// malformed or out of range one, which the reader names in the entry's
// badCell.
template <int RunLogEntry::*field, int fallback, int least, int most>
RunLogColumn NumberColumn(const char* name) {
  return {name, [](const RunLogEntry& e) { return std::to_string(e.*field); },
          [](RunLogEntry& e, const std::string& v) {
            int value = fallback;
            e.*field = Number(v, least, most, value) ? value : fallback;
          },
          true, least, most};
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
    // Empty for a session killed before it wrote its line.
    {"exit_status", [](const RunLogEntry& e) { return e.exitStatusKnown ? std::to_string(e.exitStatus) : ""; },
     [](RunLogEntry& e, const std::string& v) {
       e.exitStatusKnown = !v.empty();
       e.exitStatus = -1;
       Number(v, 0, 255, e.exitStatus);
     },
     true, 0, 255},
    NumberColumn<&RunLogEntry::trialsRecorded, 0, 0, kMostTrials>("trials_recorded"),
    TextColumn<&RunLogEntry::resultsSha256>("results_sha256"),
    TextColumn<&RunLogEntry::planSha256>("plan_sha256"),
    {"event", [](const RunLogEntry& e) { return e.event; },
     [](RunLogEntry& e, const std::string& v) { e.event = v.empty() ? kEventSession : v; }},
    NumberColumn<&RunLogEntry::session, 0, 0, kMostTrials>("session"),  // empty: numbered in turn when read
    NumberColumn<&RunLogEntry::firstTrial, 1, 1, kMostTrials>("first_trial"),
    TextColumn<&RunLogEntry::resultsFile>("results_file"),
    TextColumn<&RunLogEntry::studySha256>("study_sha256"),
    TextColumn<&RunLogEntry::itemsSha256>("items_sha256"),
    TextColumn<&RunLogEntry::listsSettings>("lists_settings"),
    TextColumn<&RunLogEntry::note>("note"),
    TextColumn<&RunLogEntry::station>("station"),
};

// The columns every log of this kit has had since its first, and where the
// later ones read by their place stand.
constexpr size_t kFirstColumnCount = 14;
constexpr size_t kResultsShaColumn = 14;
constexpr size_t kSessionColumn = 17;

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

// The number of the log's columns its header has (they are always the first
// ones of today's, in order), or 0 for a file that is no run log.
size_t HeaderColumns(const std::vector<std::string>& header) {
  if (header.size() < kFirstColumnCount || header.size() > kRunLogColumns.size()) return 0;
  for (size_t k = 0; k < header.size(); ++k) {
    if (header[k] != kRunLogColumns[k]) return 0;
  }
  return header.size();
}

// The log at path written again with today's header, its rows widened with
// empty cells, synced and renamed into place.
bool UpgradeLog(const std::string& path, const CsvTable& table) {
  std::string text = CsvRow(kRunLogColumns);
  for (std::vector<std::string> row : table.rows) {
    row.resize(kRunLogColumns.size());
    text += CsvRow(row);
  }
  PendingFile file;
  std::string reason;
  return file.Create(path, reason) && file.Write(text, reason) && file.Sync(reason) && file.Commit(reason);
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
  // The header first in a new log; the line durable when it returns true.
  // A station's first line makes its folder.
  const std::string line = CsvRow(Fields(entry)), header = CsvRow(kRunLogColumns);
  if (AppendToFile(path, line, reason, header)) return true;
  if (errno != ENOENT || !EnsureFolder(FolderOf(path), reason)) return false;
  return AppendToFile(path, line, reason, header);
}

std::string RunLogText(const std::vector<RunLogEntry>& entries) {
  std::string text = CsvRow(kRunLogColumns);
  for (const RunLogEntry& e : entries) text += CsvRow(Fields(e));
  return text;
}

namespace {

// Text without its line'th line (1-based, as a CSV error counts them: LF,
// CR LF or CR alone ends one).
std::string WithoutLine(const std::string& text, int line) {
  size_t start = 0;
  for (int at = 1; at < line && start < text.size(); ++at) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) return text;
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  size_t end = text.find_first_of("\r\n", start);
  if (end == std::string::npos) return text.substr(0, start);
  end += text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
  return text.substr(0, start) + text.substr(end);
}

}  // namespace

bool ReadRunLog(const std::string& path, std::vector<RunLogEntry>& entries, std::string& error,
                std::vector<std::string>* skipped) {
  entries.clear();
  std::string text, reason;
  if (!ReadPulledFile(path, kMostRunLogBytes, text, reason)) {
    if (errno == ENOENT) return true;  // no session has run yet
    error = "cannot read " + path + ": " + reason;
    return false;
  }
  if (text.empty()) return true;
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(text, csvError);
  // Read leniently, a line that does not read is left out (at most a
  // hundred of them: a log that bad is not read at all).
  for (int tries = 0; !table && skipped != nullptr && csvError.line > 1 && tries < 100; ++tries) {
    skipped->push_back(path + ":" + std::to_string(csvError.line) + ": " + csvError.message +
                       "; the line is not counted");
    text = WithoutLine(text, csvError.line);
    table = ParseCsv(text, csvError);
  }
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
    for (size_t k = 0; k < kColumns.size(); ++k) {
      const RunLogColumn& c = kColumns[k];
      c.read(e, row[k]);
      int ignored = 0;
      if (c.number && !row[k].empty() && !Number(row[k], c.least, c.most, ignored) && e.badCell.empty()) {
        e.badCell = std::string(c.name) + " '" + row[k] + "'";
      }
    }
    e.resultsSha256Logged = columns > kResultsShaColumn;
    if (e.event == kEventSession) {
      int& count = sessions[e.subject];
      e.session = count + 1;
      if (!Number(row[kSessionColumn], 1, kMostTrials, e.session) && !row[kSessionColumn].empty() &&
          e.badCell.empty()) {
        e.badCell = "session '" + row[kSessionColumn] + "'";  // a session's is counted from 1
      }
      if (e.session > count) count = e.session;
    }
    entries.push_back(e);
  }
  return true;
}

std::vector<std::string> StudyRunLogFiles(const Study& study) {
  std::vector<std::string> files;
  if (Exists(study.folder + "/runlog.csv")) files.push_back(study.folder + "/runlog.csv");
  const std::string folder = study.folder + "/runlogs";
  std::vector<std::string> names;
  std::string reason;
  ListFolder(folder, names, reason);  // none yet: the study's own log alone
  for (const std::string& name : names) {
    if (name.size() > 4 && name[0] != '.' && name.compare(name.size() - 4, 4, ".csv") == 0) {
      files.push_back(folder + "/" + name);
    }
  }
  return files;
}

bool ReadStudyRunLog(const Study& study, std::vector<RunLogEntry>& entries, std::string& error,
                     std::vector<std::string>* findings) {
  entries.clear();
  std::vector<std::pair<long long, RunLogEntry>> timed;
  const std::string logs = study.folder + "/runlogs/", own = RunLogFor(study);
  for (const std::string& file : StudyRunLogFiles(study)) {
    std::vector<RunLogEntry> part;
    // runlogs/STATION.csv is that station's alone: a line in it counts only
    // when it names that station. Another station's log that does not read
    // costs its lines, never the study.
    const bool perStation = file.compare(0, logs.size(), logs) == 0;
    const std::string station = perStation ? file.substr(logs.size(), file.size() - logs.size() - 4) : "";
    std::vector<std::string> skipped;
    const bool lenient = perStation && file != own;
    if (!ReadRunLog(file, part, error, lenient ? &skipped : nullptr)) {
      if (!lenient) return false;
      skipped.push_back(error + "; none of its lines is counted");
      error.clear();
      part.clear();
    }
    for (auto e = part.begin(); perStation && e != part.end();) {
      if (e->station == station) {
        ++e;
        continue;
      }
      skipped.push_back(file + ": a " + (e->event.empty() ? std::string("session") : e->event) + " line of subject " +
                        e->subject + " at " + e->startTime + " names station '" + e->station + "', not " + station +
                        ", whose log this is; it is not counted");
      e = part.erase(e);
    }
    if (findings != nullptr) findings->insert(findings->end(), skipped.begin(), skipped.end());
    for (RunLogEntry& e : part) {
      long long when = 0;
      // A time that does not read keeps its place after the one before it.
      if (!ParseIso8601(e.startTime, when)) when = timed.empty() ? 0 : timed.back().first;
      timed.emplace_back(when, std::move(e));
    }
  }
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [when, e] : timed) entries.push_back(std::move(e));
  return true;
}

int CountResultRecords(const std::string& resultsFile, std::string* why) {
  std::string reason;
  long long lines = 0;
  bool afterCr = false;  // the block before ended in CR
  auto count = [&](const char* block, size_t size) {
    for (size_t k = 0; k < size; ++k) {
      if (afterCr && block[k] == '\n') ++lines;
      afterCr = block[k] == '\r';
    }
  };
  if (!ReadPulledFileInBlocks(resultsFile, kMostResultsFileBytes, count, reason)) {
    if (why != nullptr) *why = errno == ENOENT ? "" : reason;
    return -1;
  }
  return static_cast<int>(lines / 7);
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
