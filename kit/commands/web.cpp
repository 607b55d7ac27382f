// `wordrt-kit web STUDY --out DIR`: the study as a folder for the browser
// (kit/study/webexport.h), and `wordrt-kit web-import STUDY FILES...`: the
// runs the page handed over, taken into the study (kit/study/webimport.h).
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/analysis/plan.h"
#include "kit/base/file.h"
#include "kit/commands/commands.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/study/webexport.h"
#include "kit/study/webimport.h"
#include "kit/wordrt/findings.h"

namespace {

// Both commands follow one pattern: the setup function binds the command line's words to an
// options struct and returns a closure that does the work once they are parsed. Each closure loads
// the study first and turns what happens into an exit status. The export finds the browser build,
// writes the folder, then the archive if one was asked for. The import takes the files one by one
// and refreshes the study's table once at the end.
struct WebOptions {
  std::string study;
  std::string out;
  std::string page;
  std::string jatos;
};

struct WebImportOptions {
  std::string study;
  std::vector<std::string> files;
};

}  // namespace

CommandRun SetupWebCommand(CLI::App& command) {
  // Shared ownership keeps the struct alive after this function returns, for the parser's
  // references into it and for the closure.
  auto options = std::make_shared<WebOptions>();
  command.add_option("STUDY", options->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("--out", options->out, "the folder to write the page into")->required();
  command.add_option("--page", options->page, "the browser build's folder (make web: build-web/web)");
  command.add_option("--jatos", options->jatos, "also write the folder as JATOS's study archive (FILE.jzip)");
  return [options] {
    Study study;
    if (!LoadStudyOrReport(options->study, study)) return kExitUsage;
    const std::string page = FindWebPage(options->page);
    if (page.empty()) {
      std::fprintf(stderr, "wordrt-kit web: no browser build found%s%s (make web makes one in build-web/web; "
                   "--page names it)\n", options->page.empty() ? "" : " in ", ShownName(options->page).c_str());
      return kExitUsage;
    }
    std::string error;
    // The || order matters: the archive is tried only once the folder has been exported, and error
    // then holds the message of the step that failed.
    if (!ExportWebStudy(study, page, options->out, !options->jatos.empty(), error) ||
        (!options->jatos.empty() && !WriteJatosArchive(study, options->out, options->jatos, error))) {
      std::fprintf(stderr, "wordrt-kit web: %s\n", ShownName(error).c_str());
      return kExitFindings;
    }
    if (!options->jatos.empty()) {
      std::printf("Wrote %s: JATOS's study archive of it (Import study in JATOS)\n", ShownName(options->jatos).c_str());
    }
    std::printf("Wrote %s: the page for %zu subject%s; open index.html?subject=ID from a web server\n",
                ShownName(options->out).c_str(), study.subjects.size(), study.subjects.size() == 1 ? "" : "s");
    return kExitOk;
  };
}

CommandRun SetupWebImportCommand(CLI::App& command) {
  auto options = std::make_shared<WebImportOptions>();
  command.add_option("STUDY", options->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("FILES", options->files, "the run records the page handed over")->required();
  return [options] {
    Study study;
    if (!LoadStudyOrReport(options->study, study)) return kExitUsage;
    const std::string plan = study.plan.given ? PlanSha256(study) : "";
    int status = kExitOk;
    int imported = 0;
    for (const std::string& file : options->files) {
      const WebImportResult r = ImportWebRun(study, file, plan);
      if (r.outcome == WebImportOutcome::kImported) {
        std::printf("Imported  %s\n", ShownName(r.message).c_str());
        ++imported;
        continue;
      }
      std::fprintf(stderr, "wordrt-kit web-import: %s%s\n", ShownName(r.message).c_str(),
                   r.outcome == WebImportOutcome::kRefused ? "; not imported" : "");
      // One bad file doesn't stop the rest. kFailed outranks the other outcomes in either order:
      // refused then failed, or failed then refused, both end as kExitUsage.
      if (r.outcome == WebImportOutcome::kFailed) status = kExitUsage;
      else if (status == kExitOk) status = kExitFindings;
    }
    // The refresh stands before the status test so that it still runs when some files were
    // imported and others were not. Its own failure changes only a status that was kExitOk.
    if (imported > 0 && RefreshStudyTable(study, "web-import") != 0 && status == kExitOk) status = kExitFindings;
    return status;
  };
}
