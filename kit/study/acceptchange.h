// An accepted change of the study's inputs (the study file, the items): an
// `accept-change` line in the station's run log with who, where, why and
// what changed, and in a git study one commit of the changed inputs with
// that line and the copies of the inputs, sent like a session's. So every
// station receives the change and its acceptance together, and runs on the
// new inputs without a flag of its own.
#pragma once
#include <string>
#include <vector>

#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "kit/study/studychanges.h"

// The change from the inputs that count (BaselineFingerprint) to those now,
// accepted for why: logged, committed and sent (command names the kit's
// command in messages). planSha256 and planFiles: the analysis plan's hash now
// and the files that keep its lines ("" and none without a plan); kitVersion
// goes into the line. Prints
// "Accepted  N changes ..." and what became of the commit. changes: how many;
// 0 when nothing changed (nothing is logged). False with error set when the
// line cannot be logged; a commit that fails is said, and sync commits it.
bool AcceptInputChange(const Study& study, const std::vector<RunLogEntry>& log, const std::string& why,
                       const std::string& planSha256, const std::vector<std::string>& planFiles, const char* command,
                       const std::string& kitVersion, int& changes, std::string& error);

// One accepted change as the log tells it.
struct AcceptedChange {
  RunLogEntry line;
  std::string why;
  std::vector<std::string> files;    // the inputs it changed, by name (items.csv, study.toml)
  std::vector<std::string> changes;  // what changed in them
};

// Every accepted change of the log, oldest first.
std::vector<AcceptedChange> AcceptedChanges(const Study& study, const std::vector<RunLogEntry>& log);

// "items.csv changed by room1 at T: why".
std::string DescribeAccepted(const AcceptedChange& change);

// The accepted changes of other stations that this station has not told
// yet: each said once, with the command's label ("Note      ..."), then
// marked as told in the station's state.
void TellNewAcceptedChanges(const Study& study, const std::vector<RunLogEntry>& log);

// For inputs that changed without being accepted, the words a lab acts on:
// where the change was made (this station, not committed; or the station
// and commit that made it) and the command to type on that station.
std::vector<std::string> HowToAccept(const Study& study, const StudyFingerprint& baseline,
                                     const StudyFingerprint& now);
