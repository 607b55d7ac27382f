// The analysis report (analysis.html): for each effect the estimate with its
// interval, the test and the model actually fitted with each simplification
// and why; the trials trimmed and the subjects and items excluded; the plan
// beside what ran, and any deviation with its reason.
#pragma once
#include <string>
#include <vector>

#include "kit/base/csv.h"
#include "kit/analysis/data.h"
#include "kit/analysis/plan.h"
#include "kit/analysis/planhistory.h"
#include "kit/study/study.h"

// One row of model_results.csv, as the script writes it.
struct ModelResult {
  std::string effect, model;
  long trials = 0, subjects = 0, items = 0;
  bool fitted = false;
  double estimate = 0, ciLow = 0, ciHigh = 0, coefficient = 0, se = 0, statistic = 0, df = 0, p = 1;
  std::string statisticName, structure, formula, steps;
  std::string software;  // R's and the packages' versions
  bool singular = false, significant = false;
  std::string unit = "ms";  // "ms" or "percentage points"
  std::string compared;     // what the estimate is: "unrelated - related"
  double numDf = 1;         // an F or chi-square test's numerator df
  double pUnadjusted = 1;   // before the plan's correction
  bool stable = true;
  std::string unstable;     // why not
  std::string simplerStructure;  // the next simpler fit, beside an unstable one
  bool simplerFitted = false;
  double simplerEstimate = 0, simplerCiLow = 0, simplerCiHigh = 0, simplerStatistic = 0, simplerP = 1;
};

// One row of model_cells.csv (a factorial plan): a cell's observed and
// model-predicted mean.
struct ModelCell {
  std::string model;
  std::vector<std::pair<std::string, std::string>> levels;  // factor, level
  long trials = 0;
  double observed = 0, predicted = 0;
  bool predictedKnown = false;
  std::string unit;  // "ms" or "%"
};
bool ReadModelCells(const std::string& text, const std::vector<std::string>& factors, std::vector<ModelCell>& cells,
                    std::string& error);

// The rows of model_results.csv; false with error when it is not that table.
bool ReadModelResults(const std::string& text, std::vector<ModelResult>& results, std::string& error);

// One line for the terminal: "priming (lmer-log): -31.2 ms, 95 % CI [-50.1, -12.0], t(22.1) = -3.20, p = 0.004".
std::string ResultLine(const ModelResult& result, double alpha);

struct AnalysisReportInput {
  const Study* study = nullptr;
  const AnalysisData* data = nullptr;
  std::vector<ModelResult> results;
  PlanDrift drift;
  std::vector<PlanUse> plans;  // the plans the analysed sessions ran under, in order
  std::string deviation;       // the reason given for a changed plan
  double cellMeansDifference = -1;  // largest |kit - R| over the cell means; < 0 when not compared
  std::string tableName;
  std::vector<ModelCell> cells;  // a factorial plan's
};

std::string AnalysisReportHtml(const AnalysisReportInput& input);
