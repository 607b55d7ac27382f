// `wordrt-kit summary`: a results table trimmed by named rules and summarised
// per subject, condition, side and item. Errors never count as reaction
// times; trimming drops correct trials only, and every drop is kept with the
// rule that made it.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/base/csv.h"

struct TrimRule {
  enum Kind { kAbsolute, kSd } kind = kAbsolute;
  double low = 0;   // kAbsolute: keep low <= rt <= high
  double high = 0;
  double sds = 0;   // kSd: drop beyond sds SD of the subject-and-condition mean
  std::string name;  // as given, e.g. "abs:200:2000"
};

// Parses --trim values: "none", "abs:LOW:HIGH", "sd:K", each value possibly a
// comma-separated list. The absolute cut always runs before the SD cut.
// nullopt with error set for anything else (HIGH not above LOW, K not above 0,
// "none" beside a rule, a rule twice).
std::optional<std::vector<TrimRule>> ParseTrimRules(const std::vector<std::string>& values, std::string& error);
// The rules in words, for the report: "none", or each rule described.
std::string DescribeTrimRules(const std::vector<TrimRule>& rules);

// A table of text cells, written as CSV and shown in the report.
struct TextTable {
  std::string name;  // file name, e.g. "by_condition.csv"
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

struct SubjectFlag {
  std::string experiment, subject;
  double accuracy = 0;
  double pChance = 1;
  bool atChance = false;
};

// A correct trial that a rule dropped: where its row is (as the rows were
// handed to the builder) and the index of the rule.
struct DroppedRow {
  uint64_t row = 0;
  int rule = 0;
};

struct Summary {
  std::vector<TrimRule> rules;
  TextTable bySubject, bySubjectCondition, bySubjectConditionSide, byCondition, byItem, trimCounts;
  // With a column to group by (--by): per subject and its value, and per
  // value across subjects (each subject weighs the same); else empty.
  TextTable bySubjectColumn, byColumn;
  std::vector<DroppedRow> dropped;  // in the table's order; trimmed.csv holds their rows
  std::vector<long long> droppedByRule;
  std::vector<SubjectFlag> flags;
  std::vector<std::string> conditions;               // in order
  std::vector<std::vector<double>> keptByCondition;  // the correct times kept, per condition in that order
  long long trials = 0, errors = 0, simulatedRows = 0;
};

// Builds the summary from the table's rows handed in one at a time, in the
// table's order, without keeping them: per trial only its reaction time,
// flags, cells and where its row is. The columns subject, condition, rt_ms
// and correct are required; experiment, side, tag, stimulus and simulated
// are used when present.
class SummaryBuilder {
 public:
  // Error() is set when a required column is missing, or byColumn (a
  // column of the lab's own to group by as well; "" for none) is.
  SummaryBuilder(const std::vector<std::string>& header, const std::vector<TrimRule>& rules,
                 const std::string& byColumn = "");
  ~SummaryBuilder();
  SummaryBuilder(const SummaryBuilder&) = delete;
  SummaryBuilder& operator=(const SummaryBuilder&) = delete;

  // One row, as wide as the header: its cells, the line where it starts and
  // where to find it again. False with Error() set for a cell that is no
  // number or flag.
  bool Add(const std::vector<std::string_view>& cells, int line, uint64_t row);
  // Room for about rows trials in all, so that the arrays need not grow.
  void Reserve(size_t rows);
  // Trims and builds every table; the builder is spent.
  Summary Finish();
  // "LINE:COL: error: text [code]", the file name left out; "" while none.
  const std::string& Error() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The whole summary of a table in memory (rows numbered from 0 in DroppedRow).
// nullopt with error set for a missing column or a cell that is no number or flag.
std::optional<Summary> Summarise(const CsvTable& table, const std::vector<TrimRule>& rules, std::string& error);

// The header of trimmed.csv: the table's own, then trim_rule.
std::vector<std::string> TrimmedHeader(const std::vector<std::string>& header);
// A dropped row of trimmed.csv, as it stands in the table, with its rule.
std::string TrimmedRowCsv(const std::vector<std::string_view>& cells, const Summary& summary, const DroppedRow& dropped);

// The table as CSV text (CR LF line ends).
// The table as CSV. guarded: every cell as SpreadsheetSafe gives it (for
// people opening it in a spreadsheet); else as it is (for R and Python).
std::string TableCsv(const TextTable& table, bool guarded = true);
