// Trimming and the summary tables.
#include "kit/analysis/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>

#include "kit/analysis/summarystats.h"

namespace {

// Turns a trial table into summary tables: it parses trimming rules, marks the trials they drop,
// and tallies what remains by subject, condition, side and item. ParseTrimRules yields the ordered
// rule list; Summarise checks the rows, lets ApplyTrimming write into each trial the index of the
// rule that dropped it, and then builds every table from those marked trials. That index is
// meaningful only with the same rule list, so the list must not be reordered in between. Grouping
// goes through maps ordered by KeyLess, which also fixes the order of the output rows. TableCsv
// turns a finished table into text.
constexpr double kChanceLevel = 0.05;  // one-sided binomial test against guessing
constexpr int kRtDecimals = 3;
constexpr int kAccuracyDecimals = 4;

// The whole text has to be a finite number: "12ms", "inf" and an empty cell all fail. Callers use
// value only after a true result.
bool ParseNumber(const std::string& text, double& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && std::isfinite(value);
}

// Keys compare cell by cell, numbers by value, so condition 10 follows 9.
bool CellLess(const std::string& a, const std::string& b) {
  // x and y are read only when both cells parsed. Equal values spelled differently, such as "1"
  // and "1.0", fall through to the text order and so remain separate keys.
  double x, y;
  bool nx = ParseNumber(a, x), ny = ParseNumber(b, y);
  if (nx && ny && x != y) return x < y;
  if (nx != ny) return nx;  // numbers first
  return a < b;
}

// Orders single cells and whole keys alike. In a key the first differing cell decides, so {"e",
// "2"} comes before {"e", "10"}; if one key is the beginning of the other, the shorter comes
// first.
struct KeyLess {
  bool operator()(const std::string& a, const std::string& b) const { return a != b && CellLess(a, b); }
  bool operator()(const std::vector<std::string>& a, const std::vector<std::string>& b) const {
    for (size_t k = 0; k < a.size() && k < b.size(); ++k) {
      if (a[k] != b[k]) return CellLess(a[k], b[k]);
    }
    return a.size() < b.size();
  }
};

// The counts always add up: trials equals errors plus trimmed plus the size of kept, because Count
// puts each trial in exactly one of the three.
struct Cell {
  long trials = 0, errors = 0, trimmed = 0;
  std::vector<double> kept;  // correct reaction times after trimming
  std::string stimulus;      // the first seen, for items
};

using Key = std::vector<std::string>;
using Cells = std::map<Key, Cell, KeyLess>;

// Reads the trial's dropped mark, so trimming has to be finished before the first call. An error
// counts as an error whatever its time.
void Count(Cells& cells, const Key& key, const SummaryTrial& t) {
  Cell& c = cells[key];
  if (c.trials == 0) c.stimulus = t.stimulus;
  ++c.trials;
  if (!t.correct) ++c.errors;
  if (t.correct && t.dropped >= 0) ++c.trimmed;
  if (t.correct && t.dropped < 0) c.kept.push_back(t.rt);
}

// 40 trials with 3 errors give 0.925. Trimmed trials still count as correct here, so trimming
// never changes accuracy.
std::optional<double> Accuracy(const Cell& c) {
  if (c.trials == 0) return std::nullopt;
  return static_cast<double>(c.trials - c.errors) / static_cast<double>(c.trials);
}

// Must match the order of the values in CellCells, since header and rows are joined only by
// position.
const std::vector<std::string> kCellColumns = {"trials", "errors", "accuracy", "trimmed", "kept",
                                               "mean_rt", "median_rt", "sd_rt"};

std::vector<std::string> CellCells(const Cell& c) {
  return {std::to_string(c.trials),
          std::to_string(c.errors),
          NumberText(Accuracy(c), kAccuracyDecimals),
          std::to_string(c.trimmed),
          std::to_string(c.kept.size()),
          NumberText(MeanOf(c.kept), kRtDecimals),
          NumberText(MedianOf(c.kept), kRtDecimals),
          NumberText(SdOf(c.kept), kRtDecimals)};
}

// Writes one row per map entry in map order. Summarise depends on this when it walks the same map
// again and adds columns by row number.
TextTable CellTable(const std::string& name, const std::vector<std::string>& keyColumns, const Cells& cells) {
  TextTable t;
  t.name = name;
  t.header = keyColumns;
  t.header.insert(t.header.end(), kCellColumns.begin(), kCellColumns.end());
  for (const auto& [key, cell] : cells) {
    std::vector<std::string> row = key;
    std::vector<std::string> values = CellCells(cell);
    row.insert(row.end(), values.begin(), values.end());
    t.rows.push_back(row);
  }
  return t;
}

// Rules run in list order, each seeing only the correct trials that earlier ones kept. A negative
// dropped means kept; otherwise it is the index of the first rule that removed the trial, and
// later rules never overwrite it.
void ApplyTrimming(std::vector<SummaryTrial>& trials, const std::vector<TrimRule>& rules) {
  for (size_t r = 0; r < rules.size(); ++r) {
    const TrimRule& rule = rules[r];
    if (rule.kind == TrimRule::kAbsolute) {
      for (SummaryTrial& t : trials) {
        // Both limits are themselves allowed: under abs:200:2000 a time of exactly 200 or 2000
        // stays.
        if (t.correct && t.dropped < 0 && (t.rt < rule.low || t.rt > rule.high)) t.dropped = static_cast<int>(r);
      }
      continue;
    }
    // Per subject and condition: the mean and SD of the correct trials still
    // kept, then one pass that drops those beyond the bound.
    std::map<Key, std::vector<double>, KeyLess> groups;
    for (const SummaryTrial& t : trials) {
      if (t.correct && t.dropped < 0) groups[{t.experiment, t.subject, t.condition}].push_back(t.rt);
    }
    std::map<Key, std::pair<double, double>, KeyLess> bounds;
    for (const auto& [key, rts] : groups) {
      std::optional<double> mean = MeanOf(rts), sd = SdOf(rts);
      // With a mean of 600, an SD of 100 and sd:2.5 the bounds are 350 and 850. A group for which
      // no SD can be given gets no entry and loses nothing.
      if (mean && sd) bounds[key] = {*mean - rule.sds * *sd, *mean + rule.sds * *sd};
    }
    // A separate loop after all bounds are fixed, so that dropping one trial cannot shift the
    // limits for the next.
    for (SummaryTrial& t : trials) {
      if (!t.correct || t.dropped >= 0) continue;
      auto found = bounds.find({t.experiment, t.subject, t.condition});
      if (found == bounds.end()) continue;
      if (t.rt < found->second.first || t.rt > found->second.second) t.dropped = static_cast<int>(r);
    }
  }
}

}  // namespace

// Rules may come as separate values or joined by commas. An empty piece, as after a trailing
// comma, matches no rule form and is refused. The result is empty both for "none" and when no
// value is given.
std::optional<std::vector<TrimRule>> ParseTrimRules(const std::vector<std::string>& values, std::string& error) {
  std::vector<std::string> parts;
  for (const std::string& value : values) {
    size_t start = 0;
    while (true) {
      size_t comma = value.find(',', start);
      parts.push_back(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  std::vector<TrimRule> rules;
  bool none = false;
  for (const std::string& part : parts) {
    TrimRule rule;
    rule.name = part;
    double a, b;
    if (part == "none") {
      none = true;
      continue;
    }
    if (part.rfind("abs:", 0) == 0) {
      // The search starts after "abs:". In abs:200:2000 it finds the colon at position 7, which
      // leaves "200" before it and "2000" after it.
      size_t colon = part.find(':', 4);
      if (colon == std::string::npos || !ParseNumber(part.substr(4, colon - 4), a) ||
          !ParseNumber(part.substr(colon + 1), b) || !(b > a)) {
        error = "--trim " + part + ": write abs:LOW:HIGH in ms, HIGH above LOW (abs:200:2000)";
        return std::nullopt;
      }
      rule.kind = TrimRule::kAbsolute;
      rule.low = a;
      rule.high = b;
    } else if (part.rfind("sd:", 0) == 0) {
      // Written as a negated comparison, so K equal to 0 is refused along with negative values.
      if (!ParseNumber(part.substr(3), a) || !(a > 0)) {
        error = "--trim " + part + ": write sd:K with K above 0 (sd:2.5)";
        return std::nullopt;
      }
      rule.kind = TrimRule::kSd;
      rule.sds = a;
    } else {
      error = "--trim " + part + ": the rules are none, abs:LOW:HIGH and sd:K";
      return std::nullopt;
    }
    // At most one rule of each kind, so a list holds no more than one absolute and one SD rule.
    for (const TrimRule& other : rules) {
      if (other.kind == rule.kind) {
        error = "--trim " + part + ": a second " + (rule.kind == TrimRule::kSd ? "SD" : "absolute") + " rule";
        return std::nullopt;
      }
    }
    rules.push_back(rule);
  }
  // Checked after the loop, so "none" conflicts with a rule whichever of them was written first.
  if (none && !rules.empty()) {
    error = "--trim none beside the rule " + rules[0].name;
    return std::nullopt;
  }
  // The order of application follows the kind and not the order typed. It matters because an SD
  // rule computes its bounds from the trials still kept at that point.
  std::stable_sort(rules.begin(), rules.end(),
                   [](const TrimRule& x, const TrimRule& y) { return x.kind < y.kind; });
  return rules;
}

// Lists the rules in the order they are applied, so the wording "kept so far" holds for the
// sequence as written.
std::string DescribeTrimRules(const std::vector<TrimRule>& rules) {
  if (rules.empty()) return "none: every correct reaction time is kept";
  std::string text;
  for (const TrimRule& rule : rules) {
    if (!text.empty()) text += "; then ";
    char words[200];
    if (rule.kind == TrimRule::kAbsolute) {
      std::snprintf(words, sizeof words, "%s: correct reaction times below %g ms or above %g ms dropped",
                    rule.name.c_str(), rule.low, rule.high);
    } else {
      std::snprintf(words, sizeof words,
                    "%s: correct reaction times more than %g SD from their subject's mean in the condition dropped "
                    "(mean and SD of the correct trials kept so far, one pass)",
                    rule.name.c_str(), rule.sds);
    }
    text += words;
  }
  return text + ". Errors are never trimmed and never count as reaction times.";
}

// Stops at the first missing column or bad cell and returns nullopt with a message that carries
// line and column. All rows are read and checked before anything is trimmed or counted.
std::optional<Summary> Summarise(const CsvTable& table, const std::vector<TrimRule>& rules, std::string& error) {
  Summary s;
  s.rules = rules;
  std::optional<size_t> subject = table.Column("subject"), condition = table.Column("condition"),
                        rt = table.Column("rt_ms"), correct = table.Column("correct");
  std::optional<size_t> experiment = table.Column("experiment"), side = table.Column("side"),
                        tag = table.Column("tag"), stimulus = table.Column("stimulus"),
                        simulated = table.Column("simulated");
  // Only these four columns are required. The others read as empty text when absent, so a table
  // without an experiment column forms one experiment with a blank name.
  for (auto [name, column] : {std::pair{"subject", subject}, {"condition", condition}, {"rt_ms", rt},
                              {"correct", correct}}) {
    if (!column) {
      error = "1:1: error: the table has no column \"" + std::string(name) + "\"; give the table that "
              "`wordrt-kit results` wrote [missing-column]";
      return std::nullopt;
    }
  }
  auto cell = [](const std::vector<std::string>& row, std::optional<size_t> column) {
    return column ? row[*column] : std::string();
  };
  // A set ordered by KeyLess removes duplicates and puts condition 9 before 10.
  std::set<std::string, KeyLess> conditions;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const std::vector<std::string>& row = table.rows[r];
    SummaryTrial t;
    // Remembers the source row, so that trimmed.csv can repeat it with all its columns.
    t.row = r;
    t.experiment = cell(row, experiment);
    t.subject = row[*subject];
    t.condition = row[*condition];
    t.side = cell(row, side);
    t.tag = cell(row, tag);
    t.stimulus = cell(row, stimulus);
    // Line and column as a person counts them: the column index starts at 0, hence the + 1.
    std::string line = std::to_string(table.rowLines[r]) + ":" + std::to_string(*rt + 1) + ": error: ";
    // Applies to error trials as well, although their times are never averaged: every row needs a
    // finite rt_ms.
    if (!ParseNumber(row[*rt], t.rt)) {
      error = line + "rt_ms \"" + row[*rt] + "\" is not a number [bad-cell]";
      return std::nullopt;
    }
    const std::string& flag = row[*correct];
    if (flag != "0" && flag != "1") {
      error = std::to_string(table.rowLines[r]) + ":" + std::to_string(*correct + 1) + ": error: correct \"" + flag +
              "\" is neither 1 nor 0 [bad-cell]";
      return std::nullopt;
    }
    t.correct = flag == "1";
    t.simulated = cell(row, simulated) == "1";
    if (t.simulated) ++s.simulatedRows;
    conditions.insert(t.condition);
    s.trials.push_back(t);
  }
  s.conditions.assign(conditions.begin(), conditions.end());
  // Has to come before the tallies below, which sort trials by their dropped mark.
  ApplyTrimming(s.trials, rules);

  Cells bySubject, bySubjectCondition, bySubjectConditionSide, byItem;
  // Holds only subjects with at least one simulated row; presence of the key is the answer, and
  // false is never stored.
  std::map<Key, bool, KeyLess> subjectSimulated;
  for (const SummaryTrial& t : s.trials) {
    Count(bySubject, {t.experiment, t.subject}, t);
    Count(bySubjectCondition, {t.experiment, t.subject, t.condition}, t);
    Count(bySubjectConditionSide, {t.experiment, t.subject, t.condition, t.side}, t);
    Count(byItem, {t.experiment, t.condition, t.tag}, t);
    if (t.simulated) subjectSimulated[{t.experiment, t.subject}] = true;
  }

  s.bySubject = CellTable("by_subject.csv", {"experiment", "subject"}, bySubject);
  s.bySubject.header.insert(s.bySubject.header.end(), {"p_chance", "at_chance", "simulated"});
  // r follows the map in step with the rows CellTable wrote from it, so the extra cells land on
  // the right subject.
  size_t r = 0;
  for (const auto& [key, c] : bySubject) {
    SubjectFlag flag;
    flag.experiment = key[0];
    flag.subject = key[1];
    flag.accuracy = Accuracy(c).value_or(0);
    flag.pChance = BinomialUpperTailHalf(c.trials - c.errors, c.trials);
    // A subject counts as at chance unless guessing is unlikely enough; exactly 0.05 is still
    // flagged. With a tail that includes the observed count, 8 of 10 correct gives 56/1024, about
    // 0.055, and is flagged, while 9 of 10 gives about 0.011 and is not.
    flag.atChance = flag.pChance >= kChanceLevel;
    char p[32];
    // The rounding to four significant digits affects only the table; the flag is decided on the
    // full value.
    std::snprintf(p, sizeof p, "%.4g", flag.pChance);
    s.bySubject.rows[r].insert(s.bySubject.rows[r].end(),
                               {p, flag.atChance ? "1" : "0", subjectSimulated.count(key) ? "1" : "0"});
    s.flags.push_back(flag);
    ++r;
  }
  s.bySubjectCondition =
      CellTable("by_subject_condition.csv", {"experiment", "subject", "condition"}, bySubjectCondition);
  s.bySubjectConditionSide =
      CellTable("by_subject_condition_side.csv", {"experiment", "subject", "condition", "side"}, bySubjectConditionSide);

  // Per condition across subjects: the mean of the subject means (each
  // subject weighs the same), with its standard error.
  std::map<Key, std::pair<std::vector<double>, std::vector<double>>, KeyLess> perCondition;  // means, accuracies
  // Plain sums over subjects for the count columns, kept apart from the means of subject means.
  // The kept times are gathered here only for their number.
  std::map<Key, Cell, KeyLess> conditionTotals;
  for (const auto& [key, c] : bySubjectCondition) {
    // Leaves out the subject, key[1], so all subjects of a condition meet in one entry.
    Key k = {key[0], key[2]};
    auto& [means, accuracies] = perCondition[k];
    // A subject with 2 kept trials averaging 500 and another with 8 averaging 700 give 600, not
    // the pooled 660. A subject with no kept time adds an accuracy but no mean, so
    // subjects_with_rt can be smaller than subjects.
    if (std::optional<double> mean = MeanOf(c.kept)) means.push_back(*mean);
    if (std::optional<double> acc = Accuracy(c)) accuracies.push_back(*acc);
    Cell& total = conditionTotals[k];
    total.trials += c.trials;
    total.errors += c.errors;
    total.trimmed += c.trimmed;
    total.kept.insert(total.kept.end(), c.kept.begin(), c.kept.end());
  }
  s.byCondition.name = "by_condition.csv";
  s.byCondition.header = {"experiment", "condition", "subjects", "subjects_with_rt", "mean_rt", "se_rt",
                          "mean_accuracy", "se_accuracy", "trials", "errors", "trimmed", "kept"};
  for (const auto& [key, values] : perCondition) {
    const Cell& total = conditionTotals[key];
    s.byCondition.rows.push_back({key[0], key[1], std::to_string(values.second.size()),
                                  std::to_string(values.first.size()), NumberText(MeanOf(values.first), kRtDecimals),
                                  NumberText(SeOf(values.first), kRtDecimals),
                                  NumberText(MeanOf(values.second), kAccuracyDecimals),
                                  NumberText(SeOf(values.second), kAccuracyDecimals), std::to_string(total.trials),
                                  std::to_string(total.errors), std::to_string(total.trimmed),
                                  std::to_string(total.kept.size())});
  }

  s.byItem = CellTable("by_item.csv", {"experiment", "condition", "tag"}, byItem);
  // Goes in right after the three key columns. The rows below use the same offset of 3, and the
  // two must change together.
  s.byItem.header.insert(s.byItem.header.begin() + 3, "stimulus");
  r = 0;
  for (const auto& [key, c] : byItem) {
    std::vector<std::string>& row = s.byItem.rows[r++];
    row.insert(row.begin() + 3, c.stimulus);
  }

  // Every dropped trial, as it stands in the table, with its rule.
  s.trimmed.name = "trimmed.csv";
  s.trimmed.header = table.header;
  s.trimmed.header.push_back("trim_rule");
  // Trials are still in table order, so the dropped rows are too. Errors never appear, since
  // trimming passes over them.
  for (const SummaryTrial& t : s.trials) {
    if (t.dropped < 0) continue;
    std::vector<std::string> row = table.rows[t.row];
    // dropped indexes the very list given to ApplyTrimming, so the name is that of the rule that
    // removed the trial.
    row.push_back(rules[static_cast<size_t>(t.dropped)].name);
    s.trimmed.rows.push_back(row);
  }
  // How many each rule dropped per subject and condition.
  s.trimCounts.name = "trim_counts.csv";
  s.trimCounts.header = {"experiment", "subject", "condition", "correct"};
  for (const TrimRule& rule : rules) s.trimCounts.header.push_back(rule.name);
  s.trimCounts.header.push_back("kept");
  std::map<Key, std::vector<long>, KeyLess> counts;
  for (const SummaryTrial& t : s.trials) {
    // Slot 0 counts correct trials, slots 1 to the number of rules count what each rule dropped,
    // and the last slot counts the kept ones. With two rules, 20 correct trials might read 20, 1,
    // 2, 17: the first is the sum of the rest.
    std::vector<long>& n = counts[{t.experiment, t.subject, t.condition}];
    // Sized before errors are skipped, so a subject with nothing but errors in a condition still
    // gets a row of zeros.
    n.resize(rules.size() + 2);
    if (!t.correct) continue;
    ++n[0];
    if (t.dropped >= 0) ++n[1 + static_cast<size_t>(t.dropped)];
    else ++n[rules.size() + 1];
  }
  // The slots are written in the order of the header built above, one cell each.
  for (const auto& [key, n] : counts) {
    std::vector<std::string> row = key;
    for (long v : n) row.push_back(std::to_string(v));
    s.trimCounts.rows.push_back(row);
  }
  return s;
}

// A table without rows still gives its header line, so an empty trimmed.csv keeps its columns.
std::string TableCsv(const TextTable& table) {
  std::string text = CsvRow(table.header);
  for (const std::vector<std::string>& row : table.rows) text += CsvRow(row);
  return text;
}
