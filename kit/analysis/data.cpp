// The plan applied to the study table.
#include "kit/analysis/data.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <set>
#include <tuple>

#include "kit/analysis/plan.h"
#include "kit/tables/summary.h"
#include "kit/tables/summarystats.h"
#include "kit/tables/timinglog.h"

// Marks the rows of the study table with what the plan leaves out, then writes the marked trials
// and the cell means as CSV text. PrepareAnalysisData does the marking in an order its steps
// depend on: columns are checked, rows become trials, units are excluded by accuracy, and only
// trials of the units that stay reach min_rt and the trimming rules. AnalysisTrialsCsv,
// CellMeansCsv and MissingModelData read the finished marks through KeptRt and change nothing. The
// names here stand in the order in which AnalysisTrialsCsv fills its rows, so the two must change
// together.
const std::vector<std::string> kAnalysisTrialColumns = {"subject", "item",     "list",    "session",
                                                        "condition", "rt",     "correct", "excluded",
                                                        "trimmed",   "kept_rt"};

namespace {

constexpr double kChanceLevel = 0.05;  // as summary flags a subject at chance

// The first entry with the code wins, and a code without a label stands for itself. Two codes with
// the same label become one condition from here on.
std::string LabelOf(const AnalysisPlan& plan, const std::string& code) {
  for (const auto& [c, label] : plan.conditions) {
    if (c == code) return label;
  }
  return code;
}

// Each subject's sessions as the run log has them: the total records the
// results file held after each one.
std::map<std::string, std::vector<int>> SessionEnds(const std::vector<RunLogEntry>& log) {
  // The totals kept for a subject strictly increase: logged totals of 40, 40 and 90 give {40, 90},
  // so records 1 to 40 are session 1 and 41 to 90 session 2.
  std::map<std::string, std::vector<int>> ends;
  for (const RunLogEntry& e : log) {
    std::vector<int>& subject = ends[e.subject];
    // A session that added nothing (a refusal, no terminal) is no session of the data.
    if (e.trialsRecorded > (subject.empty() ? 0 : subject.back())) subject.push_back(e.trialsRecorded);
  }
  return ends;
}

// 17 significant digits bring a double back unchanged from text, so the times that go to Summarise
// through a CsvTable lose nothing on the way.
std::string Format17(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The shortest text that reads back as the same double: -5.3, not
// -5.2999999999999998.
std::string Shortest(double value) {
  char text[40];
  std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating null, so the text is cut at the end pointer. A double's
  // shortest form fits well within the 40 characters.
  return std::string(text, end.ptr);
}

}  // namespace

std::optional<AnalysisData> PrepareAnalysisData(const Study& study, const CsvTable& table,
                                                const std::vector<RunLogEntry>& log, std::string& error) {
  const AnalysisPlan& plan = study.plan;
  AnalysisData data;
  for (const PlannedEffect& e : plan.effects) {
    if (e.onlyColumn.empty()) continue;
    bool seen = false;
    // Each filter column is kept once, at its first use: filters a, none, a, b give {a, b}. This
    // order is also that of AnalysisTrial::only and of the columns in trials.csv.
    for (const std::string& c : data.onlyColumns) seen = seen || c == e.onlyColumn;
    if (!seen) data.onlyColumns.push_back(e.onlyColumn);
  }
  for (const std::string& c : data.onlyColumns) {
    // A filter column of the same name would put two columns with one name into trials.csv.
    for (const std::string& own : kAnalysisTrialColumns) {
      if (c == own) {
        error = "the effects' filter column '" + c + "' has the name of a column the analysis writes itself";
        return std::nullopt;
      }
    }
  }
  // The order fixes the indexes into `at` used below: 0 to 4 are these five, and the filter
  // columns start at 5. Factor columns come last and are listed only so that a missing one is
  // refused here.
  std::vector<std::string> needed = {"subject", "condition", "rt_ms", "correct", plan.item};
  needed.insert(needed.end(), data.onlyColumns.begin(), data.onlyColumns.end());
  for (const PlannedFactor& f : plan.factors) {
    data.factorNames.push_back(f.name);
    if (!f.column.empty()) needed.push_back(f.column);
  }
  std::vector<size_t> at;
  for (const std::string& name : needed) {
    std::optional<size_t> column = table.Column(name);
    if (!column) {
      error = "the table has no column '" + name + "' (the analysis needs subject, condition, rt_ms, correct, " +
              "the plan's item column '" + plan.item + "' and every column its effects and factors name)";
      return std::nullopt;
    }
    at.push_back(*column);
  }
  // These columns may be missing without an error: the list is then empty, no row counts as
  // simulated, and the session comes from the run log.
  std::optional<size_t> listColumn = table.Column("list"), simulated = table.Column("simulated"),
                        sessionColumn = table.Column("session");
  // The plan's rules for trials whose timing cannot be trusted: their
  // columns come from the sessions' timing logs.
  std::optional<size_t> frameColumn = table.Column("frame_verdict"), timingColumn = table.Column("timing_verdict");
  // Checked once before the rows are read, because the row loop dereferences frameColumn and
  // timingColumn whenever their rule is on.
  for (auto [asked, column, name, key] :
       {std::tuple{plan.dropFrameErrors, frameColumn, "frame_verdict", "drop_frame_errors"},
        std::tuple{plan.dropContended, timingColumn, "timing_verdict", "drop_contended"}}) {
    if (asked && !column) {
      error = std::string("the table has no column '") + name + "', which the plan's " + key +
              " needs (the sessions wrote no timing logs: [run] timing = true)";
      return std::nullopt;
    }
  }

  std::map<std::string, std::vector<int>> ends = SessionEnds(log);
  std::map<std::string, int> seenOfSubject;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const std::vector<std::string>& row = table.rows[r];
    AnalysisTrial t;
    t.subject = row[at[0]];
    t.code = row[at[1]];
    t.condition = LabelOf(plan, row[at[1]]);
    char* end = nullptr;
    t.rt = std::strtod(row[at[2]].c_str(), &end);
    // strtod must use up the whole field: "512ms" stops at the m and is refused. An empty field
    // needs its own test, since there the end pointer also stands on the terminating null.
    if (row[at[2]].empty() || *end != '\0') {
      error = "line " + std::to_string(table.rowLines[r]) + ": rt_ms '" + row[at[2]] + "' is not a number";
      return std::nullopt;
    }
    t.correct = row[at[3]] == "1";
    t.item = row[at[4]];
    for (size_t k = 0; k < data.onlyColumns.size(); ++k) t.only.push_back(row[at[5 + k]]);
    for (const PlannedFactor& f : plan.factors) {
      // The factor gets the condition's code, not its label, because its levels are defined by
      // codes. Dereferencing the column is covered by the check of `needed` above.
      t.levels.push_back(LevelOf(f, t.code, [&](const std::string& name) { return row[*table.Column(name)]; }));
    }
    t.list = listColumn ? row[*listColumn] : "";
    // The place counts every row of the subject, also one dropped further down, because the run
    // log's totals count records. With ends {40, 90}, place 40 is in session 1, 41 in session 2
    // and 91 in session 3. The subject's rows must therefore stand in the order they were
    // recorded.
    int place = ++seenOfSubject[t.subject];
    int session = 1;
    for (int sessionEnd : ends[t.subject]) {
      if (place <= sessionEnd) break;
      ++session;
    }
    // A table that carries its sessions says so itself.
    t.session = sessionColumn && !row[*sessionColumn].empty() ? row[*sessionColumn] : std::to_string(session);
    // Counted before the drops below, so simulated rows that are dropped are in the number too.
    if (simulated && row[*simulated] == "1") ++data.simulatedRows;
    // A dropped row never becomes a trial, so unlike an excluded or trimmed one it is missing from
    // trials.csv and from the accuracies. A row that breaks both rules counts as a frame error
    // only.
    if (plan.dropFrameErrors && IsFrameError(row[*frameColumn])) {
      ++data.droppedFrameErrors;
      continue;
    }
    if (plan.dropContended && IsContendedVerdict(row[*timingColumn])) {
      ++data.droppedContended;
      continue;
    }
    data.trials.push_back(t);
  }

  // Exclusions by accuracy over all of a unit's trials.
  std::map<std::string, std::pair<long, long>> bySubject, byItem;  // correct, trials
  // Both tallies are complete before any unit is excluded, so an item's accuracy includes the
  // answers of subjects who are excluded themselves. A unit is entered by its first trial, so the
  // divisions below never meet a count of zero.
  for (const AnalysisTrial& t : data.trials) {
    bySubject[t.subject].first += t.correct;
    ++bySubject[t.subject].second;
    byItem[t.item].first += t.correct;
    ++byItem[t.item].second;
  }
  std::map<std::string, std::string> subjectOut, itemOut;
  for (const auto& [subject, counts] : bySubject) {
    double accuracy = static_cast<double>(counts.first) / static_cast<double>(counts.second);
    std::string reason;
    // The planned minimum comes first, so a subject who fails both rules is reported under
    // accuracy. Exactly the minimum is enough: 40 of 50 correct stays in at 0.8.
    if (accuracy < plan.minSubjectAccuracy) {
      reason = "subject accuracy";
    } else if (plan.excludeAtChance && BinomialUpperTailHalf(counts.first, counts.second) >= kChanceLevel) {
      reason = "subject at chance";
    }
    if (reason.empty()) continue;
    subjectOut[subject] = reason;
    data.excluded.push_back({"subject", subject, accuracy, reason});
  }
  for (const auto& [item, counts] : byItem) {
    double accuracy = static_cast<double>(counts.first) / static_cast<double>(counts.second);
    if (accuracy >= plan.minItemAccuracy) continue;
    itemOut[item] = "item accuracy";
    data.excluded.push_back({"item", item, accuracy, "item accuracy"});
  }

  // The plan's lowest time first (min_rt), then trimming on what is left,
  // as summary trims.
  long long belowMinimum = 0;
  const std::string minimumRule = "min_rt:" + Shortest(plan.minRt);
  CsvTable kept;
  kept.header = {"subject", "condition", "rt_ms", "correct"};
  std::vector<size_t> keptIndex;
  for (size_t k = 0; k < data.trials.size(); ++k) {
    AnalysisTrial& t = data.trials[k];
    // A trial whose subject and item are both out carries the subject's reason only.
    if (subjectOut.count(t.subject)) t.excluded = subjectOut[t.subject];
    else if (itemOut.count(t.item)) t.excluded = itemOut[t.item];
    if (!t.excluded.empty()) continue;
    if (!t.correct) ++data.errors;
    // Only correct times are held against the minimum. An error goes on into `kept` with correct =
    // 0, so Summarise sees it as an error.
    if (plan.minRt > 0 && t.correct && t.rt < plan.minRt) {
      t.trimmed = minimumRule;
      ++belowMinimum;
      ++data.trimmedTrials;
      continue;
    }
    kept.rows.push_back({t.subject, t.condition, Format17(t.rt), t.correct ? "1" : "0"});
    kept.rowLines.push_back(static_cast<int>(k) + 2);
    // Leads from a row of `kept` back to its trial. If trial 1 of four is excluded, this holds {0,
    // 2, 3}, and dropped row 1 is trial 2.
    keptIndex.push_back(k);
  }
  std::string trimError;
  std::optional<std::vector<TrimRule>> rules = ParseTrimRules(plan.trim, trimError);
  if (!rules) {
    error = trimError;
    return std::nullopt;
  }
  std::optional<Summary> summary = Summarise(kept, *rules, trimError);
  if (!summary) {
    error = trimError;
    return std::nullopt;
  }
  // The minimum's count leads the list, followed by the trimming rules in the plan's order. Rules
  // that took nothing are listed with 0.
  if (plan.minRt > 0) data.trimmedByRule.push_back({minimumRule, belowMinimum});
  std::vector<long long> perRule(rules->size());
  for (const DroppedRow& d : summary->dropped) {
    data.trials[keptIndex[d.row]].trimmed = (*rules)[static_cast<size_t>(d.rule)].name;
    ++perRule[static_cast<size_t>(d.rule)];
    ++data.trimmedTrials;
  }
  for (size_t k = 0; k < rules->size(); ++k) data.trimmedByRule.push_back({(*rules)[k].name, perRule[k]});
  return data;
}

std::string AnalysisTrialsCsv(const AnalysisData& data) {
  std::vector<std::string> header = kAnalysisTrialColumns;
  header.insert(header.end(), data.onlyColumns.begin(), data.onlyColumns.end());
  header.insert(header.end(), data.factorNames.begin(), data.factorNames.end());
  std::string text = CsvRow(header);
  for (const AnalysisTrial& t : data.trials) {
    std::vector<std::string> row = {t.subject,   t.item,      t.list,      t.session,
                                    t.condition, Shortest(t.rt), t.correct ? "1" : "0", t.excluded,
                                    t.trimmed,   t.KeptRt() ? "1" : "0"};
    // The filter values and then the levels, in the same order as the header's two additions, or
    // the values would stand under the wrong names.
    row.insert(row.end(), t.only.begin(), t.only.end());
    row.insert(row.end(), t.levels.begin(), t.levels.end());
    text += CsvRow(row);
  }
  return text;
}

std::string CellMeansCsv(const AnalysisData& data) {
  std::map<std::pair<std::string, std::string>, std::vector<double>> cells;
  for (const AnalysisTrial& t : data.trials) {
    // A cell comes into being with its first kept time, so MeanOf gets at least one value below,
    // and a subject without kept times in a condition has no row for it.
    if (t.KeptRt()) cells[{t.subject, t.condition}].push_back(t.rt);
  }
  std::string text = CsvRow({"subject", "condition", "mean_rt", "n"});
  for (const auto& [key, rts] : cells) {
    text += CsvRow({key.first, key.second, Format17(*MeanOf(rts)), std::to_string(rts.size())});
  }
  return text;
}

namespace {

// Why the trials of one condition or cell are gone: how many there were and
// what took them, in the order the plan applies its rules.
std::string WhatTookThem(const std::vector<const AnalysisTrial*>& trials) {
  if (trials.empty()) return "the table has no trial of it";
  std::map<std::string, long long> excluded, trimmed;
  long long errors = 0;
  for (const AnalysisTrial* t : trials) {
    // Each trial is counted under one cause, the first that applies. MissingModelData asks only
    // when no time was kept, so the counts add up to the total, as in "of its 12 trials, 8
    // excluded by subject accuracy, 3 errors, 1 trimmed by min_rt:200".
    if (!t->excluded.empty()) ++excluded[t->excluded];
    else if (!t->correct) ++errors;
    else if (!t->trimmed.empty()) ++trimmed[t->trimmed];
  }
  std::string text = "of its " + std::to_string(trials.size()) + " trials";
  for (const auto& [why, n] : excluded) text += ", " + std::to_string(n) + " excluded by " + why;
  if (errors > 0) text += ", " + std::to_string(errors) + " errors";
  for (const auto& [rule, n] : trimmed) text += ", " + std::to_string(n) + " trimmed by " + rule;
  return text;
}

}  // namespace

std::string MissingModelData(const Study& study, const AnalysisData& data) {
  const AnalysisPlan& plan = study.plan;
  if (!plan.factors.empty()) {
    // Every cell of the crossed factors needs a kept time.
    std::vector<std::vector<std::string>> cells = {{}};
    // Builds the cross product one factor at a time from a single empty cell: levels a, b and then
    // x, y give (a, x), (a, y), (b, x), (b, y). The first cell without data in this order is the
    // one reported.
    for (const PlannedFactor& f : plan.factors) {
      std::vector<std::vector<std::string>> next;
      for (const std::vector<std::string>& cell : cells) {
        for (const std::string& level : f.levels) {
          next.push_back(cell);
          next.back().push_back(level);
        }
      }
      cells = next;
    }
    for (const std::vector<std::string>& cell : cells) {
      std::vector<const AnalysisTrial*> of;
      bool kept = false;
      for (const AnalysisTrial& t : data.trials) {
        // The levels are compared as a whole, in the plan's factor order, which is the order
        // PrepareAnalysisData stored them in.
        if (t.levels != cell) continue;
        of.push_back(&t);
        kept = kept || t.KeptRt();
      }
      if (kept) continue;
      std::string name;
      for (size_t k = 0; k < cell.size(); ++k) name += (k ? ", " : "") + plan.factors[k].name + " = " + cell[k];
      return "the cell " + name + " of the factorial model has no reaction time left (" + WhatTookThem(of) +
             "): the model needs every cell";
    }
    return "";
  }
  for (const PlannedEffect& e : plan.effects) {
    // The 0 is only a start value: a filter column named by an effect is in onlyColumns, and
    // without one the test below stops before it reads t.only.
    size_t only = 0;
    for (size_t k = 0; k < data.onlyColumns.size(); ++k) {
      if (data.onlyColumns[k] == e.onlyColumn) only = k;
    }
    for (const std::string& condition : {e.compare, e.against}) {
      std::vector<const AnalysisTrial*> of;
      bool kept = false;
      for (const AnalysisTrial& t : data.trials) {
        if (t.condition != condition || (!e.onlyColumn.empty() && t.only[only] != e.onlyValue)) continue;
        of.push_back(&t);
        kept = kept || t.KeptRt();
      }
      if (kept) continue;
      return "the effect '" + e.name + "' has no reaction time left in the condition '" + condition + "'" +
             (e.onlyColumn.empty() ? "" : " with " + e.onlyColumn + " = " + e.onlyValue) + " (" + WhatTookThem(of) +
             ")";
    }
  }
  return "";
}
