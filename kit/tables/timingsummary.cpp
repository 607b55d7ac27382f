/*
 * Counts timing verdicts per experiment and subject, removes the rows of contended trials from a
 * table, and words the counts as a sentence or lays them out as a table. The tally takes one trial
 * at a time, and the counting of a whole table runs through it. Dropping works on the table itself
 * and adds to counts made beforehand, so counting comes first: the trial totals then still include
 * the dropped trials. Which verdicts count as busy is decided by IsContendedVerdict for the tally
 * and the dropping alike.
 */
#include "kit/tables/timingsummary.h"

#include <algorithm>
#include <optional>

#include "kit/tables/timinglog.h"

namespace {

// Returns a reference, so a missing column needs a string that outlives the call; the static one
// serves for that.
const std::string& CellOf(const std::vector<std::string>& row, std::optional<size_t> column) {
  static const std::string kEmpty;
  return column ? row[*column] : kEmpty;
}

std::string Trials(long n) { return std::to_string(n) + (n == 1 ? " trial" : " trials"); }

}  // namespace

bool HasTimingVerdicts(const CsvTable& table) { return table.Column("timing_verdict").has_value(); }

// Adds one trial to its group and returns whether the verdict is a busy one, whatever drop says.
// With drop set, a busy trial is also counted as dropped, yet it stays in the trial total.
bool TimingVerdictTally::Add(std::string_view experiment, std::string_view subject, std::string_view verdict,
                             bool drop) {
  // Neighbouring rows mostly belong to one subject, so the last group is tried first and the key
  // is built only when the group changes.
  bool same = last_ != SIZE_MAX && counts[last_].experiment == experiment && counts[last_].subject == subject;
  if (!same) {
    // The separator keeps pairs apart that would otherwise join to the same text, such as "ab"
    // with "c" and "a" with "bc".
    std::string key = std::string(experiment) + '\x1f' + std::string(subject);
    auto [found, added] = index_.emplace(key, counts.size());
    // A new group goes to the end of counts, at the position just stored in the index. Groups thus
    // keep the order of their first trial.
    if (added) counts.push_back({std::string(experiment), std::string(subject)});
    last_ = found->second;
  }
  TimingVerdictCounts& c = counts[last_];
  ++c.trials;
  if (verdict == "ok") ++c.ok;
  else if (verdict == "contended") ++c.contended;
  else if (verdict == "delayed") ++c.delayed;
  else if (verdict == "unknown") ++c.unknown;
  else ++c.none;
  bool busy = IsContendedVerdict(std::string(verdict));
  if (busy && drop) ++c.dropped;
  return busy;
}

std::vector<TimingVerdictCounts> CountTimingVerdicts(const CsvTable& table) {
  TimingVerdictTally tally;
  std::optional<size_t> verdict = table.Column("timing_verdict");
  if (!verdict) return tally.counts;
  std::optional<size_t> experiment = table.Column("experiment"), subject = table.Column("subject");
  for (const std::vector<std::string>& row : table.rows) {
    // Passes false for drop, leaving the dropped counts at zero for DropContendedRows to fill
    // without counting a trial twice.
    tally.Add(CellOf(row, experiment), CellOf(row, subject), row[*verdict], false);
  }
  return tally.counts;
}

// Splits the table in two: the busy rows are returned, the others stay in table, both in their old
// order and with their original line numbers. Without a verdict column the table is left
// untouched.
CsvTable DropContendedRows(CsvTable& table, std::vector<TimingVerdictCounts>& counts) {
  CsvTable dropped;
  dropped.header = table.header;
  dropped.separator = table.separator;
  std::optional<size_t> verdict = table.Column("timing_verdict");
  if (!verdict) return dropped;
  std::optional<size_t> experiment = table.Column("experiment"), subject = table.Column("subject");
  CsvTable kept;
  kept.header = table.header;
  kept.separator = table.separator;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    std::vector<std::string>& row = table.rows[r];
    if (IsContendedVerdict(row[*verdict])) {
      auto found = std::find_if(counts.begin(), counts.end(), [&](const TimingVerdictCounts& c) {
        return c.experiment == CellOf(row, experiment) && c.subject == CellOf(row, subject);
      });
      // A group that counts does not hold yet is added with only its names, so its drops are still
      // recorded.
      if (found == counts.end()) found = counts.insert(counts.end(), {CellOf(row, experiment), CellOf(row, subject)});
      ++found->dropped;
      dropped.rows.push_back(std::move(row));
      dropped.rowLines.push_back(table.rowLines[r]);
    } else {
      kept.rows.push_back(std::move(row));
      kept.rowLines.push_back(table.rowLines[r]);
    }
  }
  // The rows were moved out one by one, so the old table is replaced as a whole only after the
  // loop.
  table = std::move(kept);
  return dropped;
}

std::string TimingSentence(const TimingVerdictCounts& c) {
  std::string who = "subject " + c.subject + (c.experiment.empty() ? "" : " of " + c.experiment) + ": ";
  const long busy = c.contended + c.delayed;
  // Trials without a recognised verdict are left out of the base. With 10 trials, 2 of them
  // without and 3 busy, the text says 3 of 8.
  const long judged = c.trials - c.none;
  if (judged == 0) return who + "no timing log, so the timing of its " + Trials(c.trials) + " cannot be judged.";
  std::string text = who;
  if (c.unknown == judged) {
    text += "the kernel gave no CPU pressure figures, so the timing of its " + Trials(judged) + " cannot be judged";
  } else if (busy == 0) {
    text += "all " + Trials(c.ok) + " with a verdict were timed on a machine that was otherwise idle";
  } else {
    text += std::to_string(busy) + " of " + Trials(judged) + " were timed while the machine was busy (" +
            std::to_string(c.contended) + " contended, " + std::to_string(c.delayed) +
            " delayed); their reaction times may carry delays of several ms, though the log cannot tell which";
  }
  // When every judged trial is unknown the sentence has already said so, hence the upper bound.
  if (c.unknown > 0 && c.unknown < judged) text += "; " + std::to_string(c.unknown) + " unknown";
  if (c.none > 0) text += "; " + std::to_string(c.none) + " without a timing log line";
  if (c.dropped > 0) text += "; " + std::to_string(c.dropped) + " dropped by --drop-contended";
  // Strictly more than half: 3 of 5 adds the advice, 2 of 4 does not.
  if (busy * 2 > judged) text += ". Most were: repeat this run with nothing else running on the machine";
  return text + ".";
}

TextTable TimingTable(const std::vector<TimingVerdictCounts>& counts) {
  TextTable table;
  table.name = "timing_by_subject.csv";
  table.header = {"experiment", "subject", "trials", "ok", "contended", "delayed", "unknown", "no_log", "dropped"};
  for (const TimingVerdictCounts& c : counts) {
    table.rows.push_back({c.experiment, c.subject, std::to_string(c.trials), std::to_string(c.ok),
                          std::to_string(c.contended), std::to_string(c.delayed), std::to_string(c.unknown),
                          std::to_string(c.none), std::to_string(c.dropped)});
  }
  return table;
}
