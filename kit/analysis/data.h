// The trials the analysis reads: the study table with the plan applied. Each
// trial keeps its place in the table, its item (the plan's item column, the
// same in every list), its list and session, its condition's label, and why
// it is left out of the models, if it is: its subject or item excluded by
// accuracy, an error, or a trimming rule. Nothing is dropped from the file;
// the script reads every row and the marks.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kit/base/csv.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"

struct AnalysisTrial {
  std::string subject, item, list, session, condition;  // condition: its label when the plan gives one
  double rt = 0;
  bool correct = false;
  std::string excluded;  // "" or why: "subject accuracy", "subject at chance", "item accuracy"
  std::string trimmed;   // "" or the rule that dropped a correct time
  std::vector<std::string> only;  // the effects' filter columns, in AnalysisData::onlyColumns order
  std::vector<std::string> levels;  // its level of each factor of a factorial plan ("" for none)
  std::string code;                 // its condition's code
  bool KeptRt() const { return excluded.empty() && trimmed.empty() && correct; }
};

struct ExcludedUnit {
  std::string kind;  // "subject" or "item"
  std::string name;
  double accuracy = 0;
  std::string reason;
};

struct AnalysisData {
  std::vector<AnalysisTrial> trials;
  std::vector<std::string> onlyColumns;  // the effects' filter columns, each once
  std::vector<std::string> factorNames;  // a factorial plan's factors, in its order
  std::vector<ExcludedUnit> excluded;
  long long errors = 0, trimmedTrials = 0;  // among trials of units kept
  std::vector<std::pair<std::string, long long>> trimmedByRule;
  long long simulatedRows = 0;
  long long droppedFrameErrors = 0;  // by the plan's drop_frame_errors
  long long droppedContended = 0;    // by its drop_contended
};

// Applies the plan to the study table (as `results` writes it): subjects
// below the planned accuracy or at chance and items below theirs excluded
// (accuracy over all their trials), then the trimming rules on the trials
// kept, as `summary` trims. Each trial's session is the table's session
// column when it has one, else the run log's (the results file's records up
// to the trials each session left). nullopt with
// error for a table that lacks a column the plan needs.
std::optional<AnalysisData> PrepareAnalysisData(const Study& study, const CsvTable& table,
                                                const std::vector<RunLogEntry>& log, std::string& error);

// The trials as the script reads them (trials.csv): subject, item, list,
// session, condition, rt (the shortest text that reads back as the same
// number), correct, excluded, trimmed, kept_rt, the filter columns and a
// column per factor of a factorial plan.
std::string AnalysisTrialsCsv(const AnalysisData& data);

// What leaves a planned model without data, as one message naming the
// effect or cell and the rules that took its trials ("" when every model has
// trials of each of its conditions or cells).
std::string MissingModelData(const Study& study, const AnalysisData& data);

// The mean kept reaction time of each subject in each condition, to 17
// significant digits (cell_means.csv: subject, condition, mean_rt, n), so the
// script's own means can be set beside them.
std::string CellMeansCsv(const AnalysisData& data);

// The names trials.csv gives its own columns; a filter column may not take one.
extern const std::vector<std::string> kAnalysisTrialColumns;
