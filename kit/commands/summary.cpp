// `wordrt-kit summary`: the command line of the summary and its report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "kit/tables/summary.h"
#include "kit/tables/summaryreport.h"
#include "kit/tables/timinglog.h"
#include "kit/tables/timingsummary.h"
#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/wordrt/findings.h"
#include "kit/base/progress.h"
#include "kit/commands/commands.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studyrun.h"
#include "kit/study/studystore.h"

namespace {

struct SummaryOptions {
  std::string table;
  std::string folder = ".";
  std::vector<std::string> trims;
  bool dropContended = false;
  bool dropFrameErrors = false;
  std::string study;  // the study the table is of: its condition labels and voided sessions
  std::string by;     // a column of the lab's own to group by too
  int tableFd = -1;
};

// What the study adds to the report: the lab's labels in place of the
// condition codes, and the voided sessions with their reasons. The CSV
// tables keep the codes. kExitOk, else the exit status, told.
int StudyForReport(const std::string& studyPath, const Summary& summary, Summary& labelled,
                   std::vector<std::string>& voided) {
  Study study;
  if (!LoadStudyOrReport(studyPath, study)) return kExitUsage;
  labelled = summary;
  std::map<std::string, std::string> labels(study.plan.conditions.begin(), study.plan.conditions.end());
  auto label = [&](std::string& cell) {
    auto found = labels.find(cell);
    if (found != labels.end()) cell = found->second + " (" + cell + ")";
  };
  for (std::string& c : labelled.conditions) label(c);
  for (TextTable* t : {&labelled.bySubjectCondition, &labelled.bySubjectConditionSide, &labelled.byCondition,
                       &labelled.byItem, &labelled.trimCounts}) {
    auto column = std::find(t->header.begin(), t->header.end(), "condition");
    if (column == t->header.end()) continue;
    size_t at = static_cast<size_t>(column - t->header.begin());
    for (std::vector<std::string>& row : t->rows) label(row[at]);
  }
  std::vector<RunLogEntry> log;
  std::string error;
  if (!ReadStudyRunLog(study, log, error)) {
    std::fprintf(stderr, "wordrt-kit summary: %s\n", error.c_str());
    return kExitUsage;
  }
  const std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
  // While a session counts on two stations the table holds one run or the
  // other (as the station last built it): no report of the study until the
  // lab says which one counts.
  const std::vector<SessionConflict> conflicts = SessionConflicts(histories);
  if (!conflicts.empty()) {
    std::fprintf(stderr, "wordrt-kit summary: no report of the study: %s\n",
                 DescribeConflict(study, conflicts.front()).c_str());
    return kExitFindings;
  }
  for (const auto& [subject, history] : histories) {
    for (const SessionRecord& s : history.sessions) {
      if (s.voided) {
        // A shared study's session is named by its station too: two may share a number.
        const std::string where = IsStudyRepository(study.folder) ? " on " + s.station : "";
        voided.push_back("subject " + subject + ", session " + std::to_string(s.line.session) + where + " (" +
                         s.line.startTime + "): " + s.voidReason);
      }
    }
  }
  return kExitOk;
}

// One output written whole to a pending file beside path; false with the
// reason when it cannot be.
bool Pending(const std::string& path, const std::string& bytes, PendingFile& file, std::string& reason) {
  return file.Create(path, reason) && file.Write(bytes, reason) && file.Close(reason);
}

// A table of rows read again from the input where they stand (trimmed.csv,
// timing_dropped.csv): each row made by text from its cells, written in
// blocks to a pending file for path. False with the reason when it cannot be
// written, or the input cannot be read again.
bool WriteRowsAgain(const std::string& path, CsvReader& reader, const std::string& header,
                    const std::vector<uint64_t>& rows,
                    const std::function<std::string(const std::vector<std::string_view>&, size_t)>& text,
                    PendingFile& file, std::string& reason) {
  std::string block = header;
  if (!file.Create(path, reason)) return false;
  std::vector<std::string_view> cells;
  for (size_t k = 0; k < rows.size(); ++k) {
    reader.Seek(rows[k]);
    if (!reader.Next(cells)) {
      reason = reader.ReadError() != 0 ? "cannot read the table again: " + std::string(std::strerror(reader.ReadError()))
                                       : "the table changed while it was read";
      return false;
    }
    block += text(cells, k);
    if (block.size() >= (1 << 20)) {
      if (!file.Write(block, reason)) return false;
      block.clear();
    }
  }
  return file.Write(block, reason) && file.Close(reason);
}

// The table read once, row by row, into the summary and the timing counts.
// The faults come out as they always have, whatever their order in the file:
// a semicolon table, then a fault of the CSV anywhere, then the options, then
// the first cell that is no number or flag.
struct SummaryRead {
  std::vector<std::string> header;
  std::optional<Summary> summary;
  TimingVerdictTally timing;
  std::vector<uint64_t> droppedForTiming;  // rows left out by --drop-contended
  std::vector<uint64_t> droppedForFrames;  // rows left out by --drop-frame-errors
};

int ReadTable(const SummaryOptions& options, const std::vector<TrimRule>& rules, CsvReader& reader,
              SummaryRead& read) {
  const std::string shownTable = ShownName(options.table);
  const char* table = shownTable.c_str();
  // A spreadsheet that saved the table again may have put semicolons between the cells.
  std::string_view firstLine = reader.FirstLine();
  if (firstLine.find(';') != std::string::npos && firstLine.find(',') == std::string::npos &&
      firstLine.find('\t') == std::string::npos) {
    std::fprintf(stderr,
                 "%s:1:1: error: the table is separated by semicolons (a spreadsheet saved it so); give the table "
                 "as `wordrt-kit results` wrote it, or save it with commas [csv]\n",
                 table);
    return kExitUsage;
  }
  struct stat st {};
  const double bytes =
      options.tableFd >= 0 && fstat(options.tableFd, &st) == 0 && st.st_size > 0 ? static_cast<double>(st.st_size) : 0;
  Progress progress("wordrt-kit summary: ");
  std::optional<SummaryBuilder> builder;
  std::optional<size_t> verdict, frameVerdict, experiment, subject;
  static const std::string_view kNone;
  long long rows = 0;
  CsvError csvError;
  bool complete = ReadCsvRows(reader, read.header, [&](const std::vector<std::string_view>& cells) {
    if (rows++ == 0) {  // the header is known from here on
      auto column = [&](const char* name) -> std::optional<size_t> {
        auto found = std::find(read.header.begin(), read.header.end(), name);
        if (found == read.header.end()) return std::nullopt;
        return static_cast<size_t>(found - read.header.begin());
      };
      verdict = column("timing_verdict");
      frameVerdict = column("frame_verdict");
      experiment = column("experiment");
      subject = column("subject");
      builder.emplace(read.header, rules, options.by);
      if ((options.dropContended && !verdict) || (options.dropFrameErrors && !frameVerdict) ||
          !builder->Error().empty()) {
        return false;
      }
    }
    if ((rows & 0x3fff) == 0 && bytes > 0) {
      progress.Show([&] {
        return "reading " + options.table + ", " +
               std::to_string(static_cast<int>(100 * static_cast<double>(reader.RecordOffset()) / bytes)) + " %";
      });
      if (rows == 0x4000) {  // the arrays sized once from the rows so far
        builder->Reserve(static_cast<size_t>(1.05 * bytes / static_cast<double>(reader.RecordOffset()) * 0x4000));
      }
    }
    if (options.dropFrameErrors && frameVerdict && IsFrameError(std::string(cells[*frameVerdict]))) {
      read.droppedForFrames.push_back(reader.RecordOffset());
      return true;
    }
    if (verdict) {
      bool busy = read.timing.Add(experiment ? cells[*experiment] : kNone, subject ? cells[*subject] : kNone,
                                  cells[*verdict], options.dropContended);
      if (busy && options.dropContended) {
        read.droppedForTiming.push_back(reader.RecordOffset());
        return true;
      }
    }
    return builder->Add(cells, reader.RecordLine(), reader.RecordOffset());
  }, csvError);
  progress.Clear();
  if (reader.ReadError() != 0) {
    std::fprintf(stderr, "wordrt-kit summary: cannot read %s: %s\n", table, std::strerror(reader.ReadError()));
    return kExitUsage;
  }
  if (!complete) {
    std::fprintf(stderr, "%s:%d:1: error: %s [csv]\n", table, csvError.line, csvError.message.c_str());
    return kExitUsage;
  }
  if (!builder) builder.emplace(read.header, rules);  // a header and no rows
  const bool optionsFail =
      options.dropContended && std::find(read.header.begin(), read.header.end(), "timing_verdict") == read.header.end();
  if (optionsFail) {
    std::fprintf(stderr, "wordrt-kit summary: --drop-contended: %s has no timing_verdict column (no timing log was "
                 "joined)\n", table);
    return kExitUsage;
  }
  if (options.dropFrameErrors &&
      std::find(read.header.begin(), read.header.end(), "frame_verdict") == read.header.end()) {
    std::fprintf(stderr, "wordrt-kit summary: --drop-frame-errors: %s has no frame_verdict column (no timing log was "
                 "joined)\n", table);
    return kExitUsage;
  }
  if (!builder->Error().empty()) {
    std::fprintf(stderr, "%s:%s\n", table, builder->Error().c_str());
    return kExitUsage;
  }
  read.summary = builder->Finish();
  return kExitOk;
}

int RunSummary(SummaryOptions options) {
  RemoveDeadTemporaries(options.folder);  // a killed call's, whatever this one decides
  FileInHand inHand(options.table);
  std::string error;
  std::optional<std::vector<TrimRule>> rules = ParseTrimRules(options.trims, error);
  if (!rules) {
    std::fprintf(stderr, "wordrt-kit summary: %s\n", error.c_str());
    return kExitUsage;
  }
  // A file is read in blocks and its trimmed rows again where they stand; a
  // pipe (/dev/stdin, <(...)) cannot be read twice, so it is held whole.
  std::string piped;
  std::unique_ptr<CsvReader> stream;
  if (Exists(options.table) && !IsFile(options.table) && !IsFolder(options.table)) {
    if (!ReadWholeFile(options.table, piped, error)) {
      std::fprintf(stderr, "wordrt-kit summary: cannot read %s: %s\n", ShownName(options.table).c_str(), error.c_str());
      return kExitUsage;
    }
    stream = std::make_unique<CsvReader>(piped);
  } else {
    options.tableFd = OpenToRead(options.table, error);
    if (options.tableFd < 0) {
      std::fprintf(stderr, "wordrt-kit summary: cannot read %s: %s\n", ShownName(options.table).c_str(), error.c_str());
      return kExitUsage;
    }
    stream = std::make_unique<CsvReader>(options.tableFd);
  }
  struct Closer {
    int fd;
    ~Closer() { CloseRead(fd); }
  } closer{options.tableFd};
  CsvReader& reader = *stream;
  SummaryRead read;
  if (int status = ReadTable(options, *rules, reader, read); status != kExitOk) return status;
  const Summary& summary = *read.summary;
  const std::vector<TimingVerdictCounts>& timing = read.timing.counts;
  std::string name = options.table.substr(options.table.find_last_of('/') + 1);
  std::vector<std::uint64_t> droppedRows;
  for (const DroppedRow& d : summary.dropped) droppedRows.push_back(d.row);
  // Each file in turn; the rows of trimmed.csv and timing_dropped.csv are read
  // again from the table where they stand.
  std::vector<std::pair<std::string, std::function<bool(const std::string&, PendingFile&, std::string&)>>> files;
  for (const TextTable* t : {&summary.bySubject, &summary.bySubjectCondition, &summary.bySubjectConditionSide,
                             &summary.byCondition, &summary.byItem}) {
    files.emplace_back(t->name, [t](const std::string& path, PendingFile& f, std::string& why) {
      return Pending(path, TableCsv(*t), f, why);
    });
  }
  for (const TextTable* t : {&summary.bySubjectColumn, &summary.byColumn}) {
    if (t->name.empty()) continue;
    files.emplace_back(t->name, [t](const std::string& path, PendingFile& f, std::string& why) {
      return Pending(path, TableCsv(*t), f, why);
    });
  }
  files.emplace_back("trimmed.csv", [&](const std::string& path, PendingFile& f, std::string& why) {
    return WriteRowsAgain(path, reader, CsvRow(TrimmedHeader(read.header)), droppedRows,
                          [&](const std::vector<std::string_view>& cells, size_t k) {
                            return TrimmedRowCsv(cells, summary, summary.dropped[k]);
                          }, f, why);
  });
  files.emplace_back(summary.trimCounts.name, [&](const std::string& path, PendingFile& f, std::string& why) {
    return Pending(path, TableCsv(summary.trimCounts), f, why);
  });
  Summary labelled;
  std::vector<std::string> voided;
  if (!options.study.empty()) {
    if (const int status = StudyForReport(options.study, summary, labelled, voided); status != kExitOk) return status;
  }
  files.emplace_back("report.html", [&](const std::string& path, PendingFile& f, std::string& why) {
    return Pending(path, ReportHtml(options.study.empty() ? summary : labelled, name, voided), f, why);
  });
  if (!timing.empty()) {
    files.emplace_back("timing_by_subject.csv", [&](const std::string& path, PendingFile& f, std::string& why) {
      return Pending(path, TableCsv(TimingTable(timing)), f, why);
    });
  }
  if (options.dropContended) {
    files.emplace_back("timing_dropped.csv", [&](const std::string& path, PendingFile& f, std::string& why) {
      return WriteRowsAgain(path, reader, CsvRow(read.header), read.droppedForTiming,
                            [](const std::vector<std::string_view>& cells, size_t) {
                              return CsvRow(std::vector<std::string>(cells.begin(), cells.end()));
                            }, f, why);
    });
  }
  if (options.dropFrameErrors) {
    files.emplace_back("frames_dropped.csv", [&](const std::string& path, PendingFile& f, std::string& why) {
      return WriteRowsAgain(path, reader, CsvRow(read.header), read.droppedForFrames,
                            [](const std::vector<std::string_view>& cells, size_t) {
                              return CsvRow(std::vector<std::string>(cells.begin(), cells.end()));
                            }, f, why);
    });
  }
  bool madeFolder = false;
  if (!EnsureFolder(options.folder, error, &madeFolder)) {
    std::fprintf(stderr, "wordrt-kit summary: cannot make %s: %s\n", ShownName(options.folder).c_str(), error.c_str());
    return kExitUsage;
  }
  // Every file written beside its name first, then all renamed into place:
  // a failure on the way leaves the earlier report as it was.
  std::vector<PendingFile> pending(files.size());
  auto nothingWritten = [&] {
    pending.clear();
    std::string ignored;
    if (madeFolder) RemoveFolder(options.folder, ignored);  // empty again: the folder this call made
    return kExitFindings;
  };
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string path = options.folder + "/" + files[k].first;
    std::string reason;
    if (!files[k].second(path, pending[k], reason)) {
      std::fprintf(stderr, "wordrt-kit summary: cannot write %s: %s; nothing written\n", ShownName(path).c_str(),
                   reason.c_str());
      return nothingWritten();
    }
  }
  for (size_t k = 0; k < pending.size(); ++k) {
    std::string reason;
    if (!pending[k].Commit(reason)) {
      std::fprintf(stderr, "wordrt-kit summary: cannot write %s: %s%s\n", ShownName(pending[k].FinalName()).c_str(),
                   reason.c_str(), k == 0 ? "; nothing written" : "; the files before it in the report are new, "
                   "the rest as they were");
      return k == 0 ? nothingWritten() : kExitFindings;
    }
  }
  // The log: what the rules dropped, and who is at chance.
  std::fprintf(stderr, "wordrt-kit summary: %lld trials, trimming %s\n", summary.trials,
               DescribeTrimRules(*rules).c_str());
  for (size_t r = 0; r < rules->size(); ++r) {
    std::fprintf(stderr, "wordrt-kit summary: %s dropped %lld correct trials (per subject and condition in %s)\n",
                 (*rules)[r].name.c_str(), summary.droppedByRule[r], summary.trimCounts.name.c_str());
  }
  for (const SubjectFlag& f : summary.flags) {
    if (f.atChance) {
      std::fprintf(stderr, "wordrt-kit summary: subject %s is at chance (accuracy %.3f, p = %.3g)\n",
                   ShownName(f.subject).c_str(), f.accuracy, f.pChance);
    }
  }
  for (const TimingVerdictCounts& c : timing) std::fprintf(stderr, "wordrt-kit summary: %s\n", TimingSentence(c).c_str());
  if (options.dropFrameErrors) {
    std::fprintf(stderr, "wordrt-kit summary: %zu trials whose frames were not the ones asked for dropped by "
                 "--drop-frame-errors (in frames_dropped.csv)\n", read.droppedForFrames.size());
  }
  if (summary.simulatedRows > 0) {
    std::fprintf(stderr, "wordrt-kit summary: %lld rows are from simulated runs\n", summary.simulatedRows);
  }
  std::fprintf(stderr, "wordrt-kit summary: wrote %s/report.html and its tables\n", ShownName(options.folder).c_str());
  return kExitOk;
}

}  // namespace

CommandRun SetupSummaryCommand(CLI::App& command) {
  auto options = std::make_shared<SummaryOptions>();
  command.add_option("TABLE", options->table, "the table of `wordrt-kit results`")->required();
  command.add_option("-o,--output", options->folder, "the folder for report.html and the tables (default: here)");
  command.add_option("--trim", options->trims,
                     "none (the default), abs:LOW:HIGH (keep correct RTs from LOW to HIGH ms), sd:K (drop beyond K "
                     "SD per subject and condition, after the absolute cut); may be given twice or as a,b")
      ->type_name("RULE")
      ->allow_extra_args(false);  // one rule per --trim, so TABLE may follow it
  command.add_flag("--drop-contended", options->dropContended,
                   "leave out the trials that wordrt's timing log marks contended or delayed (timed while the "
                   "machine was busy); they are kept in timing_dropped.csv");
  command.add_flag("--drop-frame-errors", options->dropFrameErrors,
                   "leave out the trials whose frames were not the ones asked for (frame_verdict wrong, from "
                   "wordrt -display wayland's timing log); they are kept in frames_dropped.csv");
  command.add_option("--by", options->by,
                     "a column of the table (an item column of the lab's, as lexicality) to group by as well: "
                     "by_subject_COLUMN.csv and by_COLUMN.csv");
  command.add_option("--study", options->study,
                     "the study the table is of: the report shows its condition labels ([analysis.conditions]) "
                     "and lists its voided sessions");
  return [options] { return RunSummary(*options); };
}
