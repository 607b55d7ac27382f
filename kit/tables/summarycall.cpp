// One call of `wordrt-kit summary`, from the table to the report in place.
#include "kit/tables/summarycall.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "kit/base/csv.h"
#include "kit/base/progress.h"
#include "kit/tables/summaryreport.h"
#include "kit/tables/timinglog.h"
#include "kit/wordrt/findings.h"

namespace {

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

std::string FileError(const std::string& verb, const std::string& path, const std::string& reason) {
  return "cannot " + verb + " " + ShownName(path) + ": " + ShownName(reason);
}

}  // namespace

SummaryCall::SummaryCall(SummaryRequest request) : request_(std::move(request)), inHand_(request_.table) {
  RemoveDeadTemporaries(request_.folder);  // a killed call's, whatever this one decides
}

SummaryCall::~SummaryCall() {
  reader_.reset();
  CloseRead(tableFd_);
}

bool SummaryCall::Stop(SummaryStatus status, bool own, const std::string& text) {
  status_ = status;
  messages_.push_back({own, text});
  return false;
}

// The faults come out as they always have, whatever their order in the file:
// a semicolon table, then a fault of the CSV anywhere, then the options, then
// the first cell that is no number or flag.
bool SummaryCall::Read() {
  const SummaryRequest& options = request_;
  std::string error;
  std::optional<std::vector<TrimRule>> rules = ParseTrimRules(options.trims, error);
  if (!rules) return Stop(SummaryStatus::kRefused, true, error);
  rules_ = *rules;
  // A file is read in blocks and its trimmed rows again where they stand; a
  // pipe (/dev/stdin, <(...)) cannot be read twice, so it is held whole.
  if (Exists(options.table) && !IsFile(options.table) && !IsFolder(options.table)) {
    if (!ReadWholeFile(options.table, piped_, error)) {
      return Stop(SummaryStatus::kRefused, true, FileError("read", options.table, error));
    }
    reader_ = std::make_unique<CsvReader>(piped_);
  } else {
    tableFd_ = OpenToRead(options.table, error);
    if (tableFd_ < 0) return Stop(SummaryStatus::kRefused, true, FileError("read", options.table, error));
    reader_ = std::make_unique<CsvReader>(tableFd_);
  }
  CsvReader& reader = *reader_;
  const std::string table = ShownName(options.table);
  // A spreadsheet that saved the table again may have put semicolons between the cells.
  std::string_view firstLine = reader.FirstLine();
  if (firstLine.find(';') != std::string::npos && firstLine.find(',') == std::string::npos &&
      firstLine.find('\t') == std::string::npos) {
    return Stop(SummaryStatus::kRefused, false,
                table + ":1:1: error: the table is separated by semicolons (a spreadsheet saved it so); give the "
                        "table as `wordrt-kit results` wrote it, or save it with commas [csv]");
  }
  struct stat st {};
  const double bytes =
      tableFd_ >= 0 && fstat(tableFd_, &st) == 0 && st.st_size > 0 ? static_cast<double>(st.st_size) : 0;
  Progress progress("wordrt-kit summary: ");
  std::optional<SummaryBuilder> builder;
  std::optional<size_t> verdict, frameVerdict, experiment, subject;
  static const std::string_view kNone;
  long long rows = 0;
  CsvError csvError;
  bool complete = ReadCsvRows(reader, header_, [&](const std::vector<std::string_view>& cells) {
    if (rows++ == 0) {  // the header is known from here on
      auto column = [&](const char* name) -> std::optional<size_t> {
        auto found = std::find(header_.begin(), header_.end(), name);
        if (found == header_.end()) return std::nullopt;
        return static_cast<size_t>(found - header_.begin());
      };
      verdict = column("timing_verdict");
      frameVerdict = column("frame_verdict");
      experiment = column("experiment");
      subject = column("subject");
      builder.emplace(header_, rules_, options.by);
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
      droppedForFrames_.push_back(reader.RecordOffset());
      return true;
    }
    if (verdict) {
      bool busy = timing_.Add(experiment ? cells[*experiment] : kNone, subject ? cells[*subject] : kNone,
                              cells[*verdict], options.dropContended);
      if (busy && options.dropContended) {
        droppedForTiming_.push_back(reader.RecordOffset());
        return true;
      }
    }
    return builder->Add(cells, reader.RecordLine(), reader.RecordOffset());
  }, csvError);
  progress.Clear();
  if (reader.ReadError() != 0) {
    return Stop(SummaryStatus::kRefused, true, "cannot read " + table + ": " + std::strerror(reader.ReadError()));
  }
  if (!complete) {
    return Stop(SummaryStatus::kRefused, false,
                table + ":" + std::to_string(csvError.line) + ":1: error: " + csvError.message + " [csv]");
  }
  if (!builder) builder.emplace(header_, rules_);  // a header and no rows
  if (options.dropContended && std::find(header_.begin(), header_.end(), "timing_verdict") == header_.end()) {
    return Stop(SummaryStatus::kRefused, true,
                "--drop-contended: " + table + " has no timing_verdict column (no timing log was joined)");
  }
  if (options.dropFrameErrors && std::find(header_.begin(), header_.end(), "frame_verdict") == header_.end()) {
    return Stop(SummaryStatus::kRefused, true,
                "--drop-frame-errors: " + table + " has no frame_verdict column (no timing log was joined)");
  }
  if (!builder->Error().empty()) return Stop(SummaryStatus::kRefused, false, table + ":" + builder->Error());
  summary_ = builder->Finish();
  return true;
}

bool SummaryCall::Write(const Summary& shown, const std::vector<std::string>& voided) {
  const SummaryRequest& options = request_;
  const Summary& summary = *summary_;
  CsvReader& reader = *reader_;
  std::string error;
  std::string name = options.table.substr(options.table.find_last_of('/') + 1);
  std::vector<std::uint64_t> droppedRows;
  for (const DroppedRow& d : summary.dropped) droppedRows.push_back(d.row);
  // Each file in turn; the rows of trimmed.csv and timing_dropped.csv are read
  // again from the table where they stand.
  std::vector<std::pair<std::string, std::function<bool(const std::string&, PendingFile&, std::string&)>>> files;
  for (const TextTable* t : {&summary.bySubject, &summary.bySubjectCondition, &summary.bySubjectConditionSide,
                             &summary.byCondition, &summary.byItem}) {
    files.emplace_back(t->name, [t, &options](const std::string& path, PendingFile& f, std::string& why) {
      return Pending(path, TableCsv(*t, !options.raw), f, why);
    });
  }
  for (const TextTable* t : {&summary.bySubjectColumn, &summary.byColumn}) {
    if (t->name.empty()) continue;
    files.emplace_back(t->name, [t, &options](const std::string& path, PendingFile& f, std::string& why) {
      return Pending(path, TableCsv(*t, !options.raw), f, why);
    });
  }
  files.emplace_back("trimmed.csv", [&](const std::string& path, PendingFile& f, std::string& why) {
    return WriteRowsAgain(path, reader, CsvRow(TrimmedHeader(header_)), droppedRows,
                          [&](const std::vector<std::string_view>& cells, size_t k) {
                            return TrimmedRowCsv(cells, summary, summary.dropped[k]);
                          }, f, why);
  });
  files.emplace_back(summary.trimCounts.name, [&](const std::string& path, PendingFile& f, std::string& why) {
    return Pending(path, TableCsv(summary.trimCounts, !options.raw), f, why);
  });
  files.emplace_back("report.html", [&](const std::string& path, PendingFile& f, std::string& why) {
    return Pending(path, ReportHtml(shown, name, voided), f, why);
  });
  if (!timing_.counts.empty()) {
    files.emplace_back("timing_by_subject.csv", [&](const std::string& path, PendingFile& f, std::string& why) {
      return Pending(path, TableCsv(TimingTable(timing_.counts), !options.raw), f, why);
    });
  }
  auto rowsAsRead = [](const std::vector<std::string_view>& cells, size_t) {
    return CsvRow(std::vector<std::string>(cells.begin(), cells.end()));
  };
  if (options.dropContended) {
    files.emplace_back("timing_dropped.csv", [&](const std::string& path, PendingFile& f, std::string& why) {
      return WriteRowsAgain(path, reader, CsvRow(header_), droppedForTiming_, rowsAsRead, f, why);
    });
  }
  if (options.dropFrameErrors) {
    files.emplace_back("frames_dropped.csv", [&](const std::string& path, PendingFile& f, std::string& why) {
      return WriteRowsAgain(path, reader, CsvRow(header_), droppedForFrames_, rowsAsRead, f, why);
    });
  }
  bool madeFolder = false;
  if (!EnsureFolder(options.folder, error, &madeFolder)) {
    return Stop(SummaryStatus::kRefused, true, FileError("make", options.folder, error));
  }
  // Every file written beside its name first, then all renamed into place:
  // a failure on the way leaves the earlier report as it was.
  std::vector<PendingFile> pending(files.size());
  auto nothingWritten = [&](const std::string& text) {
    pending.clear();
    std::string ignored;
    if (madeFolder) RemoveFolder(options.folder, ignored);  // empty again: the folder this call made
    return Stop(SummaryStatus::kFindings, true, text);
  };
  for (size_t k = 0; k < files.size(); ++k) {
    const std::string path = options.folder + "/" + files[k].first;
    std::string reason;
    if (!files[k].second(path, pending[k], reason)) return nothingWritten(FileError("write", path, reason) + "; nothing written");
  }
  for (size_t k = 0; k < pending.size(); ++k) {
    std::string reason;
    if (!pending[k].Commit(reason)) {
      const std::string text = FileError("write", pending[k].FinalName(), reason);
      if (k == 0) return nothingWritten(text + "; nothing written");
      return Stop(SummaryStatus::kFindings, true,
                  text + "; the files before it in the report are new, the rest as they were");
    }
  }
  return true;
}
