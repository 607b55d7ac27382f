// `wordrt-kit web-import`: a browser run taken into the study like a
// station's session. The results file and the timing log go under
// results/web/ (session N after the first in results/web/sessionN; in a
// study shared through git, in the importing station's own part,
// results/STATION/web), with the list's manifest beside them; the run log
// gets the session's line with station "web" (in a shared study the
// importing station's, since a station's log names only itself), host
// "browser", and the browser's name and the screen check's figures in its
// note; the study's table is made again. A record
// that cannot be read, that is of another study or subject, whose files are
// not the ones the page writes, or whose list is not the one the study makes
// for its subject is refused by name, and nothing of it is taken.
#pragma once
#include <string>

#include "kit/study/study.h"

enum class WebImportOutcome { kImported, kRefused, kFailed };

struct WebImportResult {
  WebImportOutcome outcome = WebImportOutcome::kFailed;
  std::string message;      // why it was refused or failed; what was taken
  std::string subject;
  std::string resultsFile;  // absolute, once imported
  int trials = 0;
  int session = 0;
};

// The results folder of the browser's session (absolute).
std::string WebResultsFolder(const Study& study, int session);

// planSha256: the study's plan's hash for the line (PlanSha256), "" without a plan.
WebImportResult ImportWebRun(const Study& study, const std::string& recordPath, const std::string& planSha256);
