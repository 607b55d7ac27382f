// `wordrt-kit summary`: a results table trimmed by named rules and summarised
// per subject, condition, side and item. Errors never count as reaction
// times; trimming drops correct trials only, and every drop is kept with the
// rule that made it.
#pragma once
#include <optional>
#include <string>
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

struct SummaryTrial {
  size_t row = 0;  // index into the input table's rows
  std::string experiment, subject, condition, side, tag, stimulus;
  double rt = 0;
  bool correct = false;
  bool simulated = false;
  int dropped = -1;  // index of the rule that dropped it, or -1
};

struct SubjectFlag {
  std::string experiment, subject;
  double accuracy = 0;
  double pChance = 1;
  bool atChance = false;
};

struct Summary {
  std::vector<TrimRule> rules;
  std::vector<SummaryTrial> trials;
  TextTable bySubject, bySubjectCondition, bySubjectConditionSide, byCondition, byItem, trimmed, trimCounts;
  std::vector<SubjectFlag> flags;
  std::vector<std::string> conditions;  // in order
  long long simulatedRows = 0;
};

// Reads the table's rows (as `wordrt-kit results` writes them; the columns
// subject, condition, rt_ms and correct are required, experiment, side, tag,
// stimulus and simulated used when present) and builds every table. nullopt
// with error set ("LINE:COL: error: text [code]", the file name left out)
// for a missing column or a cell that is no number or flag.
std::optional<Summary> Summarise(const CsvTable& table, const std::vector<TrimRule>& rules, std::string& error);

// The table as CSV text (CR LF line ends).
std::string TableCsv(const TextTable& table);
