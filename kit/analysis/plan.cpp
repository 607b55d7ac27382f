// The plan as lines, formulas and the preregistration.
#include "kit/analysis/plan.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "kit/base/markdown.h"
#include "kit/tables/summary.h"
#include "kit/base/file.h"
#include "kit/analysis/planhistory.h"
#include "kit/base/sha256.h"
#include "kit/study/studychanges.h"
#include "kit/study/runlog.h"

namespace {

std::string Joined(const std::vector<std::string>& words, const std::string& between) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
  return text;
}

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

std::string FileName(const std::string& path) { return BaseName(path); }

std::string EffectInWords(const PlannedEffect& e) {
  std::string text = e.compare + " against " + e.against;
  if (!e.onlyColumn.empty()) text += ", only trials with " + e.onlyColumn + " = " + e.onlyValue;
  return text;
}

}  // namespace

std::vector<std::string> PlanLines(const Study& study) {
  const AnalysisPlan& p = study.plan;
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
  if (p.dropFrameErrors) lines.push_back("drop_frame_errors: true");
  if (p.dropContended) lines.push_back("drop_contended: true");
  for (const auto& [code, label] : p.conditions) lines.push_back("condition " + code + ": " + label);
  for (const PlannedEffect& e : p.effects) lines.push_back("effect " + e.name + ": " + EffectInWords(e));
  // A line ends at a line feed; one inside a value must not make two lines.
  for (std::string& line : lines) {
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
    text += line + "\n";
  }
  return Sha256Hex(text);
}

std::vector<RandomStructure> RandomStructures(const AnalysisPlan& plan) {
  bool correlations = true, itemSlope = true, subjectSlope = true;
  auto terms = [&] {
    auto part = [&](bool slope, const char* group) {
      if (!slope) return std::string("(1 | ") + group + ")";
      return std::string("(1 + contrast ") + (correlations ? "| " : "|| ") + group + ")";
    };
    return part(subjectSlope, "subject") + " + " + part(itemSlope, "item");
  };
  std::vector<RandomStructure> structures;
  if (plan.random == "intercepts") {
    correlations = itemSlope = subjectSlope = false;
    return {{"random intercepts", terms()}};
  }
  structures.push_back({"maximal", terms()});
  for (const std::string& step : plan.simplify) {
    std::string name;
    if (step == "correlations") {
      correlations = false;
      name = "without the correlations";
    } else if (step == "item-slope") {
      itemSlope = false;
      name = "without the slope of items";
    } else {
      subjectSlope = false;
      name = "without the slope of subjects";
    }
    // Once both slopes are gone there is no correlation left to drop.
    if (!itemSlope && !subjectSlope) correlations = false;
    std::string now = terms();
    if (now != structures.back().terms) structures.push_back({name, now});
  }
  if (structures.back().terms != "(1 | subject) + (1 | item)") {
    correlations = itemSlope = subjectSlope = false;
    structures.push_back({"random intercepts", terms()});
  }
  return structures;
}

std::string ModelResponse(const std::string& model) {
  if (model == "lmer-log") return "log(rt)";
  if (model == "lmer-inverse") return "I(-1000/rt)";
  if (model == "glmer-binomial") return "correct";
  return "rt";
}

std::string ModelFormula(const std::string& model, const std::string& terms) {
  return ModelResponse(model) + " ~ contrast + " + terms;
}

std::string ModelInWords(const std::string& model) {
  if (model == "lmer-log") return "linear mixed model of log RT (lme4::lmer, REML; t test with Satterthwaite's df)";
  if (model == "lmer-inverse") {
    return "linear mixed model of -1000/RT (lme4::lmer, REML; t test with Satterthwaite's df)";
  }
  if (model == "glmer-binomial") return "binomial GLMM with logit link (lme4::glmer; Wald z test)";
  return "Gamma GLMM with identity link, effects in ms (lme4::glmer; Wald z test)";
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
    line("- **" + MarkdownText(e.name) + "**: " + MarkdownText(EffectInWords(e)) + ". The effect is the mean of " +
         MarkdownText(e.compare) + " minus the mean of " + MarkdownText(e.against) + ".");
  }
  line("");
  line("## Trimming and exclusions");
  line("");
  std::string error;
  std::optional<std::vector<TrimRule>> rules = ParseTrimRules(p.trim, error);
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
  line("Each effect is fitted on the trials of its two conditions, with `contrast` = +1/2 for the first and -1/2 "
       "for the second, crossed random effects of subjects and items, and alpha = " + Number(p.alpha) + ".");
  line("");
  line("- Reaction times: " + ModelInWords(p.model) + ".");
  if (p.accuracy) line("- Accuracy: " + ModelInWords("glmer-binomial") + ", on every trial kept.");
  line("");
  line("The random effects are simplified, in this order, only when a fit fails to converge:");
  line("");
  for (const RandomStructure& s : RandomStructures(p)) {
    line("1. " + MarkdownText(s.name) + ": " + MarkdownCode(ModelFormula(p.model, s.terms)));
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
  md += plan;
  line(fence);
  return md;
}

std::string KeptPlanFile(const Study& study, const std::string& planSha256) {
  const std::string shared = SharedCopiesFolder(study);
  return (shared.empty() ? study.analysisFolder : shared) + "/plan-" + planSha256.substr(0, 12) + ".txt";
}

bool KeepPlan(const Study& study, std::string* error) {
  auto failed = [&](const std::string& what) {
    int saved = errno;
    if (error != nullptr) *error = what + ": " + std::strerror(saved);
    errno = saved;
    return false;
  };
  const std::string sha = PlanSha256(study);
  if (sha.empty()) return failed("cannot read " + study.items + " for the plan's hash");
  std::string path = KeptPlanFile(study, sha);
  if (Exists(path)) return true;
  std::string text, reason;
  if (!EnsureFolderPath(FolderOf(path), reason)) return failed("cannot create " + FolderOf(path));
  for (const std::string& line : PlanLines(study)) {
    if (line == "items_sha256: ") return failed("cannot read " + study.items + " for the plan");
    text += line + "\n";
  }
  if (!WriteNewFile(path, text, reason)) return failed("cannot write " + path);
  return true;
}

std::vector<std::string> PlanChanges(const std::vector<std::string>& before, const std::vector<std::string>& now) {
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
    if (e.event == kEventAcceptChange && !e.planSha256.empty()) baseline = &e;
  }
  if (baseline == nullptr) return drift;
  drift.sessions = true;
  const RunLogEntry& first = *baseline;
  drift.firstTime = first.startTime;
  drift.firstSubject = first.subject;
  drift.firstSha256 = first.planSha256;
  if (!study.plan.given) return drift;
  std::string now = PlanSha256(study);
  drift.changed = first.planSha256 != now;
  if (drift.changed && !first.planSha256.empty()) {
    std::vector<std::string> before;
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
  text = "the plan has changed since the first session (subject " + firstSubject + ", " + firstTime +
         ", plan " + firstSha256.substr(0, 12) + ")";
  if (changes.empty()) return text + "; the lines of that plan are not kept, so the change cannot be named";
  text += ":";
  for (const std::string& change : changes) text += "\n  " + change;
  return text;
}
