// The confirmatory plan of a study as text: the lines that fix it (hashed,
// so a session can record which plan it ran under), the models it names as
// R formulas, and preregistration.md.
#pragma once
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

// One random-effects structure: its name for the report and its terms in R.
struct RandomStructure {
  std::string name;
  std::string terms;  // "(1 + contrast | subject) + (1 + contrast | item)"
};
// The planned structure first, then each simplification in the planned order,
// down to random intercepts.
std::vector<RandomStructure> RandomStructures(const AnalysisPlan& plan);

// The left side of a model's formula in R: log(rt), I(-1000/rt), rt, correct.
std::string ModelResponse(const std::string& model);
// The whole formula of model with the given random terms.
std::string ModelFormula(const std::string& model, const std::string& terms);
// The model's family and link in words.
std::string ModelInWords(const std::string& model);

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
