// One call of `wordrt-kit lists`, from the items to the files in place.
#include "kit/lists/call.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/base/random.h"
#include "kit/lists/items.h"
#include "kit/lists/manifest.h"
#include "kit/lists/order.h"
#include "kit/stimuli/check.h"
#include "kit/wordrt/findings.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/runsettings.h"
#include "kit/wordrt/trialreader.h"

namespace {

constexpr int kMaxSubject = 99999;

std::string Replace(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
  return text;
}

std::string Padded(int subject) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", subject);
  return buffer;
}

}  // namespace

// "1-40", "1,3,5-8": subjects in the order given, each once.
std::optional<std::vector<int>> ParseSubjects(const std::string& text, std::string& reason) {
  std::vector<int> subjects;
  std::set<int> seen;
  std::stringstream parts(text);
  std::string part;
  auto number = [](const std::string& s, int& v) {
    if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    v = std::stoi(s);
    return v >= 1 && v <= kMaxSubject;
  };
  while (std::getline(parts, part, ',')) {
    size_t dash = part.find('-');
    int from = 0;
    int to = 0;
    bool ok = dash == std::string::npos ? number(part, from) && (to = from, true)
                                        : number(part.substr(0, dash), from) && number(part.substr(dash + 1), to);
    if (!ok || to < from) {
      reason = "'" + part + "' is no subject number or range from 1 to " + std::to_string(kMaxSubject);
      return std::nullopt;
    }
    for (int s = from; s <= to; ++s) {
      if (!seen.insert(s).second) {
        reason = "subject " + std::to_string(s) + " is named twice";
        return std::nullopt;
      }
      subjects.push_back(s);
    }
  }
  if (subjects.empty()) {
    reason = "no subject given";
    return std::nullopt;
  }
  return subjects;
}

namespace {

// The stimulus file of one order, as wordrt reads it: CR LF after every line,
// nothing after the last tag line.
std::string StimulusFileText(const ListItems& items, const std::vector<int>& order) {
  std::string text;
  auto line = [&text](const std::string& s) { text += s + "\r\n"; };
  for (int i : order) {
    const ListItem& item = items.items[static_cast<size_t>(i)];
    line(item.stimulus);
    if (items.pairs) line(item.secondWord);
    if (items.compound) {
      line(CodeText(item.compoundType));
      line(CodeText(item.splitPosition));
    }
    line(CodeText(item.answerCode));
    line(CodeText(item.conditionCode));
    line(CodeText(item.tagCode));
  }
  return text;
}

// The manifest's columns after trial: the items' own (reserved names as
// item_<name>; session and list_trial too, which a later session's manifest
// adds), then subject, list, seed, kit_version.
std::vector<std::string> ManifestColumns(const ListItems& items) {
  static const std::set<std::string> reserved{"trial", "subject", "list", "seed", "kit_version", "session",
                                              "list_trial"};
  std::vector<std::string> columns;
  for (const std::string& name : items.table.header) columns.push_back(reserved.count(name) ? "item_" + name : name);
  for (const char* name : {"subject", "list", "seed", "kit_version"}) columns.push_back(name);
  return columns;
}

Manifest MakeManifest(const ListItems& items, const std::vector<int>& order, int subject, int list, uint64_t seed,
                      const std::string& kitVersion) {
  Manifest m;
  m.columns = ManifestColumns(items);
  // Code cells as wordrt reads them back.
  std::map<size_t, int> codeColumn;  // table column -> which code
  const std::vector<std::string> required = RequiredColumns(items.pairs, items.compound);
  const char* codes[] = {"type", "split", "answer", "condition", "tag"};
  for (int k = 0; k < 5; ++k) {
    bool used = std::find(required.begin(), required.end(), codes[k]) != required.end();
    if (used) codeColumn[*items.table.Column(codes[k])] = k;
  }
  for (size_t t = 0; t < order.size(); ++t) {
    const ListItem& item = items.items[static_cast<size_t>(order[t])];
    ManifestRow row;
    row.trial = static_cast<int>(t + 1);
    const std::vector<std::string>& cells = items.table.rows[static_cast<size_t>(item.row - 1)];
    for (size_t c = 0; c < cells.size(); ++c) {
      auto code = codeColumn.find(c);
      if (code == codeColumn.end()) {
        row.values.push_back(cells[c]);
        continue;
      }
      const int16_t values[] = {item.compoundType, item.splitPosition, item.answerCode, item.conditionCode,
                                item.tagCode};
      row.values.push_back(CodeText(values[code->second]));
    }
    row.values.push_back(std::to_string(subject));
    row.values.push_back(std::to_string(list));
    row.values.push_back(std::to_string(seed));
    row.values.push_back(kitVersion);
    m.rows.push_back(std::move(row));
  }
  return m;
}

// Compares what wordrt reads from the written file with the order: one trial
// per item, every field as the item has it. "" when they agree.
// Also runs the checks of `wordrt-kit check` (the file read as code page 437)
// on the file: an error fails the proof, warnings land in warnings, in the
// compilers' form under the final name.
std::string ProveReadBack(const std::string& path, const std::string& finalName,
                          const std::vector<std::string>& modeOptions, const ListItems& items,
                          const std::vector<int>& order, std::vector<std::string>& warnings) {
  KitReadResult read = ReadStimulusFileAsWordrt(path, modeOptions);
  std::string bytes;
  if (std::string reason; !ReadWholeFile(path, bytes, reason)) return "cannot read it back: " + reason;
  CheckOptions checkOptions;
  checkOptions.cp437 = true;
  const std::vector<Finding> findings = CheckStimulus(bytes, read, checkOptions);
  const TextPositions positions(bytes, false);
  for (const Finding& f : findings) {
    if (f.severity == Severity::kError) return "wordrt-kit check finds " + FormatFinding(finalName, positions, f);
    warnings.push_back(FormatFinding(finalName, positions, f));
  }
  if (read.errorNumber != 0) {
    return "wordrt stops reading it with error " + std::to_string(read.errorNumber) + " at trial " +
           std::to_string(read.errorTrial);
  }
  if (read.trials.size() != order.size()) {
    return "wordrt reads " + std::to_string(read.trials.size()) + " trials, the order has " +
           std::to_string(order.size());
  }
  for (size_t t = 0; t < order.size(); ++t) {
    const ListItem& item = items.items[static_cast<size_t>(order[t])];
    const KitTrial& got = read.trials[t];
    bool same = got.stimulus == item.stimulus && got.answerCode == item.answerCode &&
                got.conditionCode == item.conditionCode && got.tagCode == item.tagCode &&
                (!items.pairs || got.secondWord == item.secondWord) &&
                (!items.compound || (got.compoundType == item.compoundType && got.splitPosition == item.splitPosition));
    if (!same) return "trial " + std::to_string(t + 1) + " reads back differently from row " + std::to_string(item.row);
  }
  return "";
}

std::string QuoteArgument(const std::string& a) {
  if (!a.empty() && a.find_first_of(" \t\n'\"\\$`;&|<>()*?[]{}") == std::string::npos) return a;
  return "'" + Replace(a, "'", "'\\''") + "'";
}

struct Planned {
  int subject = 0;
  int list = 0;
  std::string file;
  std::string manifestFile;
  std::vector<int> order;  // indexes into ListItems::items
  std::vector<int> achieved;
};

// Writes contents under a temporary name beside finalName, to be renamed
// into place once every file of the call is written and proven.
bool WriteTemp(const std::string& finalName, const std::string& contents, PendingFile& pending, std::string& reason) {
  std::string why;
  if (!pending.Create(finalName, why)) {
    reason = "cannot create a file beside " + finalName + ": " + why;
    return false;
  }
  if (!pending.Write(contents, why) || !pending.Close(why)) {
    reason = "cannot write " + finalName + ": " + why;
    return false;
  }
  return true;
}

// The call written out in full, seed included, so that it makes the same
// files again (the items file and the kit's version the same).
std::string CanonicalCommand(const ListsRequest& o, uint64_t seed) {
  std::string command = "wordrt-kit lists";
  for (const std::string& a : o.modeOptions) command += " " + QuoteArgument(a);
  command += " " + QuoteArgument(o.items) + " --subjects " + QuoteArgument(o.subjects) + " --seed " + std::to_string(seed);
  for (const std::string& c : o.maxRuns) command += " --max-run " + QuoteArgument(c);
  for (const std::string& c : o.minGaps) command += " --min-gap " + QuoteArgument(c);
  command += " --out " + QuoteArgument(o.out);
  if (!o.summary.empty()) command += " --summary " + QuoteArgument(o.summary);
  command += " --attempts " + std::to_string(o.attempts);
  return command;
}

// A cell as the constraints compare it: a code column of the mode as wordrt
// reads it (so 1, +1 and $1 are one value), any other column as it stands.
std::string ConstraintCell(const ListItems& items, size_t i, size_t column) {
  const std::string& name = items.table.header[column];
  const ListItem& item = items.items[i];
  if (name == "answer") return CodeText(item.answerCode);
  if (name == "condition") return CodeText(item.conditionCode);
  if (name == "tag") return CodeText(item.tagCode);
  if (items.compound && name == "type") return CodeText(item.compoundType);
  if (items.compound && name == "split") return CodeText(item.splitPosition);
  return items.table.rows[i][column];
}

// One list's share of the items as an order problem.
struct ListPlan {
  OrderProblem problem;
  std::vector<int> members;          // problem item -> index into ListItems::items
  std::vector<std::string> reasons;  // why no order can exist
};

ListPlan PlanList(const ListItems& items, int list, const std::vector<OrderConstraint>& constraints,
                  const std::vector<size_t>& constraintColumns) {
  ListPlan plan;
  OrderProblem& p = plan.problem;
  p.constraints = constraints;
  std::vector<std::vector<std::string>> cells;
  std::map<int, int> fixedAt;  // position -> problem item
  std::vector<std::vector<int>> blocks(items.blockNames.size());
  for (size_t i = 0; i < items.items.size(); ++i) {
    const ListItem& item = items.items[i];
    if (item.list != 0 && item.list != list) continue;
    const int local = static_cast<int>(plan.members.size());
    plan.members.push_back(static_cast<int>(i));
    std::vector<std::string> row;
    for (size_t column : constraintColumns) row.push_back(ConstraintCell(items, i, column));
    cells.push_back(std::move(row));
    if (item.fixed == 0) {
      blocks[static_cast<size_t>(item.block)].push_back(local);
    } else if (auto [at, added] = fixedAt.emplace(item.fixed, local); !added) {
      const ListItem& other = items.items[static_cast<size_t>(plan.members[static_cast<size_t>(at->second)])];
      plan.reasons.push_back("rows " + std::to_string(other.row) + " and " + std::to_string(item.row) +
                             " both hold fixed position " + std::to_string(item.fixed));
    }
  }
  if (plan.members.empty()) plan.reasons.push_back("the list has no rows");
  int expected = 1;
  for (auto [position, local] : fixedAt) {
    if (position != expected) {
      plan.reasons.push_back("fixed position " + std::to_string(expected) + " has no row, but position " +
                             std::to_string(position) + " has");
      break;
    }
    p.fixedPrefix.push_back(local);
    ++expected;
  }
  // Blocks with no row in this list drop out with their names.
  for (size_t b = 0; b < blocks.size(); ++b) {
    if (blocks[b].empty()) continue;
    p.blocks.push_back(blocks[b]);
    p.blockNames.push_back(items.blockNames[b]);
  }
  SetProblemKeys(p, cells);
  if (plan.reasons.empty()) plan.reasons = InfeasibleReasons(p);
  return plan;
}

// What one call works on, filled in step by step.
struct ListsCall {
  explicit ListsCall(const ListsRequest& request) : o(request), modeOptions(request.modeOptions) {}
  const ListsRequest& o;
  const std::vector<std::string>& modeOptions;
  ListsOutcome outcome;
  std::vector<int> subjects;
  std::vector<OrderConstraint> constraints;
  std::vector<size_t> constraintColumns;  // the items' column of each constraint
  std::optional<ListItems> items;
  std::string itemsName;                  // the items file's name without folder and extension
  uint64_t seed = 0;
  bool seedChosen = false;                // at random, since no --seed was given
  std::map<int, ListPlan> plans;          // by list number
  std::vector<Planned> planned;           // one per subject, in the order given
  std::string summaryName;
  std::set<std::string> names;            // every file the call writes

  // A line of the command's own; a line in a file's form.
  void Say(const std::string& text) { outcome.messages.push_back({true, text}); }
  void Line(const std::string& text) { outcome.messages.push_back({false, text}); }
};

// What ends a call: the lab's words refused (one line, a name in it shown
// safely), or a fault found.
std::optional<ListsStatus> Refuse(ListsCall& call, const std::string& text) {
  call.Say(ShownName(text));
  return ListsStatus::kRefused;
}

// The subjects and the constraints from the options. 0, or the exit status.
std::optional<ListsStatus> ReadCallOptions(ListsCall& call) {
  const ListsRequest& o = call.o;
  std::string reason;
  std::optional<std::vector<int>> subjects = ParseSubjects(o.subjects, reason);
  if (!subjects) return Refuse(call, "--subjects: " + reason);
  call.subjects = *subjects;
  for (auto [kind, texts] : {std::pair{OrderConstraint::kMaxRun, &o.maxRuns}, std::pair{OrderConstraint::kMinGap, &o.minGaps}}) {
    for (const std::string& text : *texts) {
      std::optional<OrderConstraint> c = ParseConstraint(kind, text, reason);
      if (!c) return Refuse(call, std::string(kind == OrderConstraint::kMaxRun ? "--max-run " : "--min-gap ") + reason);
      call.constraints.push_back(*c);
    }
  }
  if (call.subjects.size() > 1 && o.out.find("{subject}") == std::string::npos) {
    return Refuse(call, "--out '" + o.out + "' has no {subject}, so every subject would get the same file");
  }
  return std::nullopt;
}

// The items table in the mode's columns, with a warning for a list no row
// names, and the column of each constraint. 0, or the exit status.
std::optional<ListsStatus> ReadCallItems(ListsCall& call) {
  const ListsRequest& o = call.o;
  ApplyModeOptions(call.modeOptions);
  if (std::string refusal = ModeOptionsRefusal(); !refusal.empty()) {
    return Refuse(call, "wordrt refuses these options: " + refusal);
  }
  const ScreenSettings mode = CopyScreenSettings();
  std::string text, reason;
  if (!ReadWholeFile(o.items, text, reason)) return Refuse(call, "cannot read " + o.items + ": " + reason);
  std::vector<ItemsError> errors;
  call.items = ReadListItems(text, mode.pairsMode, mode.compoundMode, errors);
  if (!call.items) {
    for (const ItemsError& e : errors) call.Line(ShownName(o.items) + ":" + e.message);
    call.Say("nothing written");
    return ListsStatus::kFindings;
  }
  const ListItems& items = *call.items;
  // A list number that no row names (1 and 3, but no 2) is most likely a slip.
  std::set<int> named;
  for (const ListItem& item : items.items) named.insert(item.list);
  for (int k = 1; k <= items.listCount && k <= 1000; ++k) {
    if (items.listCount > 1 && !named.count(k)) {
      call.Line(ShownName(o.items) + ": warning: no row has list " + std::to_string(k) +
                ", so its subjects get only the rows of every list");
    }
  }
  for (const OrderConstraint& c : call.constraints) {
    std::optional<size_t> column = items.table.Column(c.column);
    if (!column) return Refuse(call, ConstraintText(c) + ": " + o.items + " has no column '" + c.column + "'");
    call.constraintColumns.push_back(*column);
  }
  call.itemsName = WithoutExtension(BaseName(o.items));
  return std::nullopt;
}

// The seed given, or one drawn at random.
void ChooseSeed(ListsCall& call) {
  call.seedChosen = !call.o.seed.has_value();
  if (call.o.seed) {
    call.seed = *call.o.seed;
  } else {
    std::random_device device;
    call.seed = (static_cast<uint64_t>(device()) << 32) | device();
  }
}

int ListOf(const ListsCall& call, int subject) { return ListOfSubject(subject, call.items->listCount); }

// Each list's problem, built once, and the counting argument once per list:
// a list whose constraints cannot be met stops the call. 0, or the status.
std::optional<ListsStatus> PlanCallLists(ListsCall& call) {
  std::vector<std::string> failures;
  for (int subject : call.subjects) {
    const int list = ListOf(call, subject);
    if (call.plans.count(list)) continue;
    ListPlan plan = PlanList(*call.items, list, call.constraints, call.constraintColumns);
    for (const std::string& why : plan.reasons) {
      failures.push_back((call.items->listCount > 1 ? "list " + std::to_string(list) + ": " : "") + why);
    }
    call.plans.emplace(list, std::move(plan));
  }
  if (failures.empty()) return std::nullopt;
  for (const std::string& f : failures) call.Say(ShownName(f));
  call.Say("the constraints cannot be met; nothing written");
  return ListsStatus::kFindings;
}

// One order per subject, measured, with the names of its files; two files
// of one name stop the call. 0, or the exit status.
std::optional<ListsStatus> DrawCallOrders(ListsCall& call) {
  const ListsRequest& o = call.o;
  OrderSearchLimits limits;
  limits.attempts = o.attempts;
  call.summaryName =
      o.summary.empty() ? FolderPrefix(o.out) + Replace("{items}-lists.csv", "{items}", call.itemsName) : o.summary;
  call.names.insert(call.summaryName);
  std::vector<std::string> failures;
  for (int subject : call.subjects) {
    Planned p;
    p.subject = subject;
    p.list = ListOf(call, subject);
    const ListPlan& plan = call.plans.at(p.list);
    Pcg32 rng = SubjectGenerator(call.seed, static_cast<uint64_t>(subject));
    OrderResult result = DrawOrder(plan.problem, rng, limits);
    if (result.order.empty()) {
      failures.push_back("subject " + std::to_string(subject) + " (list " + std::to_string(p.list) + "): " + result.failure);
      continue;
    }
    p.achieved = MeasureOrder(plan.problem, result.order);
    for (int local : result.order) p.order.push_back(plan.members[static_cast<size_t>(local)]);
    p.file = Replace(Replace(Replace(o.out, "{items}", call.itemsName), "{subject}", Padded(subject)), "{list}",
                     std::to_string(p.list));
    p.manifestFile = ManifestNameFor(p.file);
    for (const std::string* name : {&p.file, &p.manifestFile}) {
      if (!call.names.insert(*name).second) return Refuse(call, "two files of this call would be named " + *name);
    }
    call.planned.push_back(std::move(p));
  }
  if (failures.empty()) return std::nullopt;
  for (const std::string& f : failures) call.Say(ShownName(f));
  call.Say("nothing written");
  return ListsStatus::kFindings;
}

// Refuses to write over the items file, and without --force over any file
// that exists. 0, or the exit status.
std::optional<ListsStatus> RefuseOverwrites(ListsCall& call) {
  for (const std::string& name : call.names) {
    if (SameFile(name, call.o.items)) return Refuse(call, name + " is the items file itself; nothing written");
  }
  if (!call.o.force) {
    for (const std::string& name : call.names) {
      if (Exists(name)) return Refuse(call, name + " exists already; nothing written (--force replaces it)");
    }
  }
  return std::nullopt;
}

// The summary of the call: one row per subject with its list, seed, files,
// each constraint and what the order achieved, and the call to make it again.
std::string CallSummary(const ListsCall& call) {
  std::vector<std::string> header{"subject", "list", "seed", "file", "manifest", "trials"};
  for (const OrderConstraint& c : call.constraints) {
    bool run = c.kind == OrderConstraint::kMaxRun;
    header.push_back((run ? "max_run " : "min_gap ") + c.column);
    header.push_back((run ? "longest_run " : "smallest_gap ") + c.column);
  }
  for (const char* h : {"items", "kit_version", "command"}) header.push_back(h);
  const std::string command = CanonicalCommand(call.o, call.seed);
  std::string summary = CsvRow(header);
  for (const Planned& p : call.planned) {
    std::vector<std::string> row{std::to_string(p.subject), std::to_string(p.list), std::to_string(call.seed),
                                 BaseName(p.file), BaseName(p.manifestFile), std::to_string(p.order.size())};
    for (size_t c = 0; c < call.constraints.size(); ++c) {
      row.push_back(std::to_string(call.constraints[c].limit));
      row.push_back(p.achieved[c] == INT_MAX ? "" : std::to_string(p.achieved[c]));
    }
    row.push_back(call.o.items);
    row.push_back(call.o.kitVersion);
    row.push_back(command);
    summary += CsvRow(row);
  }
  return summary;
}

// Everything beside its final name first; each stimulus file proven by
// reading it back as wordrt does; then all renamed into place. A file that
// cannot be written is a usage error (2); a file that does not read back as
// planned is a fault found (1). Either way nothing is kept. What check warns
// about goes to warnings.
std::optional<ListsStatus> WriteAndProve(ListsCall& call, const std::string& summary,
                                         std::vector<std::string>& warnings) {
  std::vector<PendingFile> pending;
  auto fail = [&pending, &call](const std::string& why, ListsStatus status = ListsStatus::kRefused) {
    pending.clear();  // each removes its temporary file
    call.Say(ShownName(why) + "; nothing written");
    return std::optional<ListsStatus>(status);
  };
  const ListItems& items = *call.items;
  std::string reason;
  for (const Planned& p : call.planned) {
    PendingFile f;
    // Texts are made here, one subject at a time, so a call of many subjects holds only their orders.
    if (!WriteTemp(p.file, StimulusFileText(items, p.order), f, reason)) return fail(reason);
    pending.push_back(std::move(f));
    std::string proof =
        ProveReadBack(pending.back().TemporaryName(), p.file, call.modeOptions, items, p.order, warnings);
    if (!proof.empty()) return fail(p.file + ": " + proof, ListsStatus::kFindings);
    if (!WriteTemp(p.manifestFile, ManifestText(MakeManifest(items, p.order, p.subject, p.list, call.seed, call.o.kitVersion)), f,
                   reason)) {
      return fail(reason);
    }
    pending.push_back(std::move(f));
  }
  PendingFile f;
  if (!WriteTemp(call.summaryName, summary, f, reason)) return fail(reason);
  pending.push_back(std::move(f));
  // A rename that fails takes back the files already renamed that are new;
  // those that replaced a file (--force) cannot be, and are named.
  std::vector<bool> replacing;
  for (const PendingFile& file : pending) replacing.push_back(Exists(file.FinalName()));
  for (size_t k = 0; k < pending.size(); ++k) {
    const std::string temporary = pending[k].TemporaryName();
    if (pending[k].Commit(reason)) continue;
    std::string why = "cannot rename " + temporary + " to " + pending[k].FinalName() + ": " + reason;
    std::string replaced;
    for (size_t j = 0; j < k; ++j) {
      std::string ignored;
      if (!replacing[j] && RemoveFile(pending[j].FinalName(), ignored)) continue;
      replaced += (replaced.empty() ? "" : ", ") + pending[j].FinalName();
    }
    if (replaced.empty()) return fail(why);
    call.Say(ShownName(why) + "; written already: " + ShownName(replaced) + "; the other files are as they were");
    return ListsStatus::kRefused;
  }
  return std::nullopt;
}

// After the files are written: the check's warnings (not fatal), a note when
// `results` will not find the manifests by their names, and what was written.
void ReportWritten(ListsCall& call, const std::vector<std::string>& warnings) {
  constexpr size_t kWarningsShown = 10;
  for (size_t k = 0; k < warnings.size() && k < kWarningsShown; ++k) call.Line(warnings[k]);
  if (warnings.size() > kWarningsShown) {
    call.Say(std::to_string(warnings.size() - kWarningsShown) + " more warnings; wordrt-kit check shows them");
  }
  // `wordrt-kit results` finds a manifest beside a results file by the end
  // of its name, -sSS.manifest.csv; say so when the pattern names it otherwise.
  for (const Planned& p : call.planned) {
    const std::string suffix = "-s" + Padded(p.subject) + kManifestSuffix;
    const std::string& m = p.manifestFile;
    if (m.size() < suffix.size() || m.compare(m.size() - suffix.size(), suffix.size(), suffix) != 0) {
      call.Say("note: wordrt-kit results finds a manifest by a name ending in -s" + Padded(p.subject) +
               kManifestSuffix + "; give " + ShownName(m) + " to it with --manifest, or end --out in -s{subject}.dat");
      break;
    }
  }
  call.outcome.written = "wrote " + std::to_string(call.planned.size()) + " stimulus " +
                         (call.planned.size() == 1 ? "file with its manifest" : "files with manifests") + ", and " +
                         ShownName(call.summaryName) + " (seed " + std::to_string(call.seed) +
                         (call.seedChosen ? ", chosen at random: give --seed to make the same files" : "") + ")";
}

}  // namespace

ListsOutcome MakeLists(const ListsRequest& request) {
  // What a killed call left in the folders this one writes to goes first,
  // whatever this one then decides.
  if (FolderPrefix(request.out).find('{') == std::string::npos) RemoveDeadTemporaries(FolderOf(request.out));
  if (!request.summary.empty()) RemoveDeadTemporaries(FolderOf(request.summary));
  FileInHand inHand(request.items);
  ListsCall call(request);
  std::optional<ListsStatus> stop = ReadCallOptions(call);
  if (!stop) stop = ReadCallItems(call);
  if (!stop) {
    ChooseSeed(call);
    stop = PlanCallLists(call);
  }
  if (!stop) stop = DrawCallOrders(call);
  if (!stop) stop = RefuseOverwrites(call);
  std::vector<std::string> warnings;
  if (!stop) stop = WriteAndProve(call, CallSummary(call), warnings);
  if (stop) {
    call.outcome.status = *stop;
    return std::move(call.outcome);
  }
  ReportWritten(call, warnings);
  return std::move(call.outcome);
}
