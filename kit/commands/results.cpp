// `wordrt-kit results`: the command line of the results table. wordrt's own
// mode options (for --stimuli) may stand anywhere among the results files;
// main has picked them out before the kit's parser sees the rest.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kit/tables/resultstable.h"
#include "kit/base/file.h"
#include "kit/base/progress.h"
#include "kit/commands/commands.h"
#include "kit/wordrt/findings.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/resultsfile.h"
#include "kit/wordrt/wordrtfiles.h"

namespace {

// True when path exists and is, by its name or its records, one of wordrt's
// results files: a table written there would destroy a subject's data.
bool IsResultsFile(const std::string& path) {
  if (!IsFile(path)) return false;
  std::string experiment, subject;
  if (ExperimentAndSubjectFromName(path, experiment, subject)) return true;
  // Its first record tells, and a record is a few dozen bytes: the head of
  // the file is enough, however large a table it is.
  std::string head, reason;
  if (!ReadFileHead(path, 4096, head, reason)) return false;
  std::vector<ResultRecord> records;
  ResultsFileError error;
  ParseResultsFile(head, records, error);
  return !records.empty();
}

int RunResults(ResultsTableOptions options, const std::string& output) {
  if (!output.empty()) RemoveDeadTemporaries(FolderOf(output));  // a killed call's, whatever this one decides
  options.modeOptions = GivenModeOptions();
  if (!options.stimuli.empty() && (!options.manifest.empty() || !options.manifestFolder.empty())) {
    std::fprintf(stderr, "wordrt-kit results: join by --stimuli or by manifests, not both\n");
    return kExitUsage;
  }
  if (!options.modeOptions.empty() && options.stimuli.empty()) {
    std::fprintf(stderr, "wordrt-kit results: wordrt's options (%s ...) only count with --stimuli\n",
                 options.modeOptions[0].c_str());
    return kExitUsage;
  }
  for (const std::string& file : options.files) {
    if (!output.empty() && SameFile(output, file)) {
      std::fprintf(stderr, "wordrt-kit results: -o %s would write over the results file %s\n", ShownName(output).c_str(),
                   ShownName(file).c_str());
      return kExitUsage;
    }
  }
  if (!output.empty() && IsResultsFile(output)) {
    std::fprintf(stderr,
                 "wordrt-kit results: -o %s would write over a results file of wordrt; name the table otherwise "
                 "(such as table.csv)\n",
                 ShownName(output).c_str());
    return kExitUsage;
  }
  // The table goes to a new file of a name of its own beside the output
  // first (never over a file of that name, and past what a killed run left)
  // and takes its name only when complete.
  std::FILE* out = stdout;
  PendingFile table;
  if (!output.empty()) {
    std::string reason;
    if (!table.Create(output, reason)) {
      std::fprintf(stderr, "wordrt-kit results: cannot write a file beside %s: %s\n", ShownName(output).c_str(),
                   ShownName(reason).c_str());
      return kExitUsage;
    }
    out = table.Stream();
    // Earlier kits wrote the table under this one name; a run killed then
    // left it.
    if (Exists(output + ".partial")) {
      std::fprintf(stderr,
                   "wordrt-kit results: note: %s.partial is left from an interrupted run of an earlier kit; "
                   "remove it\n",
                   ShownName(output).c_str());
    }
    options.outIsPending = true;  // thrown away below unless the table is written
    options.tableName = output;
  }
  Progress progress("wordrt-kit results: ");
  options.progress = [&](size_t done, size_t files) {
    progress.Show([&] { return "reading file " + std::to_string(done + 1) + " of " + std::to_string(files); });
  };
  ResultsTableRun run = WriteResultsTable(options, out);
  progress.Clear();
  for (const std::string& finding : run.findings) std::fprintf(stderr, "%s\n", ShownName(finding).c_str());
  for (const std::string& note : run.notes) std::fprintf(stderr, "wordrt-kit results: %s\n", ShownName(note).c_str());
  bool written = run.written;
  if (!output.empty()) {
    std::string reason;
    if (written && table.Commit(reason)) {
      std::fprintf(stderr, "wordrt-kit results: %lld rows written to %s\n", run.rows, ShownName(output).c_str());
    } else {
      table.Discard();
      if (written) {
        ReportFileError("results", "write", output, reason, "; nothing written");
        return kExitFindings;
      }
    }
  } else if (std::fflush(stdout) != 0) {
    std::fprintf(stderr, "wordrt-kit results: the table could not be written to standard output\n");
    return kExitFindings;
  }
  if (!written) {
    std::fprintf(stderr, "wordrt-kit results: nothing written%s\n",
                 options.keepGoing ? "" : " (--keep-going writes the valid records)");
  }
  return run.status == 0 ? kExitOk : kExitFindings;
}

}  // namespace

CommandRun SetupResultsCommand(CLI::App& command) {
  auto options = std::make_shared<ResultsTableOptions>();
  auto output = std::make_shared<std::string>();
  command.footer(
      "RESULTSFILE...: wordrt's results files. Each is joined to its items by the manifest of `wordrt-kit lists` "
      "beside it (ITEMS-sSS.manifest.csv), by --manifest, or by --stimuli with wordrt's own mode options "
      "(-compound, -pairs, -prime N, -cond C N ...). A wordrt timing log beside a results file (its header line "
      "names the file) adds the columns timing_verdict, runq_us and cpu_stall_us, and from a window run (-display "
      "wayland) prime_frames, onset_source and frame_verdict.");
  command.add_option("RESULTSFILE", options->files, "wordrt's results files")->required();
  command.add_option("-o,--output", *output, "write the table to FILE instead of standard output");
  command.add_option("--subject", options->subject, "the subject, instead of the one in the file names");
  command.add_option("--experiment", options->experiment, "the experiment, instead of the one in the file names");
  command.add_option("--manifest", options->manifest, "the manifest every results file ran");
  command.add_option("--manifest-dir", options->manifestFolder,
                     "look for each subject's manifest in DIR instead of beside its results file");
  command.add_option("--stimuli", options->stimuli, "the stimulus file every results file ran");
  command.add_flag("--keep-going", options->keepGoing, "write the valid records despite faults in others");
  command.add_flag("--include-simulated", options->includeSimulated,
                   "table simulated runs (a SIMULATED file in their folder) together with real ones");
  command.add_flag("--excel", options->excel, "begin with a byte order mark, for spreadsheets that need it");
  command.add_option("--run-log", options->runLogs,
                     "a study's run log (runlog.csv, or runlogs/STATION.csv; given once per log): the columns "
                     "session_start and station from each file's session")
      ->allow_extra_args(false);  // one log per --run-log, so the files may follow it
  return [options, output] { return RunResults(*options, *output); };
}
