// The analysis report.
#include "kit/analysis/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "kit/tables/summary.h"
#include "kit/tables/summaryreport.h"

namespace {

// Reads the tables that the R script writes and puts the results into words, as one line per model
// and as an HTML page. ReadModelResults and ReadModelCells check the header first and then turn
// rows into structs, with NaN or a flag for a number that is missing; ResultLine and
// AnalysisReportHtml then choose their wording by those marks, sharing Estimate, Test and PValue
// so that both word a result alike. The page also sets the plan beside the data that was analysed,
// and passes names and free text through Esc before they enter the markup.
double Parse(const std::string& text, bool& ok) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "12.5" passes, while "12.5 ms", "NA" and an empty cell fail
  // and give 0. A caller that must tell a missing value from a real 0 has to look at ok or use
  // Maybe.
  ok = !text.empty() && *end == '\0' && text != "NA";
  return ok ? value : 0;
}

// A number that may be NA: NaN then.
double Maybe(const std::string& text) {
  bool ok = false;
  double value = Parse(text, ok);
  return ok ? value : std::nan("");
}

std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string PValue(double p) {
  // Three decimals would print 0.0004 as 0.000, so small values are given as a bound; 0.0421
  // prints as p = 0.042.
  if (p < 0.001) return "p < 0.001";
  return "p = " + Fixed(p, 3);
}

bool IsAccuracy(const ModelResult& r) { return r.model == "glmer-binomial"; }

// The estimate in its unit: ms for times, percentage points for accuracy.
bool Known(double value) { return !std::isnan(value); }

// The estimate in its unit (ms, or percentage points for accuracy), with its
// interval when it has one.
std::string Estimate(const ModelResult& r, double alpha) {
  // Rounded, not cut, because the product can fall just below a whole number in floating point;
  // alpha 0.05 gives 95.
  int level = static_cast<int>(std::lround((1 - alpha) * 100));
  // An empty text is the sign for a result without an estimate, such as the test of a term with
  // several degrees of freedom. ResultLine and the page both test for it.
  if (!Known(r.estimate)) return "";
  std::string text = Fixed(r.estimate, 1) + " " + r.unit;
  if (Known(r.ciLow) && Known(r.ciHigh)) {
    text += ", " + std::to_string(level) + " % CI [" + Fixed(r.ciLow, 1) + ", " + Fixed(r.ciHigh, 1) + "]";
  }
  return text;
}

// Writes the statistic with the degrees of freedom its kind takes: t(23.4) = 2.10 from df, F(2,
// 45.3) = 3.10 from numDf and df, chi-square(2) = 6.20 from numDf. Another name, such as z, is
// written without brackets.
std::string Test(const ModelResult& r) {
  std::string text = r.statisticName == "chisq" ? "chi-square" : r.statisticName;
  if (r.statisticName == "t") text += "(" + Fixed(r.df, 1) + ")";
  if (r.statisticName == "F") text += "(" + Fixed(r.numDf, 0) + ", " + Fixed(r.df, 1) + ")";
  if (r.statisticName == "chisq") text += "(" + Fixed(r.numDf, 0) + ")";
  text += " = " + Fixed(r.statistic, 2) + ", " + PValue(r.p);
  // The uncorrected value is added only when it differs, so a test without a correction shows a
  // single p.
  if (r.p != r.pUnadjusted) text += " (corrected; uncorrected " + PValue(r.pUnadjusted) + ")";
  return text;
}

std::string Esc(const std::string& text) { return HtmlEscape(text); }

}  // namespace

// Columns are found by name, so their order in the file is free and further columns do no harm.
// The results are cleared only once the table has parsed and the required columns are found, so a
// failed call leaves the caller's old results in place and only sets error.
bool ReadModelResults(const std::string& text, std::vector<ModelResult>& results, std::string& error) {
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(text, csvError);
  if (!table) {
    error = "line " + std::to_string(csvError.line) + ": " + csvError.message;
    return false;
  }
  std::map<std::string, size_t> at;
  for (const char* name : {"effect", "model", "trials", "subjects", "items", "estimate", "ci_low", "ci_high",
                           "coefficient", "se", "statistic_name", "statistic", "df", "p", "significant",
                           "structure", "fitted", "singular", "steps"}) {
    std::optional<size_t> column = table->Column(name);
    if (!column) {
      error = "no column '" + std::string(name) + "'";
      return false;
    }
    at[name] = *column;
  }
  results.clear();
  for (const std::vector<std::string>& row : table->rows) {
    ModelResult r;
    bool ok = false;
    r.effect = row[at["effect"]];
    r.model = row[at["model"]];
    // A count that is NA or empty becomes 0 here; ok is a throwaway for the cells whose absence is
    // not recorded.
    r.trials = static_cast<long>(Parse(row[at["trials"]], ok));
    r.subjects = static_cast<long>(Parse(row[at["subjects"]], ok));
    r.items = static_cast<long>(Parse(row[at["items"]], ok));
    // Here the flag is kept: in a table without a unit column, a result counts as fitted when its
    // estimate is a number. The branch for newer tables below decides this again by another rule.
    r.estimate = Parse(row[at["estimate"]], r.fitted);
    r.ciLow = Parse(row[at["ci_low"]], ok);
    r.ciHigh = Parse(row[at["ci_high"]], ok);
    r.coefficient = Parse(row[at["coefficient"]], ok);
    r.se = Parse(row[at["se"]], ok);
    r.statisticName = row[at["statistic_name"]];
    r.statistic = Parse(row[at["statistic"]], ok);
    r.df = Parse(row[at["df"]], ok);
    r.p = Parse(row[at["p"]], ok);
    r.significant = row[at["significant"]] == "TRUE";
    r.structure = row[at["structure"]];
    r.formula = row[at["fitted"]];
    r.singular = row[at["singular"]] == "TRUE";
    r.steps = row[at["steps"]];
    if (std::optional<size_t> software = table->Column("software")) r.software = row[*software];
    // Gives an empty text for a column the table lacks. Through Maybe that becomes NaN, so an
    // absent column and an NA cell read the same.
    auto cell = [&](const char* name) {
      std::optional<size_t> column = table->Column(name);
      return column ? row[*column] : std::string();
    };
    // The unit column tells the two layouts of the table apart. Only tables that have it are read
    // for the comparison, the correction and the simpler fit.
    if (table->Column("unit")) {
      r.unit = cell("unit");
      r.compared = cell("compared");
      r.numDf = Parse(cell("num_df"), ok);
      r.pUnadjusted = Maybe(cell("p_unadjusted"));
      // Only an explicit FALSE marks a fit as unstable, so an empty or absent cell leaves it
      // stable.
      r.stable = cell("stable") != "FALSE";
      r.unstable = cell("unstable");
      r.simplerStructure = cell("simpler_structure");
      r.simplerEstimate = Maybe(cell("simpler_estimate"));
      // A named structure is what says that a simpler fit exists; its estimate may still be NaN
      // when the effect is a test of a term.
      r.simplerFitted = !r.simplerStructure.empty();
      r.simplerCiLow = Maybe(cell("simpler_ci_low"));
      r.simplerCiHigh = Maybe(cell("simpler_ci_high"));
      r.simplerStatistic = Maybe(cell("simpler_statistic"));
      r.simplerP = Maybe(cell("simpler_p"));
      // A term's test has no estimate of its own: fitted is said by the test.
      r.fitted = !r.structure.empty() && Known(Maybe(cell("statistic")));
      // Read again through Maybe, because the first reading turned NA into 0 and Estimate would
      // print that as a real effect of 0.0.
      r.estimate = Maybe(cell("estimate"));
      r.ciLow = Maybe(cell("ci_low"));
      r.ciHigh = Maybe(cell("ci_high"));
    } else {
      // Results written before the unit was named: accuracy as a proportion.
      if (IsAccuracy(r)) {
        // The estimate and both ends of the interval are scaled together, so a stored 0.034 is
        // shown as 3.4 percentage points, like the values of newer tables.
        r.unit = "percentage points";
        r.estimate *= 100;
        r.ciLow *= 100;
        r.ciHigh *= 100;
      }
      // Equal to p, so Test does not speak of a correction.
      r.pUnadjusted = r.p;
    }
    results.push_back(r);
  }
  return true;
}

std::string ResultLine(const ModelResult& r, double alpha) {
  std::string head = r.effect + " (" + r.model + "): ";
  // Returns before any number is written, since the statistic and p of a result without a fit are
  // only the zeros that Parse left. The steps tell which fits were tried.
  if (!r.fitted) return head + "no model could be fitted (" + r.steps + ")";
  std::string estimate = Estimate(r, alpha);
  std::string line = head + (estimate.empty() ? "" : estimate + ", ") + Test(r) + "; random effects: " + r.structure;
  // An unstable result keeps its own numbers in the line, and the simpler fit is added after them
  // for comparison, not put in their place.
  if (!r.stable) {
    line += "; UNSTABLE (" + r.unstable + ")";
    if (r.simplerFitted) {
      line += "; the simpler fit (" + r.simplerStructure + "): " +
              (Known(r.simplerEstimate) ? Fixed(r.simplerEstimate, 1) + " " + r.unit + ", " : std::string()) +
              (r.statisticName == "chisq" ? "chi-square" : r.statisticName) + " = " + Fixed(r.simplerStatistic, 2) +
              ", " + PValue(r.simplerP);
    }
  }
  return line;
}

// The plan's factors are columns of this table, so the caller must pass the same names the script
// wrote. As with the results, cells is replaced only after the header has been checked.
bool ReadModelCells(const std::string& text, const std::vector<std::string>& factors, std::vector<ModelCell>& cells,
                    std::string& error) {
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(text, csvError);
  if (!table) {
    error = "line " + std::to_string(csvError.line) + ": " + csvError.message;
    return false;
  }
  // The factors and the fixed columns are checked in one pass. The loop over the rows dereferences
  // Column without a test and relies on this.
  std::vector<std::string> needed = factors;
  for (const char* name : {"model", "trials", "observed", "predicted", "unit"}) needed.push_back(name);
  for (const std::string& name : needed) {
    if (!table->Column(name)) {
      error = "no column '" + name + "'";
      return false;
    }
  }
  cells.clear();
  for (const std::vector<std::string>& row : table->rows) {
    ModelCell c;
    bool ok = false;
    c.model = row[*table->Column("model")];
    // Levels are stored in the order of factors for each cell, which lets the page take its table
    // header from the first cell alone.
    for (const std::string& f : factors) c.levels.push_back({f, row[*table->Column(f)]});
    c.trials = static_cast<long>(Parse(row[*table->Column("trials")], ok));
    c.observed = Parse(row[*table->Column("observed")], ok);
    // An NA prediction clears predictedKnown, and the page then writes "not fitted" in place of a
    // 0.
    c.predicted = Parse(row[*table->Column("predicted")], c.predictedKnown);
    c.unit = row[*table->Column("unit")];
    cells.push_back(c);
  }
  return true;
}

// Builds the page from top to bottom in one string: the plan and any deviation, the models, the
// cell means, the trials left out, then planned against ran. The study and data pointers are
// dereferenced at once and must not be null.
std::string AnalysisReportHtml(const AnalysisReportInput& in) {
  const Study& study = *in.study;
  const AnalysisPlan& plan = study.plan;
  const AnalysisData& data = *in.data;
  std::string h;
  h += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Analysis of " + Esc(study.name) +
       "</title>\n<style>body{font-family:sans-serif;max-width:60em;margin:2em auto;padding:0 1em}"
       "table{border-collapse:collapse;margin:1em 0}td,th{border:1px solid #bbb;padding:.25em .5em;text-align:left;"
       "vertical-align:top}th{background:#eee}.deviation{border-left:4px solid #c60;padding-left:1em}"
       "code{font-size:90%}</style></head><body>\n";
  h += "<h1>Confirmatory analysis: " + Esc(study.name) + "</h1>\n";
  h += "<p>From the table <code>" + Esc(in.tableName) + "</code> under the plan <code>" + PlanSha256(study) +
       "</code>, by <code>analysis.R</code> in this folder (run it again with <code>Rscript analysis.R</code>).</p>\n";
  // Two separate signs lead to the deviation section: the plan now differs from the one it is
  // compared with, or the analysed sessions used more than one plan. The second can hold without
  // the first, for example when a plan was changed and the change was accepted.
  if (in.drift.changed || in.plans.size() > 1) {
    h += "<div class=\"deviation\"><h2>Deviation from the plan</h2>";
    if (in.drift.changed) h += "<p>" + Esc(in.drift.Describe()) + "</p>";
    if (in.plans.size() > 1) {
      h += "<p>The sessions analysed ran under " + std::to_string(in.plans.size()) + " plans:</p>\n<ul>\n";
      for (size_t k = 0; k < in.plans.size(); ++k) {
        const PlanUse& p = in.plans[k];
        std::string who;
        for (const std::string& s : p.sessions) who += (who.empty() ? "" : ", ") + s;
        h += "<li>plan <code>" + Esc(p.sha256.empty() ? std::string("(none)") : p.sha256) + "</code>, from " +
             Esc(p.firstTime) + " on " + Esc(p.firstStation) + ": subjects " + Esc(who);
        // The first plan has nothing before it to differ from, so the note about missing lines
        // starts with the second.
        if (k > 0 && p.changes.empty()) h += "; the lines that changed are not kept";
        if (!p.changes.empty()) {
          h += "<pre>";
          for (const std::string& line : p.changes) h += Esc(line) + "\n";
          h += "</pre>";
        }
        h += "</li>\n";
      }
      h += "</ul>\n";
    }
    h += "<p>Reason given: " + Esc(in.deviation) + "</p></div>\n";
  } else if (in.drift.sessions) {
    // An empty first subject means that the comparison was with a plan accepted later, and
    // firstTime is then the time of that change.
    h += in.drift.firstSubject.empty()
             ? "<p>The plan is the one accepted with the change of " + Esc(in.drift.firstTime) + ".</p>\n"
             : "<p>The plan is the one the first session ran under (subject " + Esc(in.drift.firstSubject) + ", " +
                   Esc(in.drift.firstTime) + ").</p>\n";
  }
  if (data.simulatedRows > 0) {
    h += "<p><strong>" + std::to_string(data.simulatedRows) +
         " trials of the table are simulated (a pilot, or power --write-table).</strong></p>\n";
  }

  const bool factorial = !plan.factors.empty();
  h += factorial ? "<h2>Fixed effects, simple effects and contrasts</h2>\n" : "<h2>Effects</h2>\n";
  h += "<table><tr><th>effect</th><th>model</th><th>estimate</th><th>test</th>"
       "<th>trials, subjects, items</th><th>random effects fitted</th></tr>\n";
  for (const ModelResult& r : in.results) {
    h += "<tr><td>" + Esc(r.effect) + (r.compared.empty() ? "" : "<br><small>" + Esc(r.compared) + "</small>") +
         "</td><td>" + Esc(r.model) + "</td>";
    if (r.fitted) {
      std::string estimate = Estimate(r, plan.alpha);
      // A term's test has no estimate, so the cell says what kind of row it is and does not stay
      // blank.
      h += "<td>" + (estimate.empty() ? std::string("(a test of the term)") : Esc(estimate)) + "</td><td>" +
           Esc(Test(r)) + (r.significant ? " (significant at alpha = " + Fixed(plan.alpha, 3) + ")" : "");
      if (!r.stable) {
        h += "<br><strong>unstable: " + Esc(r.unstable) + "</strong>";
        if (r.simplerFitted) {
          h += "<br>the simpler fit (" + Esc(r.simplerStructure) + "): " +
               (Known(r.simplerEstimate) ? Esc(Fixed(r.simplerEstimate, 1) + " " + r.unit) + ", " : std::string()) +
               Esc(r.statisticName + " = " + Fixed(r.simplerStatistic, 2) + ", " + PValue(r.simplerP));
        }
      }
      h += "</td>";
    } else {
      // One cell spans the estimate and the test, which keeps the row at six columns.
      h += "<td colspan=\"2\">not fitted</td>";
    }
    h += "<td>" + std::to_string(r.trials) + ", " + std::to_string(r.subjects) + ", " + std::to_string(r.items) +
         "</td><td>" + Esc(r.structure) + (r.singular ? " (singular fit)" : "") + "<br><code>" + Esc(r.formula) +
         "</code></td></tr>\n";
  }
  // The steps are listed for results without a fit too, so a reader can see how far the
  // simplification went before it stopped.
  h += "</table>\n<h3>Each fit tried, in the planned order</h3>\n<ul>\n";
  for (const ModelResult& r : in.results) {
    h += "<li>" + Esc(r.effect) + ", " + Esc(r.model) + ": " + Esc(r.steps) + "</li>\n";
  }
  h += "</ul>\n";
  // The software is read from the first result and stands for the whole table; a table without
  // that column leaves the sentence out.
  if (!in.results.empty() && !in.results[0].software.empty()) {
    h += "<p>Fitted with " + Esc(in.results[0].software) + ".</p>\n";
  }
  if (factorial && !in.cells.empty()) {
    h += "<h3>Cell means: observed and predicted by the model</h3>\n<table><tr>";
    // The header comes from the first cell, which is why an empty list of cells skips this
    // section.
    for (const auto& [factor, level] : in.cells[0].levels) h += "<th>" + Esc(factor) + "</th>";
    h += "<th>model</th><th>trials</th><th>observed</th><th>model</th></tr>\n";
    for (const ModelCell& c : in.cells) {
      h += "<tr>";
      for (const auto& [factor, level] : c.levels) h += "<td>" + Esc(level) + "</td>";
      h += "<td>" + Esc(c.model) + "</td><td>" + std::to_string(c.trials) + "</td><td>" +
           Esc(Fixed(c.observed, 1) + " " + c.unit) + "</td><td>" +
           (c.predictedKnown ? Esc(Fixed(c.predicted, 1) + " " + c.unit) : std::string("not fitted")) + "</td></tr>\n";
    }
    h += "</table>\n<p>Observed: the mean of the kept times (or the share of correct trials) of the cell; "
         "model: the cell's estimated marginal mean (emmeans), back-transformed.</p>\n";
    std::string unread;
    // If the items file cannot be read, the paragraph is written from an empty FactorDesign and
    // the rest of the report still appears.
    h += "<h3>Methods</h3>\n<p>" + Esc(FactorialMethods(study, FactorDesignOf(study, unread).value_or(FactorDesign{}))) +
         " Reaction times: " + Esc(ModelInWords(plan.model)) + "." +
         (plan.accuracy ? " Accuracy: " + Esc(ModelInWords("glmer-binomial")) + "." : std::string()) + "</p>\n";
  }
  h += "<p>Estimates of reaction times are in ms: for lmer-log and lmer-inverse the difference between the "
       "two conditions at the model's intercept, back-transformed, with the ends of the coefficient's interval "
       "transformed alike; for glmer-gamma-identity the coefficient itself. Accuracy is in percentage points, "
       "transformed the same way from the logit scale. A fit is marked unstable when it is singular, when its "
       "estimate moves by more than its standard error when refitted with another optimiser, or (accuracy) when "
       "its effect has the other sign than the raw accuracies; the next simpler structure is then fitted beside it."
       "</p>\n";

  h += "<h2>Trials trimmed and units excluded</h2>\n<ul>\n";
  h += "<li>Trials in the table: " + std::to_string(data.trials.size()) + "</li>\n";
  h += "<li>Errors (never analysed as times), among the units kept: " + std::to_string(data.errors) + "</li>\n";
  // The counts for frame errors and contended timing appear only when the plan has the rule, so a
  // 0 in the list means that the rule applied and left nothing out.
  if (study.plan.dropFrameErrors) {
    h += "<li>Left out by the plan's drop_frame_errors (frames wrong): " + std::to_string(data.droppedFrameErrors) +
         "</li>\n";
  }
  if (study.plan.dropContended) {
    h += "<li>Left out by the plan's drop_contended (timing contended or delayed): " +
         std::to_string(data.droppedContended) + "</li>\n";
  }
  for (const auto& [rule, count] : data.trimmedByRule) {
    h += "<li>Trimmed by " + Esc(rule) + ": " + std::to_string(count) + "</li>\n";
  }
  h += "</ul>\n";
  if (data.excluded.empty()) {
    h += "<p>No subject and no item was excluded.</p>\n";
  } else {
    h += "<table><tr><th>excluded</th><th>accuracy</th><th>reason</th></tr>\n";
    for (const ExcludedUnit& u : data.excluded) {
      h += "<tr><td>" + Esc(u.kind + " " + u.name) + "</td><td>" + Fixed(u.accuracy, 3) + "</td><td>" +
           Esc(u.reason) + "</td></tr>\n";
    }
    h += "</table>\n";
  }

  h += "<h2>The plan beside what ran</h2>\n<table><tr><th></th><th>planned</th><th>ran</th></tr>\n";
  // Appends to the same string as the code around it, so it may be called only while this table is
  // open. It escapes its three texts itself; callers pass them plain.
  auto row = [&](const std::string& what, const std::string& planned, const std::string& ran) {
    h += "<tr><td>" + Esc(what) + "</td><td>" + Esc(planned) + "</td><td>" + Esc(ran) + "</td></tr>\n";
  };
  std::string error;
  std::optional<std::vector<TrimRule>> rules = ParseTrimRules(plan.trim, error);
  // When the rules do not parse, the parser's message takes the place of their description and the
  // table keeps its row.
  std::string trimming = rules ? DescribeTrimRules(*rules) : error;
  row("trimming", trimming, trimming);
  long subjectsAnalysed = 0;
  {
    std::map<std::string, bool> subjects;
    // A subject counts as analysed once one of its trials has an empty excluded text. If subject
    // 01 has trials with "" and a reason, and 02 has only reasons, the map holds true and false
    // and the sum below is 1.
    for (const AnalysisTrial& t : data.trials) subjects[t.subject] = subjects[t.subject] || t.excluded.empty();
    for (const auto& [subject, kept] : subjects) subjectsAnalysed += kept;
  }
  // A plan that sets no number of subjects falls back on the number of subjects listed in the
  // study.
  int plannedSubjects = plan.subjects > 0 ? plan.subjects : static_cast<int>(study.subjects.size());
  row("subjects", std::to_string(plannedSubjects) + "; stopping rule: " + plan.stopping,
      std::to_string(subjectsAnalysed) + " analysed");
  std::string unread;
  // The structures start with the planned one, so front() below is the plan before any
  // simplification. A two-condition plan needs no factor design and does not read the items file
  // here.
  std::vector<RandomStructure> structures =
      RandomStructures(plan, factorial ? FactorDesignOf(study, unread).value_or(FactorDesign{}) : FactorDesign{});
  for (const ModelResult& r : in.results) {
    // The planned formula is built afresh from the plan, while the other column shows the formula
    // the script reported. A fit that had to drop a slope or the correlations thus shows as a
    // difference between the two.
    row(r.effect + ", " + r.model, ModelFormula(r.model, structures.front().terms, FixedEffects(plan)),
        r.fitted ? r.formula : "not fitted");
  }
  row("alpha", Fixed(plan.alpha, 3), Fixed(plan.alpha, 3));
  h += "</table>\n";
  // A negative value stands for no comparison, and the paragraph is left out; 0 is a real result
  // and is printed.
  if (in.cellMeansDifference >= 0) {
    char text[64];
    // Three significant digits keep a tiny difference visible: 0.000123456 prints as 0.000123,
    // where fixed decimals could show 0.
    std::snprintf(text, sizeof text, "%.3g", in.cellMeansDifference);
    h += "<p>Each subject's mean kept time per condition, computed by the kit (cell_means.csv) and by R "
         "(r_cell_means.csv): largest difference " + std::string(text) + " ms.</p>\n";
  }
  h += "</body></html>\n";
  return h;
}
