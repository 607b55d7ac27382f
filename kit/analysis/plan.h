// The confirmatory plan of a study as text: the lines that fix it (hashed,
// so a session can record which plan it ran under), the models it names as
// R formulas, and preregistration.md.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kit/study/study.h"

// Every decision the plan fixes, one "key: value" line each, in a fixed
// order: the design (experiment, items file by its hash, wordrt's options,
// seed, lists, order constraints) and the [analysis] section. Two studies
// with the same lines plan the same analysis.
std::vector<std::string> PlanLines(const Study& study);
// SHA-256 of the plan's lines, each ended by a line feed.
std::string PlanSha256(const Study& study);

// How the factors of a factorial plan vary, found from the items file and
// its lists (not typed in the plan): within subjects when a list holds two
// levels or more of a factor, within items when an item (the plan's item
// column) has two levels or more across the lists. Each in the plan's order.
struct FactorDesign {
  std::vector<std::string> subjectFactors, itemFactors;
  // A condition's level of a factor of an items column, when all its items
  // have the same one (code -> factor -> level).
  std::map<std::string, std::map<std::string, std::string>> conditionLevels;
};
// nullopt with error when the items file cannot be read.
std::optional<FactorDesign> FactorDesignOf(const Study& study, std::string& error);

// The level of factor a trial of condition code with these items columns
// has; "" when it has none (the trial is not in the factorial model).
std::string LevelOf(const PlannedFactor& factor, const std::string& code,
                    const std::function<std::string(const std::string&)>& column);

// One random-effects structure: its name for the report, its terms in R as
// written in the preregistration, and what it keeps.
struct RandomStructure {
  std::string name;
  std::string terms;  // "(1 + contrast | subject) + (1 + contrast | item)"
  bool correlations = true, subjectSlopes = true, itemSlopes = true;
};
// The planned structure first, then each simplification in the planned order,
// down to random intercepts: of contrast for a two-condition plan; of the
// factors that vary within subjects and within items for a factorial one.
std::vector<RandomStructure> RandomStructures(const AnalysisPlan& plan, const FactorDesign& design = {});

// The left side of a model's formula in R: log(rt), I(-1000/rt), rt, correct.
std::string ModelResponse(const std::string& model);
// The fixed part: contrast, or every factor crossed (prime * frequency).
std::string FixedEffects(const AnalysisPlan& plan);
// The whole formula of model with the given random terms.
std::string ModelFormula(const std::string& model, const std::string& terms, const std::string& fixed = "contrast");
// The model's family and link in words.
std::string ModelInWords(const std::string& model);

// The factorial model in words, for the preregistration and the report's
// methods paragraph.
std::string FactorialMethods(const Study& study, const FactorDesign& design);

// The preregistration: design, lists and seed, trimming, exclusions, every
// model as an R formula with its simplification order, the stopping rule,
// and the SHA-256 of the study file, the items file and the plan.
std::string PreregistrationMarkdown(const Study& study);

// The plan file a session keeps for the plan it ran under, so that a later
// change can be named line by line: kept/STATION/plan-HASH12.txt in a git
// study (committed with the session, so every station has it),
// analysis/plan-HASH12.txt in a plain one.
std::string KeptPlanFile(const Study& study, const std::string& planSha256);
// Writes the plan's lines there unless the file exists. False on failure.
bool KeepPlan(const Study& study, std::string* error = nullptr);  // error: what failed, and why

// The lines of the plan that changed from before to now: "- line" for one
// that went, "+ line" for one that came.
std::vector<std::string> PlanChanges(const std::vector<std::string>& before, const std::vector<std::string>& now);

struct RunLogEntry;

// The plan now beside the plan the study's first session ran under.
struct PlanDrift {
  bool sessions = false;  // the run log has a session
  bool changed = false;   // the plan now is not the first session's
  std::string firstTime, firstSubject, firstSha256;  // the first session's ("" sha: it ran without a plan)
  std::vector<std::string> changes;  // "- line" / "+ line"; empty when the first plan's lines are not kept
  // One paragraph for the terminal and the report.
  std::string Describe() const;
};
// Against the first session's plan, or the plan of the last change the lab
// accepted (session --accept-change).
PlanDrift ComparePlanWithFirstSession(const Study& study, const std::vector<RunLogEntry>& log);
