// `wordrt-kit summary`: the command line of the summary and its report
// (kit/tables/summarycall.h), with the study's labels when one is named.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/commands/commands.h"
#include "kit/study/reportlabels.h"
#include "kit/tables/summarycall.h"
#include "kit/tables/timingsummary.h"
#include "kit/wordrt/findings.h"

namespace {

// Parsing fills this and RunSummary reads it afterwards. An empty study means that none was named,
// and the labelling step is then skipped.
struct SummaryOptions {
  SummaryRequest request;
  std::string study;  // the study the table is of: its condition labels and voided sessions
};

void Say(const std::string& text) { std::fprintf(stderr, "wordrt-kit summary: %s\n", text.c_str()); }

// Ends a run whose Read or Write returned false. The call's own messages get the command's prefix
// through Say; the others are printed exactly as they stand, with only a newline added.
int Stopped(const SummaryCall& call) {
  for (const SummaryMessage& m : call.Messages()) {
    if (m.own) Say(m.text);
    else std::fprintf(stderr, "%s\n", m.text.c_str());
  }
  // Any status but kFindings exits as a usage error, so a new status that should exit otherwise
  // needs its own case here.
  return call.Status() == SummaryStatus::kFindings ? kExitFindings : kExitUsage;
}

// Nothing is written until the table has been read and a named study has given its labels, so an
// early return from either step comes before Write. The log lines after Write go to stderr and do
// not change the exit status.
int RunSummary(const SummaryOptions& options) {
  SummaryCall call(options.request);
  if (!call.Read()) return Stopped(call);
  const Summary& summary = call.Result();
  StudyReportLabels study;
  if (!options.study.empty()) {
    study = LabelForStudy(options.study, summary);
    // This test comes first and returns without a message from here, while the two refusals below
    // it print study.why.
    if (study.studyUnreadable) return kExitUsage;
    // A conflict is tested before made because it exits with kExitFindings; any other reason for
    // having no labels exits with kExitUsage.
    if (study.conflict) {
      Say("no report of the study: " + study.why);
      return kExitFindings;
    }
    if (!study.made) {
      Say(study.why);
      return kExitUsage;
    }
  }
  // Without a study the plain summary is written and study.voided is still as it was
  // default-constructed. The log below reads the unlabelled summary in both cases.
  if (!call.Write(options.study.empty() ? summary : study.labelled, study.voided)) return Stopped(call);
  // The log: what the rules dropped, and who is at chance.
  const std::vector<TrimRule>& rules = call.Rules();
  Say(std::to_string(summary.trials) + " trials, trimming " + DescribeTrimRules(rules));
  // Rules and counts are paired by position: droppedByRule[r] belongs to rules[r], so it needs at
  // least as many entries, in the same order.
  for (size_t r = 0; r < rules.size(); ++r) {
    Say(rules[r].name + " dropped " + std::to_string(summary.droppedByRule[r]) +
        " correct trials (per subject and condition in " + summary.trimCounts.name + ")");
  }
  for (const SubjectFlag& f : summary.flags) {
    if (f.atChance) {
      std::fprintf(stderr, "wordrt-kit summary: subject %s is at chance (accuracy %.3f, p = %.3g)\n",
                   ShownName(f.subject).c_str(), f.accuracy, f.pChance);
    }
  }
  for (const TimingVerdictCounts& c : call.Timing()) Say(TimingSentence(c));
  // Asking for the drop is enough to get this line, even when the count is 0; the line on
  // simulated rows appears only above 0.
  if (options.request.dropFrameErrors) {
    Say(std::to_string(call.DroppedForFrames()) + " trials whose frames were not the ones asked for dropped by "
        "--drop-frame-errors (in frames_dropped.csv)");
  }
  if (summary.simulatedRows > 0) Say(std::to_string(summary.simulatedRows) + " rows are from simulated runs");
  Say("wrote " + ShownName(options.request.folder) + "/report.html and its tables");
  return kExitOk;
}

}  // namespace

// The options bind to fields of the shared object, which parsing fills after this function has
// returned. The returned lambda holds its own shared_ptr, so those fields stay alive as long as it
// does; a local SummaryOptions would leave the bindings dangling.
CommandRun SetupSummaryCommand(CLI::App& command) {
  auto options = std::make_shared<SummaryOptions>();
  command.add_option("TABLE", options->request.table, "the table of `wordrt-kit results`")->required();
  command.add_option("-o,--output", options->request.folder, "the folder for report.html and the tables (default: here)");
  command.add_option("--trim", options->request.trims,
                     "none (the default), abs:LOW:HIGH (keep correct RTs from LOW to HIGH ms), sd:K (drop beyond K "
                     "SD per subject and condition, after the absolute cut); may be given twice or as a,b")
      ->type_name("RULE")
      ->allow_extra_args(false);  // one rule per --trim, so TABLE may follow it
  command.add_flag("--raw", options->request.raw,
                   "write the tables' cells as they are, for R and Python (by default a cell that a spreadsheet "
                   "would run as a formula, one beginning with =, +, -, @, a tab or a CR, is written with a ' in "
                   "front)");
  command.add_flag("--drop-contended", options->request.dropContended,
                   "leave out the trials that wordrt's timing log marks contended or delayed (timed while the "
                   "machine was busy); they are kept in timing_dropped.csv");
  command.add_flag("--drop-frame-errors", options->request.dropFrameErrors,
                   "leave out the trials whose frames were not the ones asked for (frame_verdict wrong, from "
                   "wordrt -display wayland's timing log); they are kept in frames_dropped.csv");
  command.add_option("--by", options->request.by,
                     "a column of the table (an item column of the lab's, as lexicality) to group by as well: "
                     "by_subject_COLUMN.csv and by_COLUMN.csv");
  command.add_option("--study", options->study,
                     "the study the table is of: the report shows its condition labels ([analysis.conditions]) "
                     "and lists its voided sessions");
  return [options] { return RunSummary(*options); };
}
