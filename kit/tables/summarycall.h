// One call of `wordrt-kit summary`: the results table read once, row by row,
// into the summary and the timing counts (a file in blocks, a pipe held
// whole), then report.html and every table written beside their names and
// all renamed into place, the rows of trimmed.csv and of the dropped tables
// read again from the table where they stand.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/tables/summary.h"
#include "kit/tables/timingsummary.h"

class CsvReader;

struct SummaryRequest {
  std::string table;
  std::string folder = ".";
  std::vector<std::string> trims;
  bool dropContended = false;
  bool dropFrameErrors = false;
  std::string by;  // a column of the lab's own to group by too
  bool raw = false;  // the tables' cells as they are, without the spreadsheet guard (SpreadsheetSafe)
};

enum class SummaryStatus {
  kDone,
  kFindings,  // nothing written, or (a rename failed midway) the report partly new, said so
  kRefused,   // a usage error or an unreadable table: nothing written
};

// A line for standard error: own, the command's own words, said after its
// name; else in the table's form (t.csv:3:1: error: ...).
struct SummaryMessage {
  bool own = true;
  std::string text;  // shown safely already
};

class SummaryCall {
 public:
  explicit SummaryCall(SummaryRequest request);
  ~SummaryCall();
  SummaryCall(const SummaryCall&) = delete;
  SummaryCall& operator=(const SummaryCall&) = delete;

  // Reads the table and summarises it; false when the call stops here
  // (Status, Messages).
  bool Read();
  // After Read: what it found.
  const Summary& Result() const { return *summary_; }
  const std::vector<TrimRule>& Rules() const { return rules_; }
  const std::vector<TimingVerdictCounts>& Timing() const { return timing_.counts; }
  size_t DroppedForFrames() const { return droppedForFrames_.size(); }

  // Writes the report (of shown: the summary itself, or it with a study's
  // labels, and the voided sessions it lists) and every table, all or none;
  // false when they could not be (Status, Messages).
  bool Write(const Summary& shown, const std::vector<std::string>& voided);

  SummaryStatus Status() const { return status_; }
  const std::vector<SummaryMessage>& Messages() const { return messages_; }

 private:
  bool Stop(SummaryStatus status, bool own, const std::string& text);

  SummaryRequest request_;
  FileInHand inHand_;  // the table, for a failure that cannot name it otherwise
  std::vector<TrimRule> rules_;
  std::string piped_;  // a pipe's bytes, held whole
  int tableFd_ = -1;
  std::unique_ptr<CsvReader> reader_;
  std::vector<std::string> header_;
  std::optional<Summary> summary_;
  TimingVerdictTally timing_;
  std::vector<uint64_t> droppedForTiming_;  // rows left out by --drop-contended
  std::vector<uint64_t> droppedForFrames_;  // rows left out by --drop-frame-errors
  SummaryStatus status_ = SummaryStatus::kDone;
  std::vector<SummaryMessage> messages_;
};
