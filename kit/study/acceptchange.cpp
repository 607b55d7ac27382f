// Accepted changes of a study's inputs: logged, committed with the inputs,
// sent, told once on the stations that receive them.
#include "kit/study/acceptchange.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "kit/base/file.h"
#include "kit/base/host.h"
#include "kit/base/subprocess.h"
#include "kit/study/pulledsafety.h"
#include "kit/study/sessionlock.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/findings.h"

namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name comes back whole.
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The file of this station's state that holds the accepted changes it has
// told: one line each, "STATION TIME".
std::string ToldFile(const Study& study) { return StationStateFolder(study.folder) + "/told-changes"; }

// Notes the accepted changes of keys as told here.
void NoteTold(const Study& study, const std::string& keys) {
  // A failure here is only a warning, since the change itself is already logged or printed. The
  // cost is that another station's change is told again next time. The keys must arrive with their
  // line ends, as nothing is added here.
  std::string moved, reason;
  if (EnsureStationStateFolder(study.folder, moved, reason) && AppendToFile(ToldFile(study), keys, reason)) return;
  std::fprintf(stderr, "wordrt-kit: cannot note in %s that a change was told: %s\n", ShownName(ToldFile(study)).c_str(),
               ShownName(reason).c_str());
}

// TellNewAcceptedChanges compares these keys with the lines it reads back from the told file, so a
// change of this format would make changes already told look new.
std::string ToldKey(const RunLogEntry& e) { return e.station + " " + e.startTime; }

// A change line of the note begins with the name of the input it is in.
bool IsChangeText(const Study& study, const std::string& piece) {
  // The name must be followed by the end, a colon or a blank: "items.csv: 2 rows" matches the
  // items file items.csv, while "items.csvx" does not.
  for (const std::string& name : {FileName(study.file), FileName(study.items)}) {
    if (piece.compare(0, name.size(), name) == 0 &&
        (piece.size() == name.size() || piece[name.size()] == ':' || piece[name.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The order matters: fingerprints are compared, copies kept, the line logged, and only then is
// anything printed or committed. The only failures that return false come before the line is in
// the log; later trouble leaves the acceptance standing.
bool AcceptInputChange(const Study& study, const std::vector<RunLogEntry>& log, const std::string& why,
                       const std::string& planSha256, const std::vector<std::string>& planFiles, const char* command,
                       const std::string& kitVersion, int& changes, std::string& error) {
  changes = 0;
  StudyFingerprint baseline;
  const StudyFingerprint now = Fingerprint(study);
  if (!now.error.empty()) {
    error = now.error;
    return false;
  }
  // Without a baseline there is nothing the inputs could differ from, so this counts as success
  // with no change. The baseline is filled by the first half of the condition before the second
  // half compares it.
  if (!BaselineFingerprint(log, baseline) || baseline == now) return true;
  const std::vector<std::string> described = DescribeChanges(study, baseline, now);
  RunLogEntry line;
  line.event = kEventAcceptChange;
  // An acceptance is a moment, so both times are equal. The start time is also half of the key
  // that marks the change as told.
  line.startTime = line.endTime = NowIso8601();
  line.host = HostName();
  line.station = StationName(study.folder);
  line.kitVersion = kitVersion;
  line.session = 0;
  // The hashes of the new inputs go into the line; AcceptedChanges compares them with those of the
  // line before to tell which file changed.
  line.studySha256 = now.studySha256;
  line.itemsSha256 = now.itemsSha256;
  line.listsSettings = now.listsSettings;
  line.planSha256 = planSha256;
  line.note = why;
  // The note becomes the reason and then each change after "; ", for example "typo; items.csv: 2
  // rows". AcceptedChanges takes it apart again, so the separator must be the same in both places.
  for (const std::string& change : described) line.note += "; " + change;
  // The copies first: a station that receives the line can name the change.
  std::string copies;
  if (!KeepInputCopies(study, now, copies)) {
    std::fprintf(stderr, "wordrt-kit %s: %s\n", command, ShownName(copies).c_str());
  }
  {
    // The lock lives only for this block, so it covers the append and not the printing or the
    // commit that follow.
    HeldLock lock;
    if (!LockStudy(study, lock, error)) return false;
    if (!AppendRunLog(RunLogFor(study), line)) {
      error = "cannot log the accepted change in " + RunLogFor(study) + ": " + std::strerror(errno);
      return false;
    }
  }
  // Set only once the line is logged, so a caller that gets false sees 0 changes.
  changes = static_cast<int>(described.size());
  std::printf("Accepted  %d change%s of the study's inputs (logged):\n", changes, changes == 1 ? "" : "s");
  for (const std::string& change : described) std::printf("  %s\n", ShownName(change).c_str());
  // What changed, its line and the copies as one commit, sent like a
  // session's; a commit that fails is said, and sync commits it.
  std::vector<std::string> files = {AbsolutePath(study.file), study.items, RunLogFor(study)};
  // The commit holds the inputs, the log line, the copies and the plan's files together, so that a
  // station receiving the new inputs receives their acceptance too.
  for (const std::string& copy : SharedInputCopies(study, now)) files.push_back(copy);
  files.insert(files.end(), planFiles.begin(), planFiles.end());
  std::string names;
  if (baseline.studySha256 != now.studySha256) names += FileName(study.file);
  if (baseline.itemsSha256 != now.itemsSha256) names += (names.empty() ? "" : ", ") + FileName(study.items);
  StoreAcceptedChange(study, files, "Accepted change of " + names + " on " + line.station + ": " + why, command);
  // Told here already: the station that made it knows.
  NoteTold(study, ToldKey(line) + "\n");
  return true;
}

// Walks the log while holding the inputs last accepted. Example: a session with hash A, an
// acceptance of B, a session with B and an acceptance of C give two changes, A to B and B to C.
std::vector<AcceptedChange> AcceptedChanges(const Study& study, const std::vector<RunLogEntry>& log) {
  std::vector<AcceptedChange> found;
  StudyFingerprint before;
  bool known = false;
  for (const RunLogEntry& e : log) {
    const bool accepted = e.event == kEventAcceptChange;
    if (e.studySha256.empty() || (e.event != kEventSession && !accepted)) continue;
    if (!accepted) {
      // Only the first session sets the starting point. Later sessions do not move it; from then
      // on only an acceptance does.
      if (!known) before = {e.studySha256, e.itemsSha256, e.listsSettings, ""};
      known = true;
      continue;
    }
    AcceptedChange change;
    change.line = e;
    // When no earlier inputs are known there is nothing to compare with, so both files are listed.
    if (!known || before.studySha256 != e.studySha256) change.files.push_back(FileName(study.file));
    if (!known || before.itemsSha256 != e.itemsSha256) change.files.push_back(FileName(study.items));
    before = {e.studySha256, e.itemsSha256, e.listsSettings, ""};
    known = true;
    // The note: the reason, then what changed, each piece after "; ".
    std::vector<std::string> pieces;
    // Stepping by 2 passes over the separator. The text after the last separator, or a note
    // without any, is added after the loop, so there is at least one piece.
    size_t from = 0;
    for (size_t at; (at = e.note.find("; ", from)) != std::string::npos; from = at + 2) {
      pieces.push_back(e.note.substr(from, at - from));
    }
    pieces.push_back(e.note.substr(from));
    // The reason may itself contain "; ", so change lines are counted back from the end. With
    // "typo; see notes; items.csv: 1 row" this stops at 2, and the reason is "typo; see notes".
    // The first piece is kept as reason whatever it says.
    size_t reason = pieces.size();
    while (reason > 1 && IsChangeText(study, pieces[reason - 1])) --reason;
    for (size_t k = 0; k < pieces.size(); ++k) {
      if (k < reason) {
        change.why += (k == 0 ? "" : "; ") + pieces[k];
      } else {
        change.changes.push_back(pieces[k]);
      }
    }
    found.push_back(change);
  }
  return found;
}

// The list of files is empty when neither hash differs from the inputs before, hence the general
// wording. A line without a station is shown by its host.
std::string DescribeAccepted(const AcceptedChange& change) {
  std::string files;
  for (const std::string& f : change.files) files += (files.empty() ? "" : " and ") + f;
  const std::string& station = change.line.station.empty() ? change.line.host : change.line.station;
  return (files.empty() ? std::string("the inputs") : files) + " changed by " + station + " at " +
         change.line.startTime + ": " + change.why;
}

void TellNewAcceptedChanges(const Study& study, const std::vector<RunLogEntry>& log) {
  std::string told, reason;
  // The result is not checked, so a failed read is not reported. With nothing in told, each change
  // of another station counts as new.
  ReadWholeFile(ToldFile(study), told, reason);
  std::set<std::string> known;
  size_t from = 0;
  // Only lines that end in a newline count. A last line cut short is ignored, and its change is
  // told again.
  for (size_t at; (at = told.find('\n', from)) != std::string::npos; from = at + 1) {
    known.insert(told.substr(from, at - from));
  }
  const std::string self = StationName(study.folder);
  std::string added;
  for (const AcceptedChange& change : AcceptedChanges(study, log)) {
    // This station's own changes are skipped by name. The note AcceptInputChange makes still
    // covers them if the station is later given another name.
    if (change.line.station == self || known.count(ToldKey(change.line)) != 0) continue;
    std::printf("Note      %s\n", ShownName(DescribeAccepted(change)).c_str());
    for (const std::string& what : change.changes) std::printf("            %s\n", ShownName(what).c_str());
    added += ToldKey(change.line) + "\n";
  }
  // Noted after printing, in one append: a run that breaks off in between tells the changes again
  // instead of losing them.
  if (!added.empty()) NoteTold(study, added);
}

std::vector<std::string> HowToAccept(const Study& study, const StudyFingerprint& baseline,
                                     const StudyFingerprint& now) {
  std::vector<std::string> lines;
  const std::string shown = ShellLine({study.folder});
  const std::string accept = "`wordrt-kit accept " + shown + " --why \"...\"`";
  // A plain folder has no commits and no other station to point to, so one instruction covers both
  // inputs.
  if (!IsStudyRepository(study.folder)) {
    lines.push_back("Put them back, or accept the change with " + accept +
                    " (or the session's --accept-change \"why\"; it is logged).");
    return lines;
  }
  const std::string self = StationName(study.folder);
  const std::string prefix = study.folder + "/";
  bool here = false;
  for (auto [path, changed] : {std::pair{AbsolutePath(study.file), baseline.studySha256 != now.studySha256},
                               {study.items, baseline.itemsSha256 != now.itemsSha256}}) {
    // LastChangeOf is asked with a path relative to the study folder, so an input kept elsewhere
    // has no history to look up here.
    if (!changed || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string relative = path.substr(prefix.size());
    FileChange change = LastChangeOf(study.folder, relative);
    // Made here only by this repository's own record; a commit's author is
    // a name its maker typed.
    if (change.uncommitted || !change.known || change.madeHere) {
      // A change of unknown origin is treated as made here too, so the user still gets a command
      // to type.
      here = true;
    } else {
      lines.push_back(relative + " was changed in commit " + change.commit + ", whose author calls itself " +
                      change.station + ", and not accepted there: on " + change.station +
                      ", `wordrt-kit accept STUDY --why \"...\"` (STUDY: its folder of the study) accepts it for "
                      "every station; or put it back there and sync");
    }
  }
  // One line even when both inputs changed here, because a single accept takes the fingerprint of
  // the whole study.
  if (here) {
    lines.push_back("On this station (" + self + "): " + accept +
                    " accepts the change for every station (or the session's --accept-change \"why\"); or put "
                    "the files back.");
  }
  return lines;
}
