// The plan as lines, formulas and the preregistration.
#include "kit/analysis/plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "kit/base/markdown.h"
#include "kit/tables/summary.h"
#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/analysis/planhistory.h"
#include "kit/base/sha256.h"
#include "kit/study/studychanges.h"
#include "kit/study/runlog.h"

namespace {

// Gives the analysis plan two forms: fixed text lines that can be hashed, stored and compared, and
// model formulas with the prose around them. PlanLines is the base of the first: PlanSha256 hashes
// its lines, KeepPlan stores them under a name taken from the hash, and
// ComparePlanWithFirstSession sets them against the plan a logged session ran with. For the
// second, FactorDesignOf reads from the items file which factors vary within subjects and items,
// and RandomStructures turns that into terms for ModelFormula. PreregistrationMarkdown joins both.
// Changing the wording or order of the lines changes the hash of plans that are otherwise the
// same.
std::string Joined(const std::vector<std::string>& words, const std::string& between) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
  return text;
}

// Ten significant digits without trailing zeros, so 0.05 reads "0.05" and 200.0 reads "200". The
// hashed lines use this format, so another one would change their hash.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string FileName(const std::string& path) { return BaseName(path); }

std::string EffectInWords(const PlannedEffect& e) {
  // An effect with a term belongs to a factorial plan and is described by its factors; one without
  // a term is a contrast of two conditions. The simple effect is tested first because it too can
  // name a single factor, which would otherwise read as a main effect.
  if (!e.term.empty()) {
    if (!e.atFactor.empty()) return "the simple effect of " + e.termFactors[0] + " at " + e.atFactor + " = " + e.atLevel;
    if (e.termFactors.size() == 1) return "the main effect of " + e.termFactors[0];
    return "the interaction " + Joined(e.termFactors, " x ");
  }
  std::string text = e.compare + " against " + e.against;
  if (!e.onlyColumn.empty()) text += ", only trials with " + e.onlyColumn + " = " + e.onlyValue;
  return text;
}

}  // namespace

std::vector<std::string> PlanLines(const Study& study) {
  const AnalysisPlan& p = study.plan;
  // The items enter by the hash of their contents and not by their path, so moving the file keeps
  // the plan while editing it changes the plan. Without a planned number of subjects, the count of
  // the study's subjects takes its place in the line.
  std::vector<std::string> lines = {
      "experiment: " + study.name,
      "items_sha256: " + Sha256OfFile(study.items),
      "wordrt_options: " + Joined(study.wordrtOptions, " "),
      "seed: " + std::to_string(study.seed),
      "lists: " + std::to_string(study.lists),
      "max_run: " + Joined(study.maxRun, " "),
      "min_gap: " + Joined(study.minGap, " "),
      "item: " + p.item,
      "trim: " + (p.trim.empty() ? std::string("none") : Joined(p.trim, ",")),
      "min_subject_accuracy: " + Number(p.minSubjectAccuracy),
      "exclude_at_chance: " + std::string(p.excludeAtChance ? "true" : "false"),
      "min_item_accuracy: " + Number(p.minItemAccuracy),
      "model: " + p.model,
      "accuracy: " + std::string(p.accuracy ? "glmer-binomial" : "none"),
      "random: " + p.random,
      "simplify: " + Joined(p.simplify, ","),
      "alpha: " + Number(p.alpha),
      "subjects: " + std::to_string(p.subjects > 0 ? p.subjects : static_cast<int>(study.subjects.size())),
      "stopping: " + p.stopping,
  };
  // Like the keys further down, these two are written only when they are on, so a plan that does
  // not use them has no line about them.
  if (p.dropFrameErrors) lines.push_back("drop_frame_errors: true");
  if (p.dropContended) lines.push_back("drop_contended: true");
  for (const auto& [code, label] : p.conditions) lines.push_back("condition " + code + ": " + label);
  // What only a factorial plan or a newer key fixes; a plan without them
  // keeps its lines, and so its hash.
  if (p.minRt > 0) lines.push_back("min_rt: " + Number(p.minRt));
  for (const PlannedFactor& f : p.factors) {
    // A factor read from the items gives "factor length: item column len (short, long)"; one
    // defined by condition codes gives "factor length: short = A,B; long = C".
    std::string text = "factor " + f.name + ": ";
    if (!f.column.empty()) {
      text += "item column " + f.column + " (" + Joined(f.levels, ", ") + ")";
    } else {
      for (size_t k = 0; k < f.levels.size(); ++k) {
        text += (k ? "; " : "") + f.levels[k] + " = " + Joined(f.codes[k], ",");
      }
    }
    lines.push_back(text);
  }
  if (!p.factors.empty()) lines.push_back("correction: " + p.correction);
  for (const PlannedEffect& e : p.effects) lines.push_back("effect " + e.name + ": " + EffectInWords(e));
  // A line ends at a line feed; one inside a value must not make two lines.
  for (std::string& line : lines) {
    // Done here, before any caller sees the lines, so that the hashed, stored and compared texts
    // all have the same line breaks. A carriage return and line feed pair becomes two spaces.
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
  }
  return lines;
}

std::string PlanSha256(const Study& study) {
  std::string text;
  for (const std::string& line : PlanLines(study)) {
    if (line == "items_sha256: ") return "";  // the items could not be read: no hash to stand for the plan
    // Each line ends in one line feed, the last one too. KeepPlan and the preregistration put
    // their text together in the same way, so what they write is the text that was hashed.
    text += line + "\n";
  }
  return Sha256Hex(text);
}

std::optional<FactorDesign> FactorDesignOf(const Study& study, std::string& error) {
  std::string text, reason;
  if (!ReadWholeFile(study.items, text, reason)) {
    error = "cannot read " + study.items + ": " + reason;
    return std::nullopt;
  }
  CsvError csvError;
  std::optional<CsvTable> items = ParseCsv(text, csvError);
  if (!items) {
    error = study.items + ":" + std::to_string(csvError.line) + ": " + csvError.message;
    return std::nullopt;
  }
  const AnalysisPlan& plan = study.plan;
  // None of the three columns has to exist. Without a list column every row counts for every list,
  // and without a condition column the code is empty.
  std::optional<size_t> list = items->Column("list"), item = items->Column(plan.item),
                        condition = items->Column("condition");
  // Each factor's levels in each list (a row without a list is in every
  // list) and of each item.
  std::vector<std::map<std::string, std::set<std::string>>> byList(plan.factors.size()), byItem(plan.factors.size());
  std::vector<std::set<std::string>> everyList(plan.factors.size());
  std::map<std::string, std::map<std::string, std::set<std::string>>> ofCondition;
  for (const std::vector<std::string>& row : items->rows) {
    // A column the file lacks reads as empty, which makes the factor's level empty and leaves the
    // row out below.
    auto column = [&](const std::string& name) {
      std::optional<size_t> at = items->Column(name);
      return at ? row[*at] : std::string();
    };
    std::vector<std::string> levels;
    for (const PlannedFactor& f : plan.factors) levels.push_back(LevelOf(f, condition ? row[*condition] : "", column));
    // One factor without a level is enough to leave the row out, such as a filler whose condition
    // code no factor lists. Its other levels must not make a factor look as if it varied within
    // subjects or items.
    if (std::find(levels.begin(), levels.end(), "") != levels.end()) continue;  // not in the model
    std::string ofList = list ? row[*list] : "";
    for (size_t k = 0; k < levels.size(); ++k) {
      // Only for factors read from an item column: for the others the condition's code already
      // decides the level.
      if (!plan.factors[k].column.empty()) ofCondition[condition ? row[*condition] : ""][plan.factors[k].name].insert(levels[k]);
      if (ofList.empty()) everyList[k].insert(levels[k]);
      else byList[k][ofList].insert(levels[k]);
      byItem[k][item ? row[*item] : ""].insert(levels[k]);
    }
  }
  FactorDesign design;
  for (size_t k = 0; k < plan.factors.size(); ++k) {
    // A subject sees one list together with the rows that have none, so the two sets are joined
    // before counting. If list 1 has only short and list 2 only long, the factor lies between
    // subjects; one long row without a list gives list 1 both levels and puts the factor within
    // subjects. A single such list is enough.
    bool subjects = everyList[k].size() > 1, ofItems = false;
    for (const auto& [name, levels] : byList[k]) {
      std::set<std::string> all = levels;
      all.insert(everyList[k].begin(), everyList[k].end());
      subjects = subjects || all.size() > 1;
    }
    // An item is followed across all lists, so one that is short in list 1 and long in list 2
    // makes the factor vary within items, although no single subject sees both.
    for (const auto& [name, levels] : byItem[k]) ofItems = ofItems || levels.size() > 1;
    if (subjects) design.subjectFactors.push_back(plan.factors[k].name);
    if (ofItems) design.itemFactors.push_back(plan.factors[k].name);
  }
  for (const auto& [code, factors] : ofCondition) {
    for (const auto& [factor, levels] : factors) {
      // A condition gets a level only when all its rows in the model agree on it; a condition with
      // mixed levels is left out of conditionLevels for that factor.
      if (levels.size() == 1) design.conditionLevels[code][factor] = *levels.begin();
    }
  }
  return design;
}

std::string LevelOf(const PlannedFactor& factor, const std::string& code,
                    const std::function<std::string(const std::string&)>& column) {
  // The column's value is passed on as it stands, without a look at the factor's levels. For a
  // factor defined by codes, the first level that lists the code wins, and a code in none gives
  // the empty text that callers treat as outside the model.
  if (!factor.column.empty()) return column(factor.column);
  for (size_t k = 0; k < factor.levels.size(); ++k) {
    for (const std::string& c : factor.codes[k]) {
      if (c == code) return factor.levels[k];
    }
  }
  return "";
}

std::string FixedEffects(const AnalysisPlan& plan) {
  // In an R formula `a * b` stands for both main effects and their interaction, so joining the
  // names gives the fully crossed model. Without factors the one predictor is the two-level
  // contrast.
  if (plan.factors.empty()) return "contrast";
  std::vector<std::string> names;
  for (const PlannedFactor& f : plan.factors) names.push_back(f.name);
  return Joined(names, " * ");
}

std::vector<RandomStructure> RandomStructures(const AnalysisPlan& plan, const FactorDesign& design) {
  // The lambdas below read these flags by reference. Each simplification step switches one off,
  // and the next call of terms() writes the formula that is left, so a step builds on those before
  // it.
  bool correlations = true, itemSlope = true, subjectSlope = true;
  std::string subjectSlopes = "contrast", itemSlopes = "contrast";
  if (!plan.factors.empty()) {
    // With no factor that varies within the unit the joined text is empty, and part() then writes
    // an intercept alone.
    subjectSlopes = Joined(design.subjectFactors, " * ");
    itemSlopes = Joined(design.itemFactors, " * ");
  }
  auto terms = [&] {
    auto part = [&](bool slope, const std::string& slopes, const char* group) {
      // The three forms are "(1 + contrast | subject)", with || in place of | once the
      // correlations are dropped, which is lme4's way to write uncorrelated terms, and "(1 |
      // subject)" without a slope.
      if (!slope || slopes.empty()) return std::string("(1 | ") + group + ")";
      return "(1 + " + slopes + (correlations ? " | " : " || ") + group + ")";
    };
    return part(subjectSlope, subjectSlopes, "subject") + " + " + part(itemSlope, itemSlopes, "item");
  };
  auto structure = [&](const std::string& name) {
    return RandomStructure{name, terms(), correlations, subjectSlope, itemSlope};
  };
  std::vector<RandomStructure> structures;
  // Such a plan starts at the simplest structure, so its simplify steps are not consulted.
  if (plan.random == "intercepts") {
    correlations = itemSlope = subjectSlope = false;
    return {structure("random intercepts")};
  }
  structures.push_back(structure("maximal"));
  for (const std::string& step : plan.simplify) {
    std::string name;
    if (step == "correlations") {
      correlations = false;
      name = "without the correlations";
    } else if (step == "item-slope") {
      itemSlope = false;
      name = "without the slope of items";
    } else {
      // Whatever is neither of the two names above is taken as the step that drops the subjects'
      // slope.
      subjectSlope = false;
      name = "without the slope of subjects";
    }
    // Once both slopes are gone there is no correlation left to drop.
    if (!itemSlope && !subjectSlope) correlations = false;
    // A step that leaves the formula as it was adds no structure, for instance dropping the slope
    // of items when no factor varies within items. Otherwise a fit that failed would be tried
    // again unchanged.
    if (terms() != structures.back().terms) structures.push_back(structure(name));
  }
  // The list ends in random intercepts even if the plan's steps stop earlier. The test compares
  // text, so this literal must match what part() writes, to the space.
  if (structures.back().terms != "(1 | subject) + (1 | item)") {
    correlations = itemSlope = subjectSlope = false;
    structures.push_back(structure("random intercepts"));
  }
  return structures;
}

std::string ModelResponse(const std::string& model) {
  if (model == "lmer-log") return "log(rt)";
  // I() makes R take the division as arithmetic. The minus sign keeps slower times larger: 500 ms
  // becomes -2 and 1000 ms becomes -1.
  if (model == "lmer-inverse") return "I(-1000/rt)";
  if (model == "glmer-binomial") return "correct";
  return "rt";
}

std::string ModelFormula(const std::string& model, const std::string& terms, const std::string& fixed) {
  // For "lmer-log" with random intercepts and no factors this gives "log(rt) ~ contrast + (1 |
  // subject) + (1 | item)".
  return ModelResponse(model) + " ~ " + fixed + " + " + terms;
}

std::string ModelInWords(const std::string& model) {
  if (model == "lmer-log") return "linear mixed model of log RT (lme4::lmer, REML; t test with Satterthwaite's df)";
  if (model == "lmer-inverse") {
    return "linear mixed model of -1000/RT (lme4::lmer, REML; t test with Satterthwaite's df)";
  }
  if (model == "glmer-binomial") return "binomial GLMM with logit link (lme4::glmer; Wald z test)";
  // Any other model name ends here, just as ModelResponse falls back to plain rt. The two
  // functions must tell the names apart in the same way, or the prose and the formula would
  // disagree.
  return "Gamma GLMM with identity link, effects in ms (lme4::glmer; Wald z test)";
}

std::string FactorialMethods(const Study& study, const FactorDesign& design) {
  const AnalysisPlan& p = study.plan;
  std::vector<std::string> factors, within;
  for (const PlannedFactor& f : p.factors) {
    factors.push_back(f.name + " (" + Joined(f.levels, ", ") + ")");
  }
  // The slopes named here come from the same FactorDesign that RandomStructures gets, which keeps
  // this paragraph in step with the formulas listed after it. An alpha of 0.05 is written as 95 %
  // intervals.
  std::string text = "One model per outcome holds every factor, " + Joined(factors, " by ") +
                     ", fully crossed, each coded with sum-to-zero contrasts, with crossed random effects of "
                     "subjects and items: random slopes of " +
                     (design.subjectFactors.empty() ? std::string("no factor") : Joined(design.subjectFactors, " x ")) +
                     " by subject and of " +
                     (design.itemFactors.empty() ? std::string("no factor") : Joined(design.itemFactors, " x ")) +
                     " by item (the factors that vary within subjects and within items in the lists), with their "
                     "correlations. Main effects and interactions are tested with type III tests: F tests with "
                     "Satterthwaite's degrees of freedom (lmerTest) for the linear model, Wald chi-square tests for "
                     "the GLMM; simple effects and pairwise contrasts come from the same model (emmeans), "
                     "back-transformed to ms or percentage points with their " +
                     Number(100 * (1 - p.alpha)) + " % intervals";
  text += p.correction == "none" ? ", p values not corrected for multiple comparisons"
                                 : ", p values corrected by " + p.correction + " over the simple effects and contrasts";
  return text + "; alpha = " + Number(p.alpha) + ".";
}

std::string PreregistrationMarkdown(const Study& study) {
  const AnalysisPlan& p = study.plan;
  std::string md;
  auto line = [&](const std::string& text) { md += text + "\n"; };
  line("# Preregistration: " + MarkdownText(study.name));
  line("");
  line("Written by wordrt-kit from " + MarkdownCode(FileName(study.file)) + " before the first subject was tested.");
  line("");
  line("## Design");
  line("");
  line("- Experiment: " + MarkdownCode(study.name) + ", items from " + MarkdownCode(FileName(study.items)) + ".");
  line("- wordrt's options: " +
       MarkdownCode(study.wordrtOptions.empty() ? std::string("(none)") : Joined(study.wordrtOptions, " ")) + ".");
  // With 4 lists, subject 4 gets ((4 - 1) mod 4) + 1 = 4 and subject 5 starts again at list 1.
  line("- Lists: " + std::to_string(study.lists) + " counterbalanced list" + (study.lists == 1 ? "" : "s") +
       "; subject s gets list ((s - 1) mod " + std::to_string(study.lists) + ") + 1.");
  line("- Seed of every subject's order: " + std::to_string(study.seed) + ".");
  if (!study.maxRun.empty()) line("- At most N in a row: " + MarkdownText(Joined(study.maxRun, ", ")) + ".");
  if (!study.minGap.empty()) line("- At least N trials apart: " + MarkdownText(Joined(study.minGap, ", ")) + ".");
  line("- Items are identified by the column " + MarkdownCode(p.item) + " of the items file, the same in every list.");
  if (!p.conditions.empty()) {
    line("- Conditions:");
    for (const auto& [code, label] : p.conditions) line("  - " + MarkdownText(code) + ": " + MarkdownText(label));
  }
  line("");
  line("## Effects of interest");
  line("");
  for (const PlannedEffect& e : p.effects) {
    // A factorial term has no pair of conditions, so the sentence about one mean minus the other
    // is left out for it.
    if (!e.term.empty()) {
      line("- **" + MarkdownText(e.name) + "**: " + MarkdownText(EffectInWords(e)) + ".");
      continue;
    }
    line("- **" + MarkdownText(e.name) + "**: " + MarkdownText(EffectInWords(e)) + ". The effect is the mean of " +
         MarkdownText(e.compare) + " minus the mean of " + MarkdownText(e.against) + ".");
  }
  line("");
  line("## Trimming and exclusions");
  line("");
  std::string error;
  std::optional<std::vector<TrimRule>> rules = ParseTrimRules(p.trim, error);
  // If the rules cannot be parsed, the parser's message stands in their place in the document.
  line("- Trimming: " + MarkdownText(rules ? DescribeTrimRules(*rules) : error));
  line("- Subjects are excluded whose accuracy is below " + Number(p.minSubjectAccuracy) +
       (p.excludeAtChance ? ", or whose correct answers guessing explains (one-sided binomial test against 0.5 at .05)"
                          : "") +
       ".");
  line("- Items are excluded whose accuracy across subjects is below " + Number(p.minItemAccuracy) + ".");
  line("- Reaction times of errors are never analysed.");
  line("");
  line("## Models");
  line("");
  // Filled only for a factorial plan, and before the list of structures below needs it. For a plan
  // of contrasts it stays empty, and RandomStructures does not look at it.
  FactorDesign design;
  if (p.factors.empty()) {
    line("Each effect is fitted on the trials of its two conditions, with `contrast` = +1/2 for the first and -1/2 "
         "for the second, crossed random effects of subjects and items, and alpha = " + Number(p.alpha) + ".");
  } else {
    std::string unread;
    design = FactorDesignOf(study, unread).value_or(FactorDesign{});
    line(MarkdownText(FactorialMethods(study, design)));
  }
  line("");
  line("- Reaction times: " + ModelInWords(p.model) + ".");
  if (p.accuracy) line("- Accuracy: " + ModelInWords("glmer-binomial") + ", on every trial kept.");
  line("");
  line("The random effects are simplified, in this order, only when a fit fails to converge:");
  line("");
  for (const RandomStructure& s : RandomStructures(p, design)) {
    // Every entry is written as "1."; Markdown numbers an ordered list by itself, counting up from
    // the first.
    line("1. " + MarkdownText(s.name) + ": " + MarkdownCode(ModelFormula(p.model, s.terms, FixedEffects(p))));
  }
  line("");
  line("## Sample size and stopping rule");
  line("");
  line("- Planned subjects: " + std::to_string(p.subjects > 0 ? p.subjects : static_cast<int>(study.subjects.size())) +
       ".");
  line("- Stopping rule: " + MarkdownText(p.stopping.empty() ? std::string("(none given)") : p.stopping));
  line("");
  line("## Hashes (SHA-256)");
  line("");
  line("- Study file `" + FileName(study.file) + "`: `" + Sha256OfFile(study.file) + "`");
  line("- Items file `" + FileName(study.items) + "`: `" + Sha256OfFile(study.items) + "`");
  line("- Plan: `" + PlanSha256(study) + "` (recorded by every session in runlog.csv)");
  line("");
  line("## The plan as hashed");
  line("");
  // The plan's lines as they are hashed, in a fence no line of theirs ends.
  std::string plan;
  for (const std::string& planLine : PlanLines(study)) plan += planLine + "\n";
  const std::string fence = MarkdownFence(plan);
  line(fence);
  // Added without line(), because the text already ends in a line feed and a second one would put
  // an empty line before the closing fence.
  md += plan;
  line(fence);
  return md;
}

std::string KeptPlanFile(const Study& study, const std::string& planSha256) {
  const std::string shared = SharedCopiesFolder(study);
  // The shared folder goes before the study's own analysis folder when there is one. The first 12
  // digits of the hash tell the plans apart, so a changed plan gets a file of its own beside the
  // earlier one.
  return (shared.empty() ? study.analysisFolder : shared) + "/plan-" + planSha256.substr(0, 12) + ".txt";
}

bool KeepPlan(const Study& study, std::string* error) {
  auto failed = [&](const std::string& what) {
    // errno is read before the message is put together, since the calls that build it may change
    // errno, and it is set again for a caller that looks at it. The error pointer may be null.
    int saved = errno;
    if (error != nullptr) *error = what + ": " + std::strerror(saved);
    errno = saved;
    return false;
  };
  const std::string sha = PlanSha256(study);
  if (sha.empty()) return failed("cannot read " + study.items + " for the plan's hash");
  std::string path = KeptPlanFile(study, sha);
  // The name comes from the hash of the contents, so a file already there is taken as this same
  // plan and left untouched. Keeping the plan again at a later session therefore writes nothing.
  if (Exists(path)) return true;
  std::string text, reason;
  if (!EnsureFolderPath(FolderOf(path), reason)) return failed("cannot create " + FolderOf(path));
  for (const std::string& line : PlanLines(study)) {
    // PlanLines reads the items file anew, so it can fail here although the hash above succeeded.
    // Without this test a plan lacking its items' hash would be stored under the name of the
    // complete one.
    if (line == "items_sha256: ") return failed("cannot read " + study.items + " for the plan");
    text += line + "\n";
  }
  if (!WriteNewFile(path, text, reason)) return failed("cannot write " + path);
  return true;
}

std::vector<std::string> PlanChanges(const std::vector<std::string>& before, const std::vector<std::string>& now) {
  // Lines are looked up by their presence alone, so a mere change of order is no change. An edited
  // line shows up twice: alpha going from 0.05 to 0.01 gives "- alpha: 0.05" and "+ alpha: 0.01",
  // with all removed lines ahead of the added ones.
  std::multiset<std::string> was(before.begin(), before.end()), is(now.begin(), now.end());
  std::vector<std::string> changes;
  for (const std::string& line : before) {
    if (!is.count(line)) changes.push_back("- " + line);
  }
  for (const std::string& line : now) {
    if (!was.count(line)) changes.push_back("+ " + line);
  }
  return changes;
}


PlanDrift ComparePlanWithFirstSession(const Study& study, const std::vector<RunLogEntry>& log) {
  PlanDrift drift;
  // The first session's plan, or the one of the last change the lab accepted.
  const RunLogEntry* baseline = nullptr;
  for (const RunLogEntry& e : log) {
    if (e.event == kEventSession && baseline == nullptr) baseline = &e;
    // Each accepted change replaces the baseline, so the last one in the log counts, whereas a
    // later session does not move it. An acceptance without a plan hash is passed over.
    if (e.event == kEventAcceptChange && !e.planSha256.empty()) baseline = &e;
  }
  if (baseline == nullptr) return drift;
  drift.sessions = true;
  const RunLogEntry& first = *baseline;
  drift.firstTime = first.startTime;
  drift.firstSubject = first.subject;
  drift.firstSha256 = first.planSha256;
  // Without a plan now there is nothing to compare, so the result carries only the details of the
  // baseline.
  if (!study.plan.given) return drift;
  std::string now = PlanSha256(study);
  // A baseline logged without a hash differs from any plan that has one. Describe tells this case
  // apart by the empty firstSha256, and no lines are looked up for it.
  drift.changed = first.planSha256 != now;
  if (drift.changed && !first.planSha256.empty()) {
    std::vector<std::string> before;
    // When the old plan's lines cannot be found, `changes` stays empty while `changed` is set,
    // which is how Describe knows that it cannot name the change.
    if (KeptPlanLines(study, first.planSha256, before)) drift.changes = PlanChanges(before, PlanLines(study));
  }
  return drift;
}

std::string PlanDrift::Describe() const {
  if (!changed) return "";
  std::string text;
  if (firstSha256.empty()) {
    text = "the first session (subject " + firstSubject + ", " + firstTime +
           ") ran without a plan: the plan was written after data came in";
    return text;
  }
  // The hash is cut to the same 12 digits as in the kept plan's file name, so the message leads to
  // that file.
  text = "the plan has changed since the first session (subject " + firstSubject + ", " + firstTime +
         ", plan " + firstSha256.substr(0, 12) + ")";
  if (changes.empty()) return text + "; the lines of that plan are not kept, so the change cannot be named";
  text += ":";
  for (const std::string& change : changes) text += "\n  " + change;
  return text;
}
