// Reading wordrt's timing logs and finding them beside results files.
#include "kit/tables/timinglog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <optional>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/wordrt/resultsfile.h"

namespace {

// The trailing space is part of the mark. A line must begin with exactly this text to count as a
// timing log header.
constexpr const char* kHeaderMark = "# wordrt timing log ";

// The first line of a regular file (at most 1024 bytes), or nullopt.
std::optional<std::string> FirstLine(const std::string& path) {
  std::string text, reason;
  if (!IsFile(path) || !ReadFileHead(path, 1024, text, reason)) return std::nullopt;
  return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

// Takes the text after " results=" up to the next space or the end of the line. With
// "results=a.csv x=1" in the header it returns "a.csv". An empty name comes back as "", the same
// as no header, so callers need only one test.
std::string ResultsNameOfTimingHeader(const std::string& firstLine) {
  if (firstLine.rfind(kHeaderMark, 0) != 0) return "";
  size_t at = firstLine.find(" results=");
  if (at == std::string::npos) return "";
  // Nine is the length of " results=", its leading space included.
  at += 9;
  // Without a further space, find gives npos and the count is larger than what is left; substr
  // then stops at the end of the line.
  return firstLine.substr(at, firstLine.find(' ', at) - at);
}

std::string TimingLogShownName(const std::string& name) {
  std::string shown;
  for (unsigned char c : name) shown += (c > 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  return shown.empty() ? "?" : shown;
}

// The first call for a folder reads the first line of its files and stores those that are timing
// logs; later calls for that folder only search the stored pairs. Logs created in between are
// therefore not noticed while the same cache is used.
std::vector<std::string> TimingLogsBeside(
    const std::string& resultsPath,
    std::map<std::string, std::vector<std::pair<std::string, std::string>>>& folderCache) {
  const std::string folder = FolderOf(resultsPath);
  auto cached = folderCache.find(folder);
  if (cached == folderCache.end()) {
    // The entry is made before the folder is listed, so a folder that cannot be listed is
    // remembered as having no logs and is not tried again.
    std::vector<std::pair<std::string, std::string>>& logs = folderCache[folder];
    const bool here = resultsPath.find('/') == std::string::npos;  // names as given: no "./" in front
    std::vector<std::string> names;
    std::string reason;
    if (ListFolder(folder, names, reason)) {
      for (const std::string& name : names) {
        std::string path = here ? name : folder + "/" + name;
        std::optional<std::string> first = FirstLine(path);
        if (!first) continue;
        std::string named = ResultsNameOfTimingHeader(*first);
        if (!named.empty()) logs.emplace_back(path, named);
      }
    }
    // Sorting by path makes the order of the matches independent of the order in which the folder
    // was listed.
    std::sort(logs.begin(), logs.end());
    cached = folderCache.find(folder);
  }
  std::vector<std::string> matches;
  // The header holds the shown form of the name, so the results file's base name must go through
  // the same replacement before the two are compared.
  const std::string shown = TimingLogShownName(BaseName(resultsPath));
  for (const auto& [path, named] : cached->second)
    if (named == shown) matches.push_back(path);
  return matches;
}

// Splits off the header line, parses the rest as CSV and checks the needed columns before it reads
// a row. On a bad trial number, log keeps the rows read so far, so its content counts only when
// the result is true.
bool ReadTimingLog(const std::string& path, TimingLog& log, int& errorLine, std::string& error) {
  // Clears whatever an earlier read left in log.
  log = TimingLog{};
  log.path = path;
  std::string text, reason;
  if (!ReadPulledFile(path, kMostResultsFileBytes, text, reason)) {
    errorLine = 1;
    error = "cannot read the timing log: " + reason;
    return false;
  }
  size_t end = text.find('\n');
  std::string first = text.substr(0, text.find_first_of("\r\n"));
  log.resultsName = ResultsNameOfTimingHeader(first);
  if (log.resultsName.empty() || end == std::string::npos) {
    errorLine = 1;
    error = "the first line is no wordrt timing log header";
    return false;
  }
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(text.substr(end + 1), csvError);
  if (!table) {
    errorLine = csvError.line + 1;
    error = csvError.message;
    return false;
  }
  std::optional<size_t> trial = table->Column("trial"), rt = table->Column("rt_ms"),
                        runq = table->Column("runq_us"), stall = table->Column("cpu_stall_us"),
                        verdict = table->Column("verdict");
  if (!trial || !rt || !runq || !stall || !verdict) {
    errorLine = 2;
    error = "the column names lack trial, rt_ms, runq_us, cpu_stall_us or verdict";
    return false;
  }
  // The window's columns, where the log has them.
  const std::optional<size_t> primeFrames = table->Column("prime_frames_shown"),
                              onsetSource = table->Column("onset_source"), frameVerdict = table->Column("frames");
  for (size_t r = 0; r < table->rows.size(); ++r) {
    const std::vector<std::string>& row = table->rows[r];
    TimingLogRow entry;
    entry.line = table->rowLines[r] + 1;
    const std::string& number = row[*trial];
    // At most six digits and nothing else: the largest number is 999999, so the conversion below
    // can neither overflow nor throw. Signs, blanks and an empty cell are refused.
    if (number.empty() || number.size() > 6 || number.find_first_not_of("0123456789") != std::string::npos) {
      errorLine = entry.line;
      error = "the trial number \"" + number + "\" is no number";
      return false;
    }
    entry.trial = std::stoi(number);
    entry.rt = row[*rt];
    entry.runqUs = row[*runq];
    entry.cpuStallUs = row[*stall];
    entry.verdict = row[*verdict];
    // The window's columns are optional one by one; a missing one leaves its field empty rather
    // than failing the log.
    if (primeFrames) entry.primeFrames = row[*primeFrames];
    if (onsetSource) entry.onsetSource = row[*onsetSource];
    if (frameVerdict) entry.frameVerdict = row[*frameVerdict];
    // Keyed by trial number, so if a trial occurs twice the later line replaces the earlier one.
    log.rows[entry.trial] = entry;
  }
  return true;
}

bool IsFrameError(const std::string& frameVerdict) { return frameVerdict == "wrong"; }

bool IsContendedVerdict(const std::string& verdict) { return verdict == "contended" || verdict == "delayed"; }

// Checks that log and results come from the same run. Trials the log lacks are passed over, so a
// log that shares no trial with the records also gives "". recordLine is set only when a mismatch
// is returned.
std::string TimingLogMismatch(const TimingLog& log, const std::vector<ResultRecord>& records, int& recordLine) {
  for (const ResultRecord& r : records) {
    auto found = log.rows.find(r.trial);
    if (found == log.rows.end()) continue;
    char rt[32];
    std::string recorded(rt, static_cast<size_t>(ReactionTimeText(r, rt)));
    // Compared as text, not as numbers: the record's time is first written out by
    // ReactionTimeText, and a log cell that spells the same value differently counts as a
    // mismatch.
    if (found->second.rt == recorded) continue;
    recordLine = r.line;
    return "trial " + std::to_string(r.trial) + " has " + recorded + " ms here but " + found->second.rt + " ms in " +
           log.path + " line " + std::to_string(found->second.line) + ": the timing log is from another run";
  }
  return "";
}

// Appends six cells whether or not the trial is found, so that the columns after them stay aligned
// in every row.
void AppendTimingCells(std::string& out, const TimingLog* log, int trial) {
  const TimingLogRow* row = nullptr;
  if (log != nullptr) {
    auto found = log->rows.find(trial);
    if (found != log->rows.end()) row = &found->second;
  }
  // The log's cells are words and digits; anything else would need quoting
  // and is left out.
  auto cell = [&out](const std::string& value) {
    // Only the value is skipped when it would need quoting; its comma is still written.
    if (value.find_first_of(",\"\r\n") == std::string::npos) out += value;
    out += ',';
  };
  cell(row ? row->verdict : "");
  cell(row ? row->runqUs : "");
  cell(row ? row->cpuStallUs : "");
  cell(row ? row->primeFrames : "");
  cell(row ? row->onsetSource : "");
  cell(row ? row->frameVerdict : "");
}
