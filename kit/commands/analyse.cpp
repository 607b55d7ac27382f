// `wordrt-kit analyse STUDY` (also `analyze`): the plan's models fitted to the
// study table by the script the kit writes, analysis/analysis.R, and the
// report analysis.html. A plan changed since the first session is refused
// until the change is given a reason, which the report shows.
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/base/subprocess.h"
#include "kit/commands/commands.h"
#include "kit/analysis/data.h"
#include "kit/analysis/plan.h"
#include "kit/analysis/planhistory.h"
#include "kit/analysis/report.h"
#include "kit/analysis/run.h"
#include "kit/analysis/script.h"
#include "kit/study/runlog.h"
#include "kit/study/studyhistory.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/wordrt/findings.h"

namespace {

// Takes a study from its plan to the finished report in one pass. RunAnalyse first refuses a study
// whose plan or sessions leave the analysis in doubt, then writes the script and its data into the
// analysis folder, runs R there and reads R's result files back for the report. The folder is the
// only channel between the kit and R, so the files must be in place before R starts, and R's
// results are read only after it has ended well.
struct AnalyseOptions {
  std::string study;
  std::string table;
  std::string deviation;
  bool scriptOnly = false;
};

// The largest difference between the kit's cell means and R's, matched by
// subject and condition; -1 when a cell is missing from either.
double CellMeansDifference(const std::string& kitCsv, const std::string& rCsv) {
  CsvError error;
  std::optional<CsvTable> kit = ParseCsv(kitCsv, error), r = ParseCsv(rCsv, error);
  // With equal row counts and no cell named twice, finding every R row among the kit's also proves
  // that no kit row is left over.
  if (!kit || !r || kit->rows.size() != r->rows.size()) return -1;
  std::map<std::pair<std::string, std::string>, double> means;
  // Columns are taken by position: subject and condition form the key, the third is the mean.
  for (const std::vector<std::string>& row : kit->rows) means[{row[0], row[1]}] = std::strtod(row[2].c_str(), nullptr);
  double largest = 0;
  for (const std::vector<std::string>& row : r->rows) {
    auto found = means.find({row[0], row[1]});
    if (found == means.end()) return -1;
    // Means of 512.5 and 512.25 for one cell differ by 0.25, which stays the result unless another
    // cell is further apart.
    largest = std::fmax(largest, std::fabs(found->second - std::strtod(row[2].c_str(), nullptr)));
  }
  return largest;
}

// Hands back the status it was given, so that a caller can report and leave in one return
// statement.
int Fail(const std::string& text, int status) {
  std::fprintf(stderr, "wordrt-kit analyse: %s\n", ShownLines(text).c_str());
  return status;
}

// The checks on plan, sessions and drift come before the first file is written here, so a study
// they refuse keeps its earlier analysis.R and report.
int RunAnalyse(const AnalyseOptions& o) {
  Study study;
  if (!LoadStudyOrReport(o.study, study)) return kExitUsage;
  if (!study.plan.given) {
    std::fprintf(stderr, "%s: error: the study file has no [analysis] section: add one (see docs/kit-analyse.md) "
                 "[no-plan]\n", ShownName(study.file).c_str());
    return kExitFindings;
  }
  std::vector<RunLogEntry> log;
  std::string error;
  if (!ReadStudyRunLog(study, log, error)) return Fail(error, kExitUsage);
  // The study table waits while a subject's session counts on two stations.
  const std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
  const std::vector<SessionConflict> conflicts = SessionConflicts(histories);
  // Only the first conflict is described; another one shows up on the next run, once this is
  // settled.
  if (!conflicts.empty()) {
    return Fail("the study table is not up to date: " + DescribeConflict(study, conflicts.front()), kExitFindings);
  }
  PlanDrift drift = ComparePlanWithFirstSession(study, log);
  // An empty --deviation counts as none given.
  if (drift.changed && o.deviation.empty()) {
    return Fail(drift.Describe() + "\nanalyse runs only with the reason for the change: --deviation \"...\"",
                kExitFindings);
  }
  // Sessions that ran under different plans (a change accepted midway):
  // the analysis mixes them, which the report must say and the lab explain.
  const std::vector<PlanUse> plans = PlansOfSessions(study, histories);
  // Asked apart from the drift above, because that compares with the first session alone, while
  // this looks at the plans the sessions ran under. One --deviation text answers both.
  if (plans.size() > 1 && o.deviation.empty()) {
    return Fail("the sessions of the subjects analysed ran under " + std::to_string(plans.size()) + " plans:\n" +
                    DescribePlans(plans) + "\nanalyse runs only with the reason for the change: --deviation \"...\"",
                kExitFindings);
  }

  // The result is not looked at: the folder usually exists already, and if it could not be made,
  // the write just below fails and gives the reason.
  mkdir(study.analysisFolder.c_str(), 0755);
  const std::string folder = study.analysisFolder + "/";
  std::string reason;
  if (!ReplaceFile(folder + "analysis.R", AnalysisScript(study), reason)) {
    return Fail("cannot write " + folder + "analysis.R: " + reason, kExitUsage);
  }
  // Leaves before the study table is read or R is looked for, so the script can be had with
  // neither present.
  if (o.scriptOnly) {
    std::printf("wrote %sanalysis.R\n", ShownName(folder).c_str());
    return kExitOk;
  }

  // For a study named demo this is demo-trials.csv in the analysis folder.
  std::string tablePath = o.table.empty() ? folder + study.name + "-trials.csv" : o.table;
  std::string text;
  if (!ReadWholeFile(tablePath, text, reason)) {
    return Fail("cannot read the study table " + tablePath + ": " + reason + " (sessions write it; or give --table)",
                kExitUsage);
  }
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(text, csvError);
  if (!table) return Fail(tablePath + ":" + std::to_string(csvError.line) + ": " + csvError.message, kExitUsage);
  std::optional<AnalysisData> data = PrepareAnalysisData(study, *table, log, error);
  if (!data) return Fail(tablePath + ": " + error, kExitUsage);
  // A table can be read without fault and still lack what a model needs; that is caught here,
  // before R is started.
  if (std::string missing = MissingModelData(study, *data); !missing.empty()) {
    return Fail(tablePath + ": " + missing, kExitFindings);
  }
  // Kept in memory as well as written, since the same text is compared with R's own cell means
  // after the run.
  std::string cellMeans = CellMeansCsv(*data);
  if (!ReplaceFile(folder + "trials.csv", AnalysisTrialsCsv(*data), reason) ||
      !ReplaceFile(folder + "cell_means.csv", cellMeans, reason)) {
    return Fail("cannot write in " + study.analysisFolder + ": " + reason, kExitUsage);
  }

  std::string rscript = FindRscript();
  MakeRRunsRepeatable();
  if (rscript.empty()) {
    std::fprintf(stderr, "%s; %sanalysis.R is written and runs once they are\n",
                 ShownLines(MissingRMessage("analyse", "R is not installed")).c_str(), ShownName(folder).c_str());
    return kExitFindings;
  }
  // Results left by an earlier run must not pass for this one's: with the file gone, a script that
  // writes none fails at the read below.
  std::remove((folder + "model_results.csv").c_str());
  std::fflush(stdout);
  // R's standard output is captured, but its standard error still goes to the terminal, which is
  // where the messages called \"above\" appear. The script's name is relative because R runs
  // inside the analysis folder.
  ProcessOutcome run = RunProcess({rscript, "analysis.R"}, study.analysisFolder, true);
  if (!run.started) return Fail("cannot run " + rscript + ": " + run.error, kExitFindings);
  // The script's own two statuses are tested before the general test for nonzero, which would
  // otherwise swallow them.
  if (run.exitStatus == kScriptMissingPackage) {
    std::fprintf(stderr, "%s; %sanalysis.R is written and runs once they are\n",
                 ShownLines(MissingRMessage("analyse", "R lacks a package the script needs")).c_str(), ShownName(folder).c_str());
    return kExitFindings;
  }
  if (run.exitStatus == kScriptStoppedByPlan) {
    return Fail("analysis.R stopped on data its models cannot take (its message above)", kExitFindings);
  }
  std::string results;
  // A run that ends with 0 but leaves no results file fails here too, and the message then says
  // status 0.
  if (run.exitStatus != 0 || !ReadWholeFile(folder + "model_results.csv", results, reason)) {
    return Fail("analysis.R ended with status " + std::to_string(run.exitStatus) + " (R's messages above)",
                kExitFindings);
  }
  AnalysisReportInput report;
  // The report input points at study and data instead of holding them, so both must outlive the
  // call that makes the HTML.
  report.study = &study;
  report.data = &*data;
  report.drift = drift;
  report.plans = plans;
  report.deviation = o.deviation;
  // Without a '/' rfind gives npos, and adding 1 wraps it to 0, so the whole name is kept.
  report.tableName = tablePath.substr(tablePath.rfind('/') + 1);
  if (!ReadModelResults(results, report.results, error)) {
    return Fail(folder + "model_results.csv: " + error, kExitFindings);
  }
  std::string rCells;
  // A missing file only leaves the comparison out. A difference, or the -1 for cells that do not
  // match, is passed to the report and does not stop the run.
  if (ReadWholeFile(folder + "r_cell_means.csv", rCells, reason)) {
    report.cellMeansDifference = CellMeansDifference(cellMeans, rCells);
  }
  std::string modelCells;
  // Looked at only when the plan has factors. An absent file is passed over, but one that is there
  // and cannot be parsed ends the run.
  if (!study.plan.factors.empty() && ReadWholeFile(folder + "model_cells.csv", modelCells, reason) &&
      !ReadModelCells(modelCells, data->factorNames, report.cells, error)) {
    return Fail(folder + "model_cells.csv: " + error, kExitFindings);
  }
  if (!ReplaceFile(folder + "analysis.html", AnalysisReportHtml(report), reason)) {
    return Fail("cannot write " + folder + "analysis.html: " + reason, kExitUsage);
  }
  for (const ModelResult& r : report.results) std::printf("%s\n", ShownName(ResultLine(r, study.plan.alpha)).c_str());
  std::printf("wrote %sanalysis.R, trials.csv and analysis.html\n", ShownName(folder).c_str());
  return kExitOk;
}

}  // namespace

CommandRun SetupAnalyseCommand(CLI::App& command) {
  // Shared with the returned function, because the parser fills the options in after this setup
  // has returned.
  auto o = std::make_shared<AnalyseOptions>();
  command.add_option("STUDY", o->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("--deviation", o->deviation,
                     "why the plan changed after the first session; required then, and shown in the report");
  command.add_flag("--script-only", o->scriptOnly, "write analysis/analysis.R and nothing else");
  command.add_option("--table", o->table,
                     "the study table (default: the analysis folder's NAME-trials.csv); it needs the columns subject, "
                     "condition, rt_ms, correct, the plan's item column and the columns its effects and factors name");
  return [o] { return RunAnalyse(*o); };
}
