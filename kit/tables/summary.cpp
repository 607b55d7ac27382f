// Trimming and the summary tables, in one pass over the table's rows: the
// key cells numbered as they come (kit/tables/keycolumns.h), per trial only what
// trimming and the tables need, and every table built from flat arrays.
#include "kit/tables/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kit/tables/keycolumns.h"
#include "kit/tables/summarystats.h"

namespace {

// The p-value is compared with >= in Finish, so a subject whose p is exactly 0.05 still counts as
// at chance.
constexpr double kChanceLevel = 0.05;  // one-sided binomial test against guessing
constexpr int kRtDecimals = 3;
constexpr int kAccuracyDecimals = 4;

bool ParseNumber(const std::string& text, double& value) { return CellNumber(text, value); }

// The columns the tables are grouped by. A column the table lacks reads as
// empty in every row. A new key column is a name here and a place in the
// strata and groupings that use it.
// target is no column of its own: the row's second word where it has one (a
// pair's target, the word after a prime), else its stimulus.
// by is the lab's column named with --by (empty in every row without it).
enum Key : size_t { kExperiment, kSubject, kCondition, kSide, kTag, kTarget, kBy, kKeyCount };
// The order must follow Key, since the array is indexed by it. The names serve both to find the
// input columns and to head the output tables, except that the constructor replaces the lookups
// for target and by, and CellTable heads by with the lab's own column name.
const char* const kKeyNames[kKeyCount] = {"experiment", "subject", "condition", "side", "tag", "target", "by"};

// Each trial lies in one cell of each stratum, the finest combinations of
// keys that the tables need; every table groups the cells of one stratum.
enum Stratum : size_t { kSubjectCells, kItemCells, kStrata };
// The rows stand in the order of Stratum, and a cell's tuple holds its key ids in the order listed
// here. A grouping can use only keys of its own stratum: subject is missing from the item cells,
// so the item table pools subjects.
const std::vector<Key> kStratumKeys[kStrata] = {{kExperiment, kSubject, kCondition, kSide, kBy},
                                                {kExperiment, kCondition, kTarget, kTag}};

// The cells of one stratum grouped by some of its keys.
struct Grouping {
  Stratum stratum;
  std::vector<Key> keys;
  // The distinct tuples of key ids, in the order of keys; a group's number is its place in this
  // index, not its place in the printed table.
  TupleIndex groups;
  // Filled once per cell, so a trial finds its group by two array reads: trial to cell, then cell
  // to group.
  std::vector<uint32_t> groupOf;  // per stratum cell
  std::vector<uint32_t> order;    // the groups in the tables' order
};

// What a table row reports of its group.
struct CellStats {
  // A trial falls in exactly one of errors, trimmed and kept, so the three add up to trials: 20
  // trials with 2 errors and 3 trimmed leave 15 kept.
  long trials = 0, errors = 0, trimmed = 0, kept = 0;
  // The mean stays empty without a kept time, and the SD with fewer than two.
  std::optional<double> mean, median, sd;
};

// CellCells lists its values in this same order; a column added or moved here must be added or
// moved there too.
const std::vector<std::string> kCellColumns = {"trials", "errors", "accuracy", "trimmed", "kept",
                                               "mean_rt", "median_rt", "sd_rt"};

// Trimmed trials were answered correctly and count as such: 20 trials with 2 errors and 3 trimmed
// give 18/20 = 0.9. An empty result, not zero, stands for a group without trials.
std::optional<double> Accuracy(const CellStats& c) {
  if (c.trials == 0) return std::nullopt;
  return static_cast<double>(c.trials - c.errors) / static_cast<double>(c.trials);
}

std::vector<std::string> CellCells(const CellStats& c) {
  return {std::to_string(c.trials),
          std::to_string(c.errors),
          NumberText(Accuracy(c), kAccuracyDecimals),
          std::to_string(c.trimmed),
          std::to_string(c.kept),
          NumberText(c.mean, kRtDecimals),
          NumberText(c.median, kRtDecimals),
          NumberText(c.sd, kRtDecimals)};
}

}  // namespace

// Add fills the per-trial arrays in step, so index t means the same trial in all of them. Keys and
// cells are stored as small ids, and texts are looked up again only when output is built. Finish
// then ranks the ids, groups the cells, trims and builds the tables.
struct SummaryBuilder::State {
  std::vector<TrimRule> rules;
  std::string error;
  std::vector<std::string> header;
  std::string byName;  // the --by column's name
  std::optional<size_t> keyColumns[kKeyCount];
  size_t rtColumn = 0, correctColumn = 0;
  std::optional<size_t> stimulusColumn, secondColumn, simulatedColumn;
  KeyColumn keys[kKeyCount];
  // Each index is built with the tuple width of its stratum, five ids for subject cells and four
  // for item cells, in the order of Stratum.
  TupleIndex strata[kStrata] = {TupleIndex(kStratumKeys[kSubjectCells].size()),
                                TupleIndex(kStratumKeys[kItemCells].size())};
  // Empty until Finish fills them from the finished key columns. Group reads them, so it cannot
  // run earlier.
  std::vector<uint32_t> ranks[kKeyCount];

  // Per trial, in the table's order.
  std::vector<double> rt;
  std::vector<uint8_t> correct;
  // Errors keep 0 here as well, because Trim passes over them; 0 alone therefore does not mean
  // that the time is used.
  std::vector<uint8_t> fate;  // 0, or 1 + the rule that dropped it
  // The row number the caller passed to Add, handed back in Summary::dropped so that the caller
  // can find the row again.
  std::vector<uint64_t> rowOf;
  std::vector<uint32_t> cell[kStrata];
  // Per stratum cell.
  std::vector<uint8_t> simulated;      // of a subject cell: any of its rows
  std::vector<std::string> stimulus;   // of an item cell: the first seen
  long long simulatedRows = 0;

  // Both tests are needed: an error has fate 0, and a trimmed trial is still correct. Trim and
  // Stats share this rule, so a time dropped by one rule is out of the next rule's mean as well.
  bool Kept(size_t t) const { return correct[t] != 0 && fate[t] == 0; }
  // The key must belong to the stratum. The search gives its place in the cell's tuple, and for a
  // key not listed that place would lie past the tuple's end.
  uint32_t KeyOf(Stratum stratum, uint32_t stratumCell, Key key) const {
    const std::vector<Key>& keysOf = kStratumKeys[stratum];
    size_t at = static_cast<size_t>(std::find(keysOf.begin(), keysOf.end(), key) - keysOf.begin());
    return strata[stratum].Key(stratumCell)[at];
  }

  // Projects every cell onto the chosen keys and numbers the distinct results. The cells (E, S1,
  // related, left) and (E, S1, related, right) become one group when side is not among the keys.
  // The ranks must be filled before this is called.
  Grouping Group(Stratum stratum, std::vector<Key> by) const {
    Grouping g{stratum, by, TupleIndex(by.size()), {}, {}};
    const TupleIndex& cells = strata[stratum];
    std::vector<uint32_t> ids(by.size());
    g.groupOf.resize(cells.Size());
    for (uint32_t c = 0; c < cells.Size(); ++c) {
      for (size_t k = 0; k < by.size(); ++k) ids[k] = KeyOf(stratum, c, by[k]);
      g.groupOf[c] = g.groups.Intern(ids.data());
    }
    // Ids are numbered by first appearance, so their own order would follow the input rows. The
    // ranks, one list per key in the order of by, give the tables their order instead.
    std::vector<const std::vector<uint32_t>*> byRanks;
    for (Key k : by) byRanks.push_back(&ranks[k]);
    g.order = OrderedTuples(g.groups, byRanks);
    return g;
  }

  uint32_t GroupOf(const Grouping& g, size_t t) const { return g.groupOf[cell[g.stratum][t]]; }

  // Counts, and mean, SD and median of the kept times, per group. Sums run
  // in the table's order, as the tables have always added them.
  std::vector<CellStats> Stats(const Grouping& g) const {
    std::vector<CellStats> stats(g.groups.Size());
    // Squared deviations need the finished mean, hence two passes over the trials: the first
    // counts and sums, the second squares the differences and collects the times.
    std::vector<double> sums(stats.size(), 0), squares(stats.size(), 0);
    for (size_t t = 0; t < rt.size(); ++t) {
      CellStats& c = stats[GroupOf(g, t)];
      ++c.trials;
      // The error test comes first, so a wrong answer never counts as trimmed or kept, whatever
      // its time.
      if (!correct[t]) ++c.errors;
      else if (fate[t] != 0) ++c.trimmed;
      else {
        ++c.kept;
        sums[GroupOf(g, t)] += rt[t];
      }
    }
    std::vector<double> means(stats.size(), 0);
    for (size_t k = 0; k < stats.size(); ++k) {
      if (stats[k].kept > 0) means[k] = sums[k] / static_cast<double>(stats[k].kept);
    }
    // The kept times side by side per group, for medians by selection.
    std::vector<size_t> next(stats.size() + 1, 0);
    // Running totals give each group its own slice of one array: kept counts 3, 0 and 2 make the
    // starts 0, 3 and 3, with 5 as the whole length.
    for (size_t k = 0; k < stats.size(); ++k) next[k + 1] = next[k] + static_cast<size_t>(stats[k].kept);
    std::vector<double> grouped(next.back());
    for (size_t t = 0; t < rt.size(); ++t) {
      if (!Kept(t)) continue;
      uint32_t k = GroupOf(g, t);
      double d = rt[t] - means[k];
      squares[k] += d * d;
      // The start doubles as the write position. After the loop next[k] has moved to the end of
      // its slice, which is why the loop below tracks the starts anew in from.
      grouped[next[k]++] = rt[t];
    }
    size_t from = 0;
    for (size_t k = 0; k < stats.size(); ++k) {
      CellStats& c = stats[k];
      size_t n = static_cast<size_t>(c.kept);
      if (n > 0) c.mean = means[k];
      // The sample SD, with n - 1 below the line; a single time has none and the cell stays empty.
      if (n > 1) c.sd = std::sqrt(squares[k] / static_cast<double>(n - 1));
      // The selection may reorder the times, but only inside this group's slice, and the sums have
      // already been taken in table order.
      c.median = MedianInPlace(grouped.data() + from, grouped.data() + from + n);
      from += n;
    }
    return stats;
  }

  std::vector<std::string> KeyTexts(const Grouping& g, uint32_t group) const {
    std::vector<std::string> texts;
    for (size_t k = 0; k < g.keys.size(); ++k) texts.push_back(keys[g.keys[k]].Text(g.groups.Key(group)[k]));
    return texts;
  }

  // Row r of the result belongs to group g.order[r]. Finish relies on this when it appends or
  // inserts further cells in finished rows.
  TextTable CellTable(const std::string& name, const Grouping& g, const std::vector<CellStats>& stats) const {
    TextTable t;
    t.name = name;
    for (Key k : g.keys) t.header.push_back(k == kBy ? byName : kKeyNames[k]);
    t.header.insert(t.header.end(), kCellColumns.begin(), kCellColumns.end());
    for (uint32_t group : g.order) {
      std::vector<std::string> row = KeyTexts(g, group);
      std::vector<std::string> values = CellCells(stats[group]);
      row.insert(row.end(), values.begin(), values.end());
      t.rows.push_back(std::move(row));
    }
    return t;
  }

  // The rules in turn, each on the correct trials the ones before it kept.
  void Trim(const Grouping& subjectConditions) {
    // Changes only fate, so groupings made beforehand stay valid, but Stats gives the trimmed
    // figures only when called afterwards.
    for (size_t r = 0; r < rules.size(); ++r) {
      const TrimRule& rule = rules[r];
      const uint8_t dropped = static_cast<uint8_t>(r + 1);
      if (rule.kind == TrimRule::kAbsolute) {
        for (size_t t = 0; t < rt.size(); ++t) {
          // Both bounds are inclusive: abs:200:2000 keeps 200 and 2000 and drops 199.9 and 2000.1.
          if (Kept(t) && (rt[t] < rule.low || rt[t] > rule.high)) fate[t] = dropped;
        }
        continue;
      }
      // Per subject and condition: the mean and SD of the correct trials
      // still kept, then one pass that drops those beyond the bound.
      size_t groups = subjectConditions.groups.Size();
      std::vector<double> sums(groups, 0), squares(groups, 0);
      std::vector<long> counts(groups, 0);
      for (size_t t = 0; t < rt.size(); ++t) {
        if (!Kept(t)) continue;
        uint32_t k = GroupOf(subjectConditions, t);
        sums[k] += rt[t];
        ++counts[k];
      }
      std::vector<double> means(groups, 0);
      for (size_t k = 0; k < groups; ++k) {
        if (counts[k] > 0) means[k] = sums[k] / static_cast<double>(counts[k]);
      }
      for (size_t t = 0; t < rt.size(); ++t) {
        if (!Kept(t)) continue;
        uint32_t k = GroupOf(subjectConditions, t);
        double d = rt[t] - means[k];
        squares[k] += d * d;
      }
      std::vector<double> low(groups, 0), high(groups, 0);
      for (size_t k = 0; k < groups; ++k) {
        // One time has no SD. The bounds stay at 0 for such a group, and the count test in the
        // last loop keeps them from being applied, so its time is kept.
        if (counts[k] < 2) continue;
        double sd = std::sqrt(squares[k] / static_cast<double>(counts[k] - 1));
        low[k] = means[k] - rule.sds * sd;
        high[k] = means[k] + rule.sds * sd;
      }
      // The bounds were fixed before this loop and are not worked out again as times drop out, so
      // the order of the trials does not matter.
      for (size_t t = 0; t < rt.size(); ++t) {
        if (!Kept(t)) continue;
        uint32_t k = GroupOf(subjectConditions, t);
        // With a mean of 600, an SD of 100 and sd:2.5 the bounds are 350 and 850; a time exactly
        // on a bound is kept.
        if (counts[k] >= 2 && (rt[t] < low[k] || rt[t] > high[k])) fate[t] = dropped;
      }
    }
  }
};

// Returns the rules in the order they are applied, or nothing with error set. An empty list, from
// no values at all or from none, is a valid result and means no trimming.
std::optional<std::vector<TrimRule>> ParseTrimRules(const std::vector<std::string>& values, std::string& error) {
  std::vector<std::string> parts;
  for (const std::string& value : values) {
    size_t start = 0;
    while (true) {
      size_t comma = value.find(',', start);
      // One value may hold several rules, so "abs:200:2000,sd:2.5" reads like two separate values.
      // An empty piece, as after a trailing comma, is kept and ends in the unknown-rule error
      // below.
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
      size_t colon = part.find(':', 4);
      // The missing colon is tested first, because the substr calls depend on its place. In
      // abs:200:2000 it is at 7, so the low bound is the 3 characters from 4 and the high bound
      // starts at 8. Writing !(b > a) refuses equal bounds and also a value that is not a number.
      if (colon == std::string::npos || !ParseNumber(part.substr(4, colon - 4), a) ||
          !ParseNumber(part.substr(colon + 1), b) || !(b > a)) {
        error = "--trim " + part + ": write abs:LOW:HIGH in ms, HIGH above LOW (abs:200:2000)";
        return std::nullopt;
      }
      rule.kind = TrimRule::kAbsolute;
      rule.low = a;
      rule.high = b;
    } else if (part.rfind("sd:", 0) == 0) {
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
    for (const TrimRule& other : rules) {
      // One rule per kind at most, so a valid list has no more than two rules and the order of
      // kinds alone settles which runs first.
      if (other.kind == rule.kind) {
        error = "--trim " + part + ": a second " + (rule.kind == TrimRule::kSd ? "SD" : "absolute") + " rule";
        return std::nullopt;
      }
    }
    rules.push_back(rule);
  }
  // Tested after all the pieces are read, so none clashes with a rule on either side of it; none
  // given twice is accepted.
  if (none && !rules.empty()) {
    error = "--trim none beside the rule " + rules[0].name;
    return std::nullopt;
  }
  // The rules run in the order of their kinds, not as typed. The order matters because an SD rule
  // takes its mean and SD from what the rules before it kept.
  std::stable_sort(rules.begin(), rules.end(),
                   [](const TrimRule& x, const TrimRule& y) { return x.kind < y.kind; });
  return rules;
}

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


// A missing column does not throw: it leaves a message in Error(), and Add then refuses every row.
// Callers should look at Error() before they trust the result.
SummaryBuilder::SummaryBuilder(const std::vector<std::string>& header, const std::vector<TrimRule>& rules,
                               const std::string& byColumn)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.rules = rules;
  s.header = header;
  // Where a header name occurs twice, the first column wins.
  auto column = [&](const char* name) -> std::optional<size_t> {
    for (size_t c = 0; c < header.size(); ++c) {
      if (header[c] == name) return c;
    }
    return std::nullopt;
  };
  // Only these four are required. The other columns may be absent and then read as empty, or as
  // not simulated.
  for (const char* name : {"subject", "condition", "rt_ms", "correct"}) {
    if (!column(name)) {
      s.error = "1:1: error: the table has no column \"" + std::string(name) + "\"; give the table that "
                "`wordrt-kit results` wrote [missing-column]";
      return;
    }
  }
  for (size_t k = 0; k < kKeyCount; ++k) s.keyColumns[k] = column(kKeyNames[k]);
  s.rtColumn = *column("rt_ms");
  s.correctColumn = *column("correct");
  s.stimulusColumn = column("stimulus");
  s.secondColumn = column("second");
  // The loop above may have found a column really called target; it is set aside so that the word
  // always comes from second or stimulus. A column called by is likewise ignored unless the caller
  // names it.
  s.keyColumns[kTarget] = std::nullopt;  // made from stimulus and second
  s.keyColumns[kBy] = std::nullopt;
  s.byName = byColumn;
  if (!byColumn.empty()) {
    s.keyColumns[kBy] = column(byColumn.c_str());
    if (!s.keyColumns[kBy]) {
      s.error = "1:1: error: --by " + byColumn + ": the table has no such column [missing-column]";
      return;
    }
  }
  s.simulatedColumn = column("simulated");
}

SummaryBuilder::~SummaryBuilder() = default;

const std::string& SummaryBuilder::Error() const { return state_->error; }

// Both checks come before anything is stored, so a refused row leaves the per-trial arrays at
// equal length. The first error stays and makes later calls return false. line serves the messages
// only, row is what Finish hands back. cells must reach as far as the header.
bool SummaryBuilder::Add(const std::vector<std::string_view>& cells, int line, uint64_t row) {
  State& s = *state_;
  if (!s.error.empty()) return false;
  double rt = 0;
  if (!CellNumber(cells[s.rtColumn], rt)) {
    s.error = std::to_string(line) + ":" + std::to_string(s.rtColumn + 1) + ": error: rt_ms \"" +
              std::string(cells[s.rtColumn]) + "\" is not a number [bad-cell]";
    return false;
  }
  std::string_view flag = cells[s.correctColumn];
  if (flag != "0" && flag != "1") {
    s.error = std::to_string(line) + ":" + std::to_string(s.correctColumn + 1) + ": error: correct \"" +
              std::string(flag) + "\" is neither 1 nor 0 [bad-cell]";
    return false;
  }
  uint32_t ids[kKeyCount];
  // Target has no column here and gets the id of the empty text for now; the real one replaces it
  // just below.
  for (size_t k = 0; k < kKeyCount; ++k) {
    ids[k] = s.keys[k].Intern(s.keyColumns[k] ? cells[*s.keyColumns[k]] : std::string_view());
  }
  std::string_view target = s.secondColumn ? cells[*s.secondColumn] : std::string_view();
  // A pair with the stimulus "doctor" and the second word "nurse" counts under nurse; with second
  // empty it counts under doctor.
  if (target.empty() && s.stimulusColumn) target = cells[*s.stimulusColumn];
  ids[kTarget] = s.keys[kTarget].Intern(target);
  bool simulated = s.simulatedColumn && cells[*s.simulatedColumn] == "1";
  s.simulatedRows += simulated;
  for (size_t st = 0; st < kStrata; ++st) {
    uint32_t tuple[kKeyCount];
    for (size_t k = 0; k < kStratumKeys[st].size(); ++k) tuple[k] = ids[kStratumKeys[st][k]];
    uint32_t c = s.strata[st].Intern(tuple);
    s.cell[st].push_back(c);
    if (st == kSubjectCells) {
      // A new cell gets the next free number, which equals the length of the per-cell list; that
      // is how a first sighting is told, here and for the stimulus below.
      if (c == s.simulated.size()) s.simulated.push_back(0);
      // One simulated row marks the cell for good; later real rows do not clear it.
      s.simulated[c] |= simulated;
    } else if (st == kItemCells && c == s.stimulus.size()) {
      // Added only with a new cell, so a target seen after several primes keeps the first prime as
      // its stimulus.
      s.stimulus.emplace_back(s.stimulusColumn ? cells[*s.stimulusColumn] : std::string_view());
    }
  }
  s.rt.push_back(rt);
  s.correct.push_back(flag == "1");
  s.fate.push_back(0);
  s.rowOf.push_back(row);
  return true;
}

// Sets aside memory only; more rows than announced may still be added.
void SummaryBuilder::Reserve(size_t rows) {
  State& s = *state_;
  s.rt.reserve(rows);
  s.correct.reserve(rows);
  s.fate.reserve(rows);
  s.rowOf.reserve(rows);
  for (std::vector<uint32_t>& cells : s.cell) cells.reserve(rows);
}

// The order of the steps matters: ranks before the groupings, groupings before Trim, and Trim
// before any Stats. The call uses up the builder's state, so it is made once, after the last row.
Summary SummaryBuilder::Finish() {
  State& s = *state_;
  Summary out;
  out.rules = s.rules;
  for (size_t k = 0; k < kKeyCount; ++k) s.ranks[k] = s.keys[k].Ranks();
  Grouping subjects = s.Group(kSubjectCells, {kExperiment, kSubject});
  Grouping subjectConditions = s.Group(kSubjectCells, {kExperiment, kSubject, kCondition});
  Grouping subjectConditionSides = s.Group(kSubjectCells, {kExperiment, kSubject, kCondition, kSide});
  Grouping items = s.Group(kItemCells, {kExperiment, kCondition, kTarget, kTag});
  s.Trim(subjectConditions);

  out.trials = static_cast<long long>(s.rt.size());
  out.simulatedRows = s.simulatedRows;
  out.droppedByRule.assign(s.rules.size(), 0);
  for (size_t t = 0; t < s.rt.size(); ++t) {
    if (!s.correct[t]) ++out.errors;
    if (s.fate[t] == 0) continue;
    // Fate 2 becomes rule index 1. The list is in table order, and errors never enter it.
    out.dropped.push_back({s.rowOf[t], s.fate[t] - 1});
    ++out.droppedByRule[s.fate[t] - 1u];
  }

  // The conditions in order, and the times kept in each, for the report.
  std::vector<uint8_t> present(s.keys[kCondition].Size(), 0);
  for (uint32_t c = 0; c < s.strata[kSubjectCells].Size(); ++c) present[s.KeyOf(kSubjectCells, c, kCondition)] = 1;
  std::vector<uint32_t> conditionIds;
  for (uint32_t id = 0; id < present.size(); ++id) {
    if (present[id]) conditionIds.push_back(id);
  }
  std::sort(conditionIds.begin(), conditionIds.end(),
            [&](uint32_t a, uint32_t b) { return s.ranks[kCondition][a] < s.ranks[kCondition][b]; });
  // Maps a condition's id to its place in out.conditions: ids 0 and 1 with ranks 1 and 0 get the
  // places 1 and 0.
  std::vector<size_t> place(present.size(), 0);
  for (size_t k = 0; k < conditionIds.size(); ++k) {
    out.conditions.push_back(s.keys[kCondition].Text(conditionIds[k]));
    place[conditionIds[k]] = k;
  }
  out.keptByCondition.resize(conditionIds.size());
  std::vector<size_t> keptIn(conditionIds.size(), 0);
  for (size_t t = 0; t < s.rt.size(); ++t) {
    if (s.Kept(t)) ++keptIn[place[s.KeyOf(kSubjectCells, s.cell[kSubjectCells][t], kCondition)]];
  }
  for (size_t k = 0; k < keptIn.size(); ++k) out.keptByCondition[k].reserve(keptIn[k]);
  for (size_t t = 0; t < s.rt.size(); ++t) {
    // Times are pooled by condition alone, so subjects and experiments that share a condition name
    // share one list.
    if (s.Kept(t)) out.keptByCondition[place[s.KeyOf(kSubjectCells, s.cell[kSubjectCells][t], kCondition)]].push_back(s.rt[t]);
  }

  std::vector<CellStats> subjectStats = s.Stats(subjects);
  out.bySubject = s.CellTable("by_subject.csv", subjects, subjectStats);
  out.bySubject.header.insert(out.bySubject.header.end(), {"p_chance", "at_chance", "simulated"});
  std::vector<uint8_t> simulated(subjects.groups.Size(), 0);
  // A subject is marked as simulated when any of its cells is.
  for (uint32_t c = 0; c < s.strata[kSubjectCells].Size(); ++c) simulated[subjects.groupOf[c]] |= s.simulated[c];
  for (size_t r = 0; r < subjects.order.size(); ++r) {
    uint32_t group = subjects.order[r];
    const CellStats& c = subjectStats[group];
    SubjectFlag flag;
    flag.experiment = s.keys[kExperiment].Text(subjects.groups.Key(group)[0]);
    flag.subject = s.keys[kSubject].Text(subjects.groups.Key(group)[1]);
    // A group exists only because a trial made it, so the accuracy is always present and the 0 is
    // never used.
    flag.accuracy = Accuracy(c).value_or(0);
    // Trimmed trials count as correct answers here too; trimming does not change the chance test.
    flag.pChance = BinomialUpperTailHalf(c.trials - c.errors, c.trials);
    flag.atChance = flag.pChance >= kChanceLevel;
    char p[32];
    std::snprintf(p, sizeof p, "%.4g", flag.pChance);
    out.bySubject.rows[r].insert(out.bySubject.rows[r].end(),
                                 {p, flag.atChance ? "1" : "0", simulated[group] ? "1" : "0"});
    out.flags.push_back(flag);
  }

  std::vector<CellStats> cellStats = s.Stats(subjectConditions);
  out.bySubjectCondition = s.CellTable("by_subject_condition.csv", subjectConditions, cellStats);
  out.bySubjectConditionSide =
      s.CellTable("by_subject_condition_side.csv", subjectConditionSides, s.Stats(subjectConditionSides));

  // Per condition across subjects: the mean of the subject means (each
  // subject weighs the same), with its standard error.
  struct ConditionAcross {
    std::vector<double> means, accuracies;
    long trials = 0, errors = 0, trimmed = 0, kept = 0;
  };
  TupleIndex conditions(2);
  std::vector<ConditionAcross> across;
  for (uint32_t group : subjectConditions.order) {
    const uint32_t* key = subjectConditions.groups.Key(group);
    // The group's key is experiment, subject, condition; leaving out the middle one brings the
    // subjects of a condition together.
    uint32_t pair[2] = {key[0], key[2]};
    uint32_t k = conditions.Intern(pair);
    if (k == across.size()) across.emplace_back();
    const CellStats& c = cellStats[group];
    // A subject without a kept time adds an accuracy but no mean, which is why subjects and
    // subjects_with_rt can differ. Means of 500 from 100 trials and 700 from 10 average to 600,
    // not the 518.2 that pooled trials would give.
    if (c.mean) across[k].means.push_back(*c.mean);
    if (std::optional<double> acc = Accuracy(c)) across[k].accuracies.push_back(*acc);
    across[k].trials += c.trials;
    across[k].errors += c.errors;
    across[k].trimmed += c.trimmed;
    across[k].kept += c.kept;
  }
  out.byCondition.name = "by_condition.csv";
  out.byCondition.header = {"experiment", "condition", "subjects", "subjects_with_rt", "mean_rt", "se_rt",
                            "mean_accuracy", "se_accuracy", "trials", "errors", "trimmed", "kept"};
  for (uint32_t k : OrderedTuples(conditions, {&s.ranks[kExperiment], &s.ranks[kCondition]})) {
    const ConditionAcross& a = across[k];
    out.byCondition.rows.push_back({s.keys[kExperiment].Text(conditions.Key(k)[0]),
                                    s.keys[kCondition].Text(conditions.Key(k)[1]), std::to_string(a.accuracies.size()),
                                    std::to_string(a.means.size()), NumberText(MeanOf(a.means), kRtDecimals),
                                    NumberText(SeOf(a.means), kRtDecimals),
                                    NumberText(MeanOf(a.accuracies), kAccuracyDecimals),
                                    NumberText(SeOf(a.accuracies), kAccuracyDecimals), std::to_string(a.trials),
                                    std::to_string(a.errors), std::to_string(a.trimmed), std::to_string(a.kept)});
  }

  // By the lab's column: per subject, and across subjects as per condition.
  if (!s.byName.empty()) {
    // Condition is not among the keys, so a subject's mean for a value of the column pools its
    // trials over all conditions.
    Grouping subjectBy = s.Group(kSubjectCells, {kExperiment, kSubject, kBy});
    std::vector<CellStats> byStats = s.Stats(subjectBy);
    out.bySubjectColumn = s.CellTable("by_subject_" + s.byName + ".csv", subjectBy, byStats);
    TupleIndex values(2);
    std::vector<ConditionAcross> acrossBy;
    for (uint32_t group : subjectBy.order) {
      const uint32_t* key = subjectBy.groups.Key(group);
      uint32_t pair[2] = {key[0], key[2]};
      uint32_t k = values.Intern(pair);
      if (k == acrossBy.size()) acrossBy.emplace_back();
      const CellStats& c = byStats[group];
      if (c.mean) acrossBy[k].means.push_back(*c.mean);
      if (std::optional<double> acc = Accuracy(c)) acrossBy[k].accuracies.push_back(*acc);
      acrossBy[k].trials += c.trials;
      acrossBy[k].errors += c.errors;
      acrossBy[k].trimmed += c.trimmed;
      acrossBy[k].kept += c.kept;
    }
    out.byColumn.name = "by_" + s.byName + ".csv";
    out.byColumn.header = out.byCondition.header;
    // Only the second heading differs from the condition table, so the cells below must keep that
    // table's order.
    out.byColumn.header[1] = s.byName;
    for (uint32_t k : OrderedTuples(values, {&s.ranks[kExperiment], &s.ranks[kBy]})) {
      const ConditionAcross& a = acrossBy[k];
      out.byColumn.rows.push_back({s.keys[kExperiment].Text(values.Key(k)[0]), s.keys[kBy].Text(values.Key(k)[1]),
                                   std::to_string(a.accuracies.size()), std::to_string(a.means.size()),
                                   NumberText(MeanOf(a.means), kRtDecimals), NumberText(SeOf(a.means), kRtDecimals),
                                   NumberText(MeanOf(a.accuracies), kAccuracyDecimals),
                                   NumberText(SeOf(a.accuracies), kAccuracyDecimals), std::to_string(a.trials),
                                   std::to_string(a.errors), std::to_string(a.trimmed), std::to_string(a.kept)});
    }
  }

  // Items: the groups are the item cells themselves, each with its first stimulus.
  out.byItem = s.CellTable("by_item.csv", items, s.Stats(items));
  // Place 3 lies after experiment, condition and target and before tag. The rows below insert at
  // the same place, so the two must change together.
  out.byItem.header.insert(out.byItem.header.begin() + 3, "stimulus");
  std::vector<std::string> stimulusOfGroup(items.groups.Size());
  // Counts down so that the earliest cell would be written last and win if a group held several;
  // with the same four keys as the stratum each group has just one. The test before the decrement
  // keeps the unsigned counter right for an empty table.
  for (uint32_t c = static_cast<uint32_t>(s.strata[kItemCells].Size()); c-- > 0;) {
    stimulusOfGroup[items.groupOf[c]] = s.stimulus[c];
  }
  for (size_t r = 0; r < items.order.size(); ++r) {
    out.byItem.rows[r].insert(out.byItem.rows[r].begin() + 3, stimulusOfGroup[items.order[r]]);
  }

  // How many each rule dropped per subject and condition.
  out.trimCounts.name = "trim_counts.csv";
  out.trimCounts.header = {"experiment", "subject", "condition", "correct"};
  for (const TrimRule& rule : s.rules) out.trimCounts.header.push_back(rule.name);
  out.trimCounts.header.push_back("kept");
  // Column 0 holds the correct trials, then one column per rule, then kept. With two rules the
  // width is 4: fate 2 counts in column 2 and fate 0 in column 3, and columns 1 to 3 add up to
  // column 0.
  const size_t width = s.rules.size() + 2;
  std::vector<long> counts(subjectConditions.groups.Size() * width, 0);
  for (size_t t = 0; t < s.rt.size(); ++t) {
    if (!s.correct[t]) continue;
    long* n = counts.data() + s.GroupOf(subjectConditions, t) * width;
    ++n[0];
    ++n[s.fate[t] != 0 ? s.fate[t] : width - 1];
  }
  for (uint32_t group : subjectConditions.order) {
    std::vector<std::string> row = s.KeyTexts(subjectConditions, group);
    for (size_t k = 0; k < width; ++k) row.push_back(std::to_string(counts[group * width + k]));
    out.trimCounts.rows.push_back(std::move(row));
  }
  // Frees the trial data, and with it the columns and rules, so no more rows can follow and a
  // reference taken earlier from Error() no longer holds.
  state_ = std::make_unique<State>();
  return out;
}

// The same builder fed from a table in memory, without a lab's column. It stops at the first bad
// row and returns nothing but the error. DroppedRow's row is then an index into table.rows, while
// messages use the line in the file.
std::optional<Summary> Summarise(const CsvTable& table, const std::vector<TrimRule>& rules, std::string& error) {
  SummaryBuilder builder(table.header, rules);
  std::vector<std::string_view> cells;
  for (size_t r = 0; r < table.rows.size() && builder.Error().empty(); ++r) {
    cells.assign(table.rows[r].begin(), table.rows[r].end());
    builder.Add(cells, table.rowLines[r], r);
  }
  if (!builder.Error().empty()) {
    error = builder.Error();
    return std::nullopt;
  }
  return builder.Finish();
}

// The extra column comes last, where TrimmedRowCsv puts the rule's name; the two must stay in
// step.
std::vector<std::string> TrimmedHeader(const std::vector<std::string>& header) {
  std::vector<std::string> names = header;
  names.push_back("trim_rule");
  return names;
}

// dropped must come from this same summary, since its rule is an index into summary.rules.
std::string TrimmedRowCsv(const std::vector<std::string_view>& cells, const Summary& summary, const DroppedRow& dropped) {
  std::vector<std::string> row(cells.begin(), cells.end());
  row.push_back(summary.rules[static_cast<size_t>(dropped.rule)].name);
  return CsvRow(row);
}

std::string TableCsv(const TextTable& table, bool guarded) {
  // Takes its cells by value, so guarding changes a copy and the table keeps its plain texts. The
  // header passes through it too, because it can hold a column name chosen by the lab.
  auto row = [&](std::vector<std::string> cells) {
    if (guarded) {
      for (std::string& cell : cells) cell = SpreadsheetSafe(cell);
    }
    return CsvRow(cells);
  };
  std::string text = row(table.header);
  for (const std::vector<std::string>& r : table.rows) text += row(r);
  return text;
}
