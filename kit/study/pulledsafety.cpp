// Paths and programs of a shared study checked against what sync can change.
#include "kit/study/pulledsafety.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/base/subprocess.h"
#include "kit/study/runlog.h"
#include "kit/study/studystore.h"

namespace {

// The path with every link resolved; "" when it does not exist.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  // realpath also fails on a loop of links or a folder that may not be searched, so "" means that
  // the path could not be resolved, whatever the cause.
  return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : "";
}

// The slash after the folder's name is required, so /data/study2 is not within /data/study. This
// compares text only; links have to be resolved before the call.
bool Within(const std::string& path, const std::string& folder) {
  return path == folder || (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
                            path[folder.size()] == '/');
}

// The first part of path (relative to folder) that exists and leads out of
// folder once its links are followed, with where it leads; "" when none does.
std::string LinkOut(const std::string& folder, const std::string& relative, std::string& target) {
  // Link targets come back fully resolved, so the folder must be too. If /home/lab/s is a link to
  // /data/s, a link to /data/s/x would otherwise seem to lead out.
  const std::string home = Resolved(folder);
  if (home.empty()) return "";
  std::string prefix = folder;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    // The prefix keeps the path as it was written, not resolved. The messages can then name the
    // link itself, and PathLeavingStudy can cut the folder off its front.
    prefix += "/" + part;
    // lstat looks at the link itself, where stat would follow it and hide that it is one.
    struct stat st {};
    if (lstat(prefix.c_str(), &st) != 0) return "";  // the rest is made by the kit
    if (!S_ISLNK(st.st_mode)) continue;
    target = Resolved(prefix);
    // A link to nothing counts as leading out, since a write could create the file at its target.
    // A link that stays inside is accepted, and the walk goes on through it.
    if (target.empty() || !Within(target, home)) {
      if (target.empty()) target = "nothing that exists";
      return prefix;
    }
  }
  return "";
}

// Only a whole part equal to ".." counts: "a/../b" is true, "a/..b" is false. The last part sets
// start to size + 1, which ends the loop; an empty path passes through once and gives false.
bool HasParentStep(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

// The absolute path and the '..' step are refused before LinkOut runs, because LinkOut appends
// each part to the folder and gives neither of them special treatment.
std::string PathLeavingStudy(const std::string& folder, const std::string& key, const std::string& path) {
  if (!IsStudyRepository(folder)) return "";
  const std::string rule = ": a shared study names only paths inside its folder (no absolute path, no '..', no "
                           "symbolic link out of it), since other stations change its files";
  if (!path.empty() && path[0] == '/') return "'" + key + "' is an absolute path, '" + path + "'" + rule;
  if (HasParentStep(path)) return "'" + key + "' steps out of the study with '..', '" + path + "'" + rule;
  std::string target;
  const std::string link = LinkOut(folder, path, target);
  if (!link.empty()) {
    return "'" + key + "' = '" + path + "' goes through the symbolic link " + link.substr(folder.size() + 1) +
           ", which leads out of the study (to " + target + ")" + rule;
  }
  return "";
}

bool WritesStayInside(const Study& study, const std::vector<std::string>& paths, std::string& error) {
  if (!IsStudyRepository(study.folder)) return true;
  const std::string prefix = study.folder + "/";
  for (const std::string& path : paths) {
    // LinkOut needs a path relative to the folder, so those that do not start with it are passed
    // over.
    if (path.compare(0, prefix.size(), prefix) != 0) continue;  // the study file's paths are checked at load
    std::string target;
    const std::string link = LinkOut(study.folder, path.substr(prefix.size()), target);
    if (!link.empty()) {
      error = link + " is a symbolic link that leads out of the study (to " + target +
              "); nothing is written through it: remove it (git rm) and sync";
      return false;
    }
  }
  return true;
}

// LinkOut looks at each part on the way, so the entries below the state folder also cover that
// folder itself.
std::vector<std::string> StudyWritePaths(const Study& study) {
  const std::string state = StationStateFolder(study.folder);
  return {state + "/running", state + "/files", RunLogFor(study),
          study.folder + "/runlog.csv", study.folder + "/runlogs", study.folder + "/void", study.stimuliFolder,
          study.resultsFolder, study.analysisFolder};
}

// The program is set on each way out, even with a finding. In a plain folder it is the study
// file's entry as written, which may be empty.
bool StationProgram(const Study& study, std::string& program, StudyFinding& finding) {
  program = study.wordrt;
  if (!IsStudyRepository(study.folder)) return true;
  const std::string setting = StationWordrt(study.folder);
  program = setting.empty() ? FindWordrt() : setting;
  const std::string shell = ShellLine({study.folder});
  // The position is set first for the finding about the study file's entry. The finding about the
  // station's own setting clears it to 0, as that setting is not in the study file.
  finding.line = study.wordrtLine;
  finding.column = study.wordrtColumn;
  const std::string placed = Resolved(program);
  // Both sides are resolved, so a link placed outside that points into the study folder also
  // counts as inside. Only a configured setting is tested, not a program FindWordrt chose.
  if (!setting.empty() && !placed.empty() && Within(placed, Resolved(study.folder))) {
    finding.line = finding.column = 0;
    finding.message = "this station's wordrt, " + setting +
                      ", lies inside the study folder, where sync brings other stations' files; set one outside "
                      "it: git -C " + shell + " config --local wordrt-kit.wordrt PATH";
    finding.code = "station-wordrt";
    return false;
  }
  if (study.wordrt.empty()) return true;  // the station's own, as it should be
  std::string named = study.wordrt;
  // A relative name with a slash is taken from the study folder: "bin/wordrt" becomes the folder's
  // bin/wordrt. A bare "wordrt" is left for the lookup on PATH.
  if (named[0] != '/' && named.find('/') != std::string::npos) named = study.folder + "/" + named;
  named = ResolveOnPath(named);
  const std::string a = Resolved(named), b = placed;
  // Resolved paths are compared, so two links to one program agree. When the named program cannot
  // be resolved, only the same text as the station's program counts as a match.
  if (a.empty() ? named == program : a == b) return true;
  finding.message = "the study file names wordrt '" + study.wordrt + "', but this station runs '" +
                    (program.empty() ? std::string("wordrt on PATH") : program) +
                    "' (its own setting; a program to run is never taken from a shared study file): to run that "
                    "one here on purpose, git -C " + shell + " config --local wordrt-kit.wordrt " +
                    ShellLine({named}) + "; else set 'wordrt' back to \"\"";
  finding.code = "pulled-wordrt";
  return false;
}

// Follows the same inputs as HowToAccept but says where a change came from, not what to do. A
// change that is committed yet of unknown origin gets no line here.
std::vector<std::string> WhoChangedInputs(const Study& study, const StudyFingerprint& baseline,
                                          const StudyFingerprint& now) {
  std::vector<std::string> lines;
  if (!IsStudyRepository(study.folder)) return lines;
  const std::string prefix = study.folder + "/";
  // Made absolute because the prefix test below compares text, and a relative path would never
  // match the folder.
  const std::string file = AbsolutePath(study.file);
  for (auto [path, changed] : {std::pair{file, baseline.studySha256 != now.studySha256},
                               {study.items, baseline.itemsSha256 != now.itemsSha256}}) {
    if (!changed || path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string relative = path.substr(prefix.size());
    FileChange change = LastChangeOf(study.folder, relative);
    // Tested first: with edits not yet committed, the last commit does not explain the present
    // content of the file.
    if (change.uncommitted) {
      lines.push_back(relative + " was changed on this station (" + StationName(study.folder) +
                      ") and not committed");
    } else if (change.known && change.madeHere) {
      lines.push_back(relative + " was changed on this station (" + StationName(study.folder) + ") in commit " +
                      change.commit + " (" + change.time + ")");
    } else if (change.known) {
      // A commit's author is what its maker typed: named, never vouched for.
      const bool ours = change.station == StationName(study.folder);
      // The same name alone proves nothing: this branch is reached only when madeHere is false, so
      // a matching author is pointed out and not taken as this station.
      lines.push_back(relative + " was changed in commit " + change.commit + " (" + change.time +
                      "), which came from the shared store; its author calls itself " + change.station +
                      (ours ? ", this station's name, but this station did not make it" : ""));
    }
  }
  return lines;
}
