// The results table: every results file read strictly, joined row by row to
// the items it ran (a manifest of `wordrt-kit lists`, or the stimulus file),
// written as one CSV. Files are handled one at a time: only the current file,
// its manifest and a small output buffer are in memory, and the table grows
// in a temporary file until every file has been read.
#include "kit/tables/resultstable.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <climits>
#include <cstdlib>
#include <tuple>

#include "kit/tables/simulated.h"
#include "kit/tables/timinglog.h"
#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/lists/manifest.h"
#include "kit/wordrt/codepage.h"
#include "kit/wordrt/findings.h"
#include "kit/wordrt/numbergrammar.h"
#include "kit/wordrt/resultsfile.h"
#include "kit/wordrt/trialreader.h"
#include "kit/wordrt/wordrtfiles.h"

const char* const kResultsColumns[] = {"experiment", "subject", "session", "list", "seed", "trial", "stimulus",
                                       "second",     "type",    "split",  "answer",  "side",      "condition",
                                       "tag",        "rt_ms",   "correct", "response", "simulated"};
const int kResultsColumnCount = static_cast<int>(sizeof kResultsColumns / sizeof kResultsColumns[0]);

namespace {

// Item columns the table places itself; every other manifest column is the
// lab's own and follows the fixed ones.
const std::set<std::string> kPlacedItemColumns = {"trial",  "stimulus", "second", "type", "split",
                                                  "answer", "condition", "tag", "subject", "list",
                                                  "seed", "session", "list_trial"};

// The items a results file ran, one row per trial in run order.
struct Items {
  std::string origin;  // the manifest's or stimulus file's name, for messages
  std::vector<std::string> header;
  std::string cells;          // every cell's text, row after row
  std::vector<uint32_t> ends;  // where each cell ends in cells
  std::vector<int> rowLines;  // where each row stands in origin
  int trial = -1, stimulus = -1, second = -1, type = -1, split = -1, answer = -1, condition = -1, tag = -1,
      list = -1, seed = -1, listTrial = -1;
  std::vector<int> extras;  // per extra output column: its index here, or -1

  int Find(const std::string& name) const {
    for (size_t c = 0; c < header.size(); ++c) {
      if (header[c] == name) return static_cast<int>(c);
    }
    return -1;
  }
  void Resolve(const std::vector<std::string>& extraNames) {
    trial = Find("trial");
    stimulus = Find("stimulus");
    second = Find("second");
    type = Find("type");
    split = Find("split");
    answer = Find("answer");
    condition = Find("condition");
    tag = Find("tag");
    list = Find("list");
    seed = Find("seed");
    listTrial = Find("list_trial");
    extras.clear();
    for (const std::string& name : extraNames) extras.push_back(Find(name));
  }
  size_t Rows() const { return rowLines.size(); }
  void AddRow(const std::vector<std::string_view>& row, int line) {
    for (std::string_view cell : row) {
      cells += cell;
      ends.push_back(static_cast<uint32_t>(cells.size()));
    }
    rowLines.push_back(line);
  }
  std::string_view Cell(size_t r, int column) const {
    if (column < 0) return {};
    size_t at = r * header.size() + static_cast<size_t>(column);
    size_t begin = at == 0 ? 0 : ends[at - 1];
    return std::string_view(cells).substr(begin, ends[at] - begin);
  }
};

struct FilePlan {
  std::string path;
  std::string experiment;
  std::string subject;
  bool simulated = false;
  std::string manifest;  // empty when the stimulus file is joined
  std::string timingLog;  // the timing log beside it, or empty
  bool usable = true;    // false after a finding in the plan
  int session = 1;       // the subject's session the file holds (its manifest's session column)
  std::string sessionStart, station;  // from the run log's line of the file, when one is given
  int firstTrial = 1;    // the list's trial its first record is (its manifest's list_trial)
};

// A file's finding in compiler form.
std::string Finding(const std::string& file, int line, int column, const std::string& text, const std::string& code) {
  // Shown safely whole: the text may name the subject, which comes from the file's name.
  return ShownName(file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": error: " + text + " [" + code +
                   "]");
}

// The subject number a manifest name carries ("items-s07.manifest.csv" -> "07"),
// or "" when the name is not of the lists' form.
std::string SubjectOfManifestName(const std::string& name) {
  std::string suffix = kManifestSuffix;
  if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return "";
  std::string stem = name.substr(0, name.size() - suffix.size());
  size_t dash = stem.rfind("-s");
  if (dash == std::string::npos || dash + 2 >= stem.size()) return "";
  return stem.substr(dash + 2);
}

// Whether a manifest's subject text names subject: the same text, or both
// decimal numbers of the same value ("7" and "07").
bool SameSubject(const std::string& a, const std::string& b) {
  if (a == b) return true;
  auto digits = [](const std::string& s) {
    return !s.empty() && s.size() < 9 && s.find_first_not_of("0123456789") == std::string::npos;
  };
  return digits(a) && digits(b) && std::stol(a) == std::stol(b);
}

// The manifests in a folder, by name; read once per folder.
const std::vector<std::string>& ManifestsIn(const std::string& folder,
                                            std::map<std::string, std::vector<std::string>>& cache,
                                            std::string& failure) {
  auto found = cache.find(folder);
  if (found != cache.end()) return found->second;
  std::vector<std::string>& names = cache[folder];
  std::vector<std::string> all;
  std::string reason;
  if (!ListFolder(folder, all, reason)) {
    failure = "cannot list the folder " + folder + ": " + reason;
    cache.erase(folder);  // asked again for the next file
    static const std::vector<std::string> kNone;
    return kNone;
  }
  for (const std::string& name : all) {
    if (!SubjectOfManifestName(name).empty()) names.push_back(name);
  }
  return names;
}

// The header line of a manifest, enough to know its columns.
std::optional<std::vector<std::string>> ManifestHeader(const std::string& path) {
  // A header is short; a quoted field may hold a line end, so a header not
  // ended within the head is read whole.
  std::string head, reason, text;
  if (!ReadFileHead(path, 65536, head, reason)) return std::nullopt;
  if (head.size() == 65536 && !ReadPulledFile(path, kMostResultsFileBytes, head, reason)) return std::nullopt;
  bool quoted = false;
  for (char c : head) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '\n' || c == '\r')) break;
    text += c;
  }
  CsvError error;
  std::optional<CsvTable> table = ParseCsv(text + "\n", error);
  if (!table) return std::nullopt;
  return table->header;
}

// Appends one field, quoted only when it must be.
void AppendField(std::string& out, std::string_view value) {
  bool plain = value.empty() || (value.front() != ' ' && value.back() != ' ' && value.front() != '\t' &&
                                 value.back() != '\t');
  for (size_t k = 0; plain && k < value.size(); ++k) {
    char c = value[k];
    plain = c != ',' && c != '"' && c != '\r' && c != '\n';
  }
  if (plain) {
    out += value;
  } else {
    out += CsvField(std::string(value));
  }
  out += ',';
}

void AppendNumber(std::string& out, long long value) {
  char text[24];
  char* end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, static_cast<size_t>(end - text));
  out += ',';
}

struct Builder {
  const ResultsTableOptions& options;
  ResultsTableRun run;
  std::vector<std::string> extraNames;   // the manifests' own columns, in first-seen order
  std::vector<std::string> extraHeader;  // as the table names them
  std::FILE* table = nullptr;
  bool tableFailed = false;
  std::string buffer;
  std::string fileBytes;
  std::vector<ResultRecord> records;
  bool timingColumns = false;  // some file has a timing log beside it
  // The run log's session lines by the real path of their results file:
  // start time and host.
  std::map<std::string, std::pair<std::string, std::string>> sessionsByFile;

  explicit Builder(const ResultsTableOptions& o) : options(o) {}

  void Error(const std::string& finding) {
    run.findings.push_back(finding);
    run.status = 1;
  }
  // Writes the buffer to the temporary table; a short write (a full disk) is
  // a finding, so a cut table is never passed on.
  void Flush() {
    if (!buffer.empty() && !tableFailed && std::fwrite(buffer.data(), 1, buffer.size(), table) != buffer.size()) {
      TableFailed(errno);
    }
    buffer.clear();
  }

  // The table cannot be written: one finding naming it and the reason.
  void TableFailed(int error) {
    tableFailed = true;
    const std::string name = options.tableName.empty() ? "the temporary table" : ShownName(options.tableName);
    Error("wordrt-kit results: error: cannot write " + name + ": " + std::strerror(error != 0 ? error : EIO) + " [io]");
  }

  void AddExtraColumns(const std::vector<std::string>& header) {
    for (const std::string& name : header) {
      if (kPlacedItemColumns.count(name) != 0) continue;
      if (std::find(extraNames.begin(), extraNames.end(), name) != extraNames.end()) continue;
      extraNames.push_back(name);
      // A lab column named like one of the table's own keeps its value under "item_".
      bool clash = name == "source";
      for (int k = 0; k < kResultsColumnCount; ++k) clash = clash || name == kResultsColumns[k];
      extraHeader.push_back(clash ? "item_" + name : name);
    }
  }

  void WriteHeader() {
    if (options.excel) buffer += "\xEF\xBB\xBF";
    for (int k = 0; k < kResultsColumnCount; ++k) AppendField(buffer, kResultsColumns[k]);
    if (!options.runLogs.empty()) buffer += "session_start,station,";
    if (timingColumns) buffer += "timing_verdict,runq_us,cpu_stall_us,prime_frames,onset_source,frame_verdict,";
    for (const std::string& name : extraHeader) AppendField(buffer, name);
    AppendField(buffer, "source");
    buffer.back() = '\r';
    buffer += '\n';
  }

  // One table row.
  void WriteRow(const FilePlan& plan, const ResultRecord& r, const Items& items, size_t itemRow,
                const TimingLog* timing) {
    AppendField(buffer, plan.experiment);
    AppendField(buffer, plan.subject);
    AppendNumber(buffer, plan.session);
    AppendField(buffer, items.Cell(itemRow, items.list));
    AppendField(buffer, items.Cell(itemRow, items.seed));
    if (items.listTrial >= 0) {
      AppendField(buffer, items.Cell(itemRow, items.listTrial));  // the trial of the subject's list
    } else {
      AppendNumber(buffer, r.trial);
    }
    AppendField(buffer, items.Cell(itemRow, items.stimulus));
    AppendField(buffer, items.Cell(itemRow, items.second));
    AppendField(buffer, items.Cell(itemRow, items.type));
    AppendField(buffer, items.Cell(itemRow, items.split));
    AppendNumber(buffer, r.answer);
    bool rightCorrect = r.answer > 0;
    buffer += rightCorrect ? "right," : "left,";
    AppendNumber(buffer, r.condition);
    AppendNumber(buffer, r.tag);
    char rt[32];
    buffer.append(rt, static_cast<size_t>(ReactionTimeText(r, rt)));
    buffer += ',';
    AppendNumber(buffer, r.correct);
    bool rightPressed = (r.correct == 1) == rightCorrect;
    buffer += rightPressed ? "right," : "left,";
    buffer += plan.simulated ? "1," : "0,";
    if (!options.runLogs.empty()) {
      AppendField(buffer, plan.sessionStart);
      AppendField(buffer, plan.station);
    }
    if (timingColumns) AppendTimingCells(buffer, timing, r.trial);
    for (int column : items.extras) AppendField(buffer, items.Cell(itemRow, column));
    AppendField(buffer, plan.path);
    buffer.back() = '\r';
    buffer += '\n';
    if (buffer.size() >= (1 << 20)) Flush();
    ++run.rows;
  }

  // Reads a manifest whole; nullopt after a finding.
  std::optional<Items> LoadManifest(const std::string& path) {
    if (std::string reason; !ReadPulledFile(path, kMostResultsFileBytes, fileBytes, reason)) {
      Error(Finding(path, 1, 1, "cannot read the manifest: " + reason, "unreadable"));
      return std::nullopt;
    }
    Items items;
    items.origin = path;
    CsvReader reader(fileBytes);
    CsvError error;
    if (!ReadCsvRows(reader, items.header, [&](const std::vector<std::string_view>& row) {
          items.AddRow(row, reader.RecordLine());
          return true;
        }, error)) {
      Error(Finding(path, error.line, 1, error.message, "manifest"));
      return std::nullopt;
    }
    items.Resolve(extraNames);
    for (const char* required : {"trial", "answer", "condition", "tag"}) {
      if (items.Find(required) < 0) {
        Error(Finding(path, 1, 1, std::string("the manifest has no column \"") + required + "\"", "manifest"));
        return std::nullopt;
      }
    }
    // A trial named twice would join one item to two records, or hide a
    // record's loss behind the row count.
    std::map<std::string_view, int> trialLines;
    for (size_t k = 0; k < items.Rows(); ++k) {
      auto [first, fresh] = trialLines.emplace(items.Cell(k, items.trial), items.rowLines[k]);
      if (fresh) continue;
      Error(Finding(path, items.rowLines[k], 1,
                    "trial " + std::string(items.Cell(k, items.trial)) + " is named a second time (first on line " +
                        std::to_string(first->second) + ")",
                    "manifest"));
      return std::nullopt;
    }
    return items;
  }

  // The stimulus file's trials as items, read as wordrt reads them.
  std::optional<Items> LoadStimuli() {
    KitReadResult read = ReadStimulusFileAsWordrt(options.stimuli, options.modeOptions);
    std::string name = StimulusFileNameFor(options.stimuli, options.modeOptions);
    if (!read.opened) {
      Error(Finding(name, 1, 1, "cannot read the stimulus file", "unreadable"));
      return std::nullopt;
    }
    if (read.errorNumber != 0) {
      run.notes.push_back(name + ": wordrt stops reading it in trial " + std::to_string(read.errorTrial) +
                          " with error " + std::to_string(read.errorNumber) + "; the " +
                          std::to_string(read.trials.size()) + " trials before it are joined");
    }
    Items items;
    items.origin = name;
    items.header = {"trial", "stimulus", "second", "type", "split", "answer", "condition", "tag"};
    for (const KitTrial& t : read.trials) {
      // Texts back from code page 437; the mode's own lines only.
      const std::string row[] = {std::to_string(t.number), Cp437ToUtf8(t.stimulus),
                                 read.pairsMode ? Cp437ToUtf8(t.secondWord) : "",
                                 read.compoundMode ? std::to_string(t.compoundType) : "",
                                 read.compoundMode ? std::to_string(t.splitPosition) : "",
                                 std::to_string(t.answerCode), std::to_string(t.conditionCode),
                                 std::to_string(t.tagCode)};
      items.AddRow(std::vector<std::string_view>(std::begin(row), std::end(row)), 0);
    }
    items.Resolve(extraNames);
    return items;
  }

  // Checks records against items row by row; the first difference is a finding.
  bool Matches(const FilePlan& plan, const Items& items, bool whole) {
    int subject = items.Find("subject");
    if (subject >= 0 && items.Rows() > 0 && !SameSubject(std::string(items.Cell(0, subject)), plan.subject)) {
      run.notes.push_back(plan.path + ": joined to " + items.origin + ", which was written for subject " +
                          std::string(items.Cell(0, subject)) + ", not " + plan.subject);
    }
    for (size_t k = 0; k < records.size() && k < items.Rows(); ++k) {
      const ResultRecord& r = records[k];
      std::optional<int16_t> trial = WordrtCode(items.Cell(k, items.trial));
      std::optional<int16_t> answer = WordrtCode(items.Cell(k, items.answer));
      std::optional<int16_t> condition = WordrtCode(items.Cell(k, items.condition));
      std::optional<int16_t> tag = WordrtCode(items.Cell(k, items.tag));
      bool sameTrial = trial && *trial == static_cast<int16_t>(r.trial);
      if (sameTrial && answer == r.answer && condition == r.condition && tag == r.tag) continue;
      std::string where = items.origin + (items.rowLines[k] > 0 ? " line " + std::to_string(items.rowLines[k]) : "");
      Error(Finding(plan.path, r.line, 1,
                    "trial " + std::to_string(r.trial) + " has answer " + std::to_string(r.answer) + ", condition " +
                        std::to_string(r.condition) + ", tag " + std::to_string(r.tag) + " but " + where +
                        " has trial " + std::string(items.Cell(k, items.trial)) + ", answer " +
                        std::string(items.Cell(k, items.answer)) + ", condition " +
                        std::string(items.Cell(k, items.condition)) + ", tag " + std::string(items.Cell(k, items.tag)) +
                        ": the file was run with another list",
                    "item-mismatch"));
      return false;
    }
    if (records.size() > items.Rows()) {
      const ResultRecord& r = records[items.Rows()];
      Error(Finding(plan.path, r.line, 1,
                    "trial " + std::to_string(r.trial) + " is beyond the " + std::to_string(items.Rows()) +
                        " trials of " + items.origin + ": the file was run with another list",
                    "item-mismatch"));
      return false;
    }
    // A file cut by a fault has its finding; only one that stops cleanly
    // before its last trial ended early.
    if (whole && records.size() < items.Rows()) {
      run.notes.push_back(plan.path + ": " + std::to_string(records.size()) + " of the " +
                          std::to_string(items.Rows()) + " trials of " + items.origin +
                          " (the run ended early)");
    }
    return true;
  }

  // The timing log beside the file, when there is one; two are a finding.
  void PlanTimingLog(FilePlan& plan,
                     std::map<std::string, std::vector<std::pair<std::string, std::string>>>& cache) {
    std::vector<std::string> logs = TimingLogsBeside(plan.path, cache);
    if (logs.size() > 1) {
      Error(Finding(plan.path, 1, 1,
                    "more than one timing log names it (" + logs[0] + ", " + logs[1] + "); move the stale one away",
                    "timing-log"));
      plan.usable = false;
    } else if (logs.size() == 1) {
      plan.timingLog = logs[0];
      timingColumns = true;
    }
  }

  // Reads the plan's timing log and checks it against the records; false
  // after a finding.
  bool LoadTiming(const FilePlan& plan, TimingLog& log) {
    int line = 1;
    std::string text;
    if (!ReadTimingLog(plan.timingLog, log, line, text)) {
      Error(Finding(plan.timingLog, line, 1, text, "timing-log"));
      return false;
    }
    text = TimingLogMismatch(log, records, line);
    if (!text.empty()) {
      Error(Finding(plan.path, line, 1, text, "timing-mismatch"));
      return false;
    }
    if (log.rows.size() < records.size()) {
      run.notes.push_back(plan.path + ": " + plan.timingLog + " holds " + std::to_string(log.rows.size()) + " of its " +
                          std::to_string(records.size()) + " trials; the others have no timing cells");
    }
    return true;
  }

  // The session and first list trial a later session's manifest names.
  void ReadSession(FilePlan& plan) {
    std::string bytes, reason;
    CsvError error;
    if (!ReadPulledFile(plan.manifest, kMostResultsFileBytes, bytes, reason)) return;  // LoadManifest reports it
    std::optional<CsvTable> parsed = ParseCsv(bytes, error);
    if (!parsed || parsed->rows.empty()) return;
    std::optional<size_t> session = parsed->Column("session"), first = parsed->Column("list_trial");
    if (session) plan.session = std::max(1, std::atoi(parsed->rows[0][*session].c_str()));
    if (first) plan.firstTrial = std::max(1, std::atoi(parsed->rows[0][*first].c_str()));
  }

  // The session lines of a run log; a log that cannot be read is a finding.
  void LoadRunLog(const std::string& runLog) {
    std::string bytes, reason;
    if (!ReadPulledFile(runLog, kMostRunLogBytes, bytes, reason)) {
      Error(Finding(runLog, 1, 1, "cannot read the run log: " + reason, "run-log"));
      return;
    }
    CsvError error;
    std::optional<CsvTable> log = ParseCsv(bytes, error);
    std::optional<size_t> file, start, host, event, station;
    if (log) file = log->Column("results_file"), start = log->Column("start_time"), host = log->Column("host"),
             event = log->Column("event"), station = log->Column("station");
    if (!log || !start || !host) {
      Error(Finding(runLog, log ? 1 : error.line, 1, log ? "not a run log (no start_time, host)" : error.message,
                    "run-log"));
      return;
    }
    if (!file) return;  // a log older than the column: no file is named
    // Results files are named relative to the study folder: the log's own
    // folder, or the one above a station's log in runlogs/.
    std::string folder = FolderOf(runLog);
    if (BaseName(folder) == "runlogs") folder = FolderOf(folder);
    for (const std::vector<std::string>& row : log->rows) {
      if (event && !row[*event].empty() && row[*event] != "session") continue;
      if (row[*file].empty()) continue;
      std::string path = row[*file][0] == '/' ? row[*file] : folder + "/" + row[*file];
      const std::string& who = station && !row[*station].empty() ? row[*station] : row[*host];
      char real[PATH_MAX];
      if (realpath(path.c_str(), real) != nullptr) sessionsByFile[real] = {row[*start], who};
    }
  }

  std::vector<FilePlan> Plan() {
    for (const std::string& runLog : options.runLogs) LoadRunLog(runLog);
    std::vector<FilePlan> plans;
    std::map<std::string, std::vector<std::string>> manifestCache;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> timingCache;
    std::map<std::pair<std::string, std::string>, std::string> seen;
    for (const std::string& path : options.files) {
      FilePlan plan;
      plan.path = path;
      if (IsFolder(path)) {  // what it is, before what its name says
        Error(Finding(path, 1, 1, "cannot read it: Is a directory", "unreadable"));
        plan.usable = false;
        plans.push_back(plan);
        continue;
      }
      std::string experiment, subject;
      bool named = ExperimentAndSubjectFromName(path, experiment, subject);
      if (!options.experiment.empty()) experiment = options.experiment;
      if (!options.subject.empty()) subject = options.subject;
      if (!named && (options.subject.empty() || options.experiment.empty())) {
        Error(Finding(path, 1, 1,
                      "the name is not of the form EXPERdat.sSS; give the experiment and subject with --experiment "
                      "and --subject",
                      "file-name"));
        plan.usable = false;
      }
      plan.experiment = experiment;
      plan.subject = subject;
      std::string folder = FolderOf(path);
      plan.simulated = Exists(folder + "/" + kSimulatedMarkName);
      if (plan.usable && options.stimuli.empty()) {
        if (!options.manifest.empty()) {
          plan.manifest = options.manifest;
        } else {
          std::vector<std::string> matches;
          std::string where = options.manifestFolder.empty() ? folder : options.manifestFolder;
          // Names as given: no "./" in front of a manifest beside a bare file name.
          bool here = options.manifestFolder.empty() && path.find('/') == std::string::npos;
          std::string unlisted;
          for (const std::string& name : ManifestsIn(where, manifestCache, unlisted)) {
            if (SameSubject(SubjectOfManifestName(name), subject)) matches.push_back(here ? name : where + "/" + name);
          }
          if (!unlisted.empty()) {
            Error(Finding(path, 1, 1, unlisted + "; its manifest cannot be found", "unreadable"));
            plan.usable = false;
          } else if (matches.size() == 1) {
            plan.manifest = matches[0];
          } else {
            std::string text = matches.empty()
                                   ? "no manifest for subject \"" + subject + "\" " +
                                         (options.manifestFolder.empty() ? "beside it" : "in " + where) +
                                         " (ITEMS-s" + subject + kManifestSuffix + ")"
                                   : "more than one manifest for subject \"" + subject + "\" (" +
                                         matches[0] + ", " + matches[1] + ")";
            Error(Finding(path, 1, 1, text + "; give it with --manifest, or the stimulus file with --stimuli",
                          "no-manifest"));
            plan.usable = false;
          }
        }
      }
      if (plan.usable) PlanTimingLog(plan, timingCache);
      if (plan.usable && !plan.manifest.empty()) {
        std::optional<std::vector<std::string>> header = ManifestHeader(plan.manifest);
        if (header) AddExtraColumns(*header);
        if (header && std::find(header->begin(), header->end(), "session") != header->end()) ReadSession(plan);
      }
      if (plan.usable) {
        // A subject's sessions are one subject; the same session twice is not.
        auto key = std::make_pair(experiment, subject + "\n" + std::to_string(plan.session));
        auto earlier = seen.find(key);
        if (earlier != seen.end()) {
          Error(Finding(path, 1, 1,
                        "experiment \"" + experiment + "\" subject \"" + subject + "\"" +
                            (plan.session > 1 ? " session " + std::to_string(plan.session) : "") + " is also in " +
                            earlier->second,
                        "duplicate-subject"));
          plan.usable = false;
        } else {
          seen[key] = path;
        }
      }
      if (!sessionsByFile.empty()) {
        char real[PATH_MAX];
        auto logged = realpath(path.c_str(), real) != nullptr ? sessionsByFile.find(real) : sessionsByFile.end();
        if (logged != sessionsByFile.end()) std::tie(plan.sessionStart, plan.station) = logged->second;
      }
      plans.push_back(plan);
    }
    // Each subject's files together, where its first one was given, in the
    // order of the list's trials.
    std::map<std::pair<std::string, std::string>, size_t> firstPlace;
    for (size_t k = 0; k < plans.size(); ++k) firstPlace.emplace(std::make_pair(plans[k].experiment, plans[k].subject), k);
    std::stable_sort(plans.begin(), plans.end(), [&](const FilePlan& a, const FilePlan& b) {
      size_t pa = firstPlace[{a.experiment, a.subject}], pb = firstPlace[{b.experiment, b.subject}];
      if (pa != pb) return pa < pb;
      return a.firstTrial < b.firstTrial;
    });
    // Simulated runs are kept apart from real ones unless asked.
    bool anySimulated = false, anyReal = false;
    for (const FilePlan& p : plans) (p.simulated ? anySimulated : anyReal) = true;
    if (anySimulated && anyReal && !options.includeSimulated) {
      for (FilePlan& p : plans) {
        if (!p.simulated) continue;
        Error(Finding(p.path, 1, 1,
                      "comes from a simulated run (SIMULATED in its folder) and real results are given too; add "
                      "--include-simulated to table them together",
                      "simulated"));
        p.usable = false;
      }
    } else if (anySimulated) {
      run.notes.push_back("rows of simulated runs are marked simulated = 1");
    }
    return plans;
  }

  void Build() {
    std::vector<FilePlan> plans = Plan();
    std::optional<Items> stimuli;
    if (!options.stimuli.empty()) {
      stimuli = LoadStimuli();
      if (!stimuli) return;
    }
    WriteHeader();
    // The list's trials each subject's files hold so far: [first, last], file.
    std::map<std::pair<std::string, std::string>, std::vector<std::tuple<int, int, std::string>>> covered;
    for (size_t done = 0; done < plans.size(); ++done) {
      const FilePlan& plan = plans[done];
      if (options.progress) options.progress(done, plans.size());
      if (!plan.usable) continue;
      FileInHand inHand(plan.path);
      if (std::string reason; !ReadPulledFile(plan.path, kMostResultsFileBytes, fileBytes, reason)) {
        Error(Finding(plan.path, 1, 1, "cannot read the file: " + reason, "unreadable"));
        continue;
      }
      records.clear();
      ResultsFileError error;
      bool whole = ParseResultsFile(fileBytes, records, error);
      if (!whole) Error(Finding(plan.path, error.line, error.column, error.message, error.code));
      std::optional<Items> manifest;
      const Items* items = nullptr;
      if (stimuli) {
        items = &*stimuli;
      } else {
        manifest = LoadManifest(plan.manifest);
        if (!manifest) continue;
        items = &*manifest;
      }
      if (!Matches(plan, *items, whole)) continue;
      if (!records.empty()) {
        int first = plan.firstTrial, last = plan.firstTrial + static_cast<int>(records.size()) - 1;
        bool overlaps = false;
        for (const auto& [from, to, file] : covered[{plan.experiment, plan.subject}]) {
          if (first <= to && from <= last) {
            Error(Finding(plan.path, records[0].line, 1,
                          "subject \"" + plan.subject + "\" trials " + std::to_string(std::max(first, from)) + "-" +
                              std::to_string(std::min(last, to)) + " are recorded here and in " + file,
                          "duplicate-trial"));
            overlaps = true;
            break;
          }
        }
        if (overlaps) continue;
        covered[{plan.experiment, plan.subject}].emplace_back(first, last, plan.path);
      }
      TimingLog timing;
      if (!plan.timingLog.empty() && !LoadTiming(plan, timing)) continue;
      if (run.status != 0 && !options.keepGoing) continue;  // read on only to report
      const TimingLog* log = plan.timingLog.empty() ? nullptr : &timing;
      for (size_t k = 0; k < records.size(); ++k) WriteRow(plan, records[k], *items, k, log);
    }
    Flush();
  }
};

}  // namespace

ResultsTableRun WriteResultsTable(const ResultsTableOptions& options, std::FILE* out) {
  Builder builder(options);
  builder.table = options.outIsPending ? out : std::tmpfile();
  if (builder.table == nullptr) {
    builder.Error("wordrt-kit results: error: cannot make a temporary file for the table [io]");
    return builder.run;
  }
  builder.Build();
  errno = 0;
  if ((std::fflush(builder.table) != 0 || std::ferror(builder.table)) && !builder.tableFailed) builder.TableFailed(errno);
  if (!builder.tableFailed && (builder.run.status == 0 || options.keepGoing) && options.outIsPending) {
    builder.run.written = true;
  } else if (!builder.tableFailed && (builder.run.status == 0 || options.keepGoing)) {
    std::rewind(builder.table);
    char chunk[1 << 16];
    size_t n;
    bool copied = true;
    while (copied && (n = std::fread(chunk, 1, sizeof chunk, builder.table)) > 0) copied = std::fwrite(chunk, 1, n, out) == n;
    if (!copied || std::ferror(builder.table) || std::fflush(out) != 0) {
      builder.Error("wordrt-kit results: error: the table could not be written in full [io]");
      builder.run.rows = 0;
    } else {
      builder.run.written = true;
    }
  } else {
    builder.run.rows = 0;
  }
  if (!options.outIsPending) std::fclose(builder.table);
  return builder.run;
}
