// git run as a child process in the study folder, its output collected so
// that a failure is told in one line of ours with git's own reason.
#include "kit/study/studystore.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/base/host.h"
#include "kit/base/subprocess.h"
#include "kit/study/pulledsafety.h"
#include "kit/study/runlog.h"
#include "kit/study/sessionlock.h"
#include "kit/study/studychanges.h"
#include "kit/study/studyhistory.h"
#include "kit/wordrt/findings.h"

const char kGitMissing[] = "git is not installed (Debian: apt install git)";

namespace {

struct GitRun {
  bool ok = false;
  bool timedOut = false;  // ended by the time limit
  std::string output;  // standard output and error together
  // git's reason: its first "fatal:" line (what follows it only explains),
  // else its last line of output; or why it could not run.
  std::string Reason() const {
    std::string text;  // without git's hints
    size_t from = 0;
    while (from < output.size()) {
      size_t end = output.find('\n', from);
      if (end == std::string::npos) end = output.size();
      if (output.compare(from, 5, "hint:") != 0) text += output.substr(from, end - from) + "\n";
      from = end + 1;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    const size_t fatal = ("\n" + text).find("\nfatal: ");
    if (fatal != std::string::npos) {
      const size_t end = text.find('\n', fatal);
      return text.substr(fatal + 7, end == std::string::npos ? std::string::npos : end - fatal - 7);
    }
    size_t at = text.rfind('\n');
    std::string last = at == std::string::npos ? text : text.substr(at + 1);
    return last.empty() ? "git failed" : last;
  }
  std::string Line() const {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
  }
};

// What a shared repository could otherwise bring along, pinned for every git
// the kit runs: no hooks (an empty place for them), no file-system monitor
// (a program named by config), no ext:: transport (a command line as a
// remote address), and no submodules fetched or pushed with the study.
const std::vector<std::string>& PinnedOptions() {
  static const std::vector<std::string> pinned = {
      "-c", "core.hooksPath=/dev/null",     "-c", "core.fsmonitor=false",
      "-c", "protocol.ext.allow=never",     "-c", "submodule.recurse=false",
      "-c", "fetch.recurseSubmodules=false", "-c", "push.recurseSubmodules=no",
      "-c", "diff.submodule=short"};
  return pinned;
}

GitRun RunGit(std::vector<std::string> argv, double timeoutSeconds) {
  ProcessOutcome run = RunProcess(argv, "", true, true, timeoutSeconds);
  GitRun result;
  result.ok = run.started && run.exitStatus == 0 && !run.timedOut;
  result.timedOut = run.timedOut;
  result.output = run.started ? run.output : "cannot run git: " + run.error;
  if (run.timedOut) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", timeoutSeconds);
    result.output = "the shared store did not answer within " + std::string(seconds) + " s";
  }
  return result;
}

// git in folder, as the station: its name is the author and committer of
// every commit it makes, whatever the machine's own git identity is. A step
// that talks to the shared store is given timeoutSeconds.
GitRun Git(const std::string& folder, const std::vector<std::string>& args, double timeoutSeconds = 0) {
  const std::string station = StationName(folder);
  std::vector<std::string> argv = {"git", "-C", folder};
  argv.insert(argv.end(), PinnedOptions().begin(), PinnedOptions().end());
  argv.insert(argv.end(), {"-c", "user.name=" + station, "-c", "user.email=wordrt-kit@" + HostName()});
  argv.insert(argv.end(), args.begin(), args.end());
  return RunGit(argv, timeoutSeconds);
}

// git outside any study (clone, the local setting read).
GitRun PlainGit(const std::vector<std::string>& args, double timeoutSeconds = 0) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), PinnedOptions().begin(), PinnedOptions().end());
  argv.insert(argv.end(), args.begin(), args.end());
  return RunGit(argv, timeoutSeconds);
}

bool HasOrigin(const std::string& folder) {
  GitRun remotes = PlainGit({"-C", folder, "remote"});
  return remotes.ok && ("\n" + remotes.output).find("\norigin\n") != std::string::npos;
}

std::string Branch(const std::string& folder) {
  GitRun branch = PlainGit({"-C", folder, "symbolic-ref", "-q", "--short", "HEAD"});
  return branch.ok ? branch.Line() : "";
}

int CountCommits(const std::string& folder, const std::string& range) {
  GitRun count = PlainGit({"-C", folder, "rev-list", "--count", range});
  if (!count.ok) return -1;
  try {
    return std::stoi(count.Line());
  } catch (...) {
    return -1;
  }
}

std::string Plural(int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Whether some process of this machine has path open (/proc/PID/fd).
bool HeldOpen(const std::string& path) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return true;  // cannot tell: taken as held
  bool held = false;
  while (dirent* item = readdir(proc)) {
    if (held || item->d_name[0] < '0' || item->d_name[0] > '9') continue;
    const std::string fds = std::string("/proc/") + item->d_name + "/fd";
    DIR* folder = opendir(fds.c_str());
    if (folder == nullptr) continue;
    while (dirent* fd = readdir(folder)) {
      char target[4096];
      ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) held = true;
    }
    closedir(folder);
  }
  closedir(proc);
  return held;
}

// git's lock files in the repository's folder (git), those of refs included.
void GitLockFiles(const std::string& folder, std::vector<std::string>& locks) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* item = readdir(dir)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && (name == "refs" || folder.find("/refs") != std::string::npos)) {
      GitLockFiles(path, locks);
    } else if (S_ISREG(st.st_mode) && name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0) {
      locks.push_back(path);
    }
  }
  closedir(dir);
}

// The paths of the study a session writes, relative to the study folder:
// its results and stimuli folders and the run logs. The folders of a study
// file that did not load (or that point out of the study) are the usual ones.
std::vector<std::string> SessionAreas(const Study& study) {
  auto relative = [&](const std::string& path, const char* usual) {
    const std::string prefix = study.folder + "/";
    if (path.compare(0, prefix.size(), prefix) == 0 && path.size() > prefix.size()) return path.substr(prefix.size());
    return std::string(usual);
  };
  return {relative(study.resultsFolder, "results"), relative(study.stimuliFolder, "stimuli"), "runlog.csv",
          "runlogs", "kept"};
}

// This station's own part of the study, relative to its folder: its run log
// and its folders of results, stimuli, voided sessions and kept copies of
// the inputs. No other station writes there.
std::vector<std::string> OwnAreas(const Study& study) {
  const std::vector<std::string> areas = SessionAreas(study);
  const std::string self = StationName(study.folder);
  return {areas[0] + "/" + self + "/", areas[1] + "/" + self + "/", "void/" + self + "/", "runlogs/" + self + ".csv",
          "kept/" + self + "/"};
}

// Whether path is area's file, or (area a folder, with its slash) the
// folder itself or a path in it.
bool InArea(const std::string& path, const std::string& area) {
  if (area.back() != '/') return path == area;
  return path.compare(0, area.size(), area) == 0 || path == area.substr(0, area.size() - 1);
}

// What the commits of range (HEAD...REMOTE: theirs since the common base)
// change in this station's own files, each as "PATH (added|changed|removed)".
// One change is another station's to make: the move of a session's files
// of ours into void/ (its void of our run), seen as a rename of the same
// bytes out of our results folder into void/.
std::vector<std::string> ChangesToOwnFiles(const Study& study, const std::string& range) {
  std::vector<std::string> found;
  GitRun diff = Git(study.folder, {"diff", "-z", "--name-status", "-M100%", "--no-ext-diff", range, "--"});
  if (!diff.ok) return found;
  const std::vector<std::string> areas = OwnAreas(study);
  auto own = [&](const std::string& path) {
    for (const std::string& area : areas) {
      if (InArea(path, area)) return true;
    }
    return false;
  };
  std::vector<std::string> fields;
  const std::string& out = diff.output;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\0', at);
    if (end == std::string::npos) end = out.size();
    fields.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  for (size_t k = 0; k + 1 < fields.size();) {
    const std::string status = fields[k];
    const bool twoPaths = !status.empty() && (status[0] == 'R' || status[0] == 'C');
    const std::string from = fields[k + 1], to = twoPaths && k + 2 < fields.size() ? fields[k + 2] : from;
    k += twoPaths ? 3 : 2;
    if (status == "R100" && own(from) && InArea(from, areas[0]) && to.compare(0, 5, "void/") == 0 && !own(to)) {
      continue;  // another station's void of a session of ours
    }
    const char* how = status[0] == 'A' ? "added" : status[0] == 'D' ? "removed" : "changed";
    if (own(from)) found.push_back(from + (twoPaths ? std::string(" (moved to ") + to + ")" : " (" + std::string(how) + ")"));
    if (twoPaths && own(to) && to != from) found.push_back(to + " (added)");
  }
  return found;
}

// Commits the files of paths (relative to the study folder; a folder stands
// for the files in it) that are new or changed, as one commit: exactly
// those, never what else the lab has staged, and never a file's removal.
// False with the reason when git fails; committed says whether there was
// anything to commit.
// The files of paths (as CommitFiles takes them) that are new or changed
// since the last commit: plain files only, never a removal.
bool ChangedFiles(const std::string& folder, const std::vector<std::string>& paths, std::vector<std::string>& files,
                  std::string& reason) {
  files.clear();
  std::vector<std::string> status = {"status", "--porcelain", "-z", "--untracked-files=all", "--no-renames", "--"};
  status.insert(status.end(), paths.begin(), paths.end());
  GitRun changed = Git(folder, status);
  if (!changed.ok) {
    reason = changed.Reason();
    return false;
  }
  const std::string& out = changed.output;
  for (size_t at = 0; at + 3 < out.size();) {
    size_t end = out.find('\0', at);
    if (end == std::string::npos) end = out.size();
    const std::string entry = out.substr(at, end - at);
    at = end + 1;
    if (entry.size() < 4 || entry[0] == 'D' || entry[1] == 'D') continue;
    const std::string file = entry.substr(3);
    struct stat st {};
    if (lstat((folder + "/" + file).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(file);
  }
  return true;
}

bool CommitFiles(const std::string& folder, const std::vector<std::string>& paths, const std::string& message,
                 bool& committed, std::string& reason) {
  committed = false;
  std::vector<std::string> files;
  if (!ChangedFiles(folder, paths, files, reason)) return false;
  if (files.empty()) return true;
  std::vector<std::string> add = {"add", "--"};
  add.insert(add.end(), files.begin(), files.end());
  GitRun added = Git(folder, add);
  std::vector<std::string> commit = {"commit", "-q", "-m", message, "--"};
  commit.insert(commit.end(), files.begin(), files.end());
  GitRun done = added.ok ? Git(folder, commit) : added;
  if (!done.ok) {
    reason = done.Reason();
    return false;
  }
  committed = true;
  return true;
}

// Whether file (relative to the study folder) is one a session running now
// on this station writes: its results file and what wordrt and the session
// put beside it (manifest copy, timing logs, named after the subject), its
// stimulus file with its manifest and the lists' summary. unknown is set
// when a running session's marker does not name its files yet.
bool RunningSessionFile(const std::vector<RunLogEntry>& running, const std::string& file, bool& unknown) {
  for (const RunLogEntry& e : running) {
    if (e.resultsFile.empty() || e.stimulusFile.empty()) {
      unknown = true;
      continue;
    }
    const std::string name = BaseName(file), folder = FolderOf(file);
    if (file == e.resultsFile || file == e.stimulusFile) return true;
    const std::string stem = WithoutExtension(BaseName(e.stimulusFile));  // NAME-sSS
    if ((folder == FolderOf(e.resultsFile) || folder == FolderOf(e.stimulusFile)) &&
        name.compare(0, stem.size(), stem) == 0) {
      return true;
    }
    // A timing log named in wordrt's command line (-timing NAME).
    const std::string& line = e.wordrtCommand;
    for (size_t at = line.find(" -timing "); at != std::string::npos; at = line.find(" -timing ", at + 1)) {
      std::string given = line.substr(at + 9, line.find(' ', at + 9) - at - 9);
      if (given.size() > 1 && given.front() == '\'' && given.back() == '\'') given = given.substr(1, given.size() - 2);
      if (!given.empty() && given == name && folder == FolderOf(e.resultsFile)) return true;
    }
  }
  return false;
}

// The station's own limit for a step that talks to the shared store
// (wordrt-kit.timeout, in seconds), else usual.
double NetworkSeconds(const std::string& folder, double usual) {
  GitRun set = PlainGit({"-C", folder, "config", "--local", "--get", "wordrt-kit.timeout"});
  if (!set.ok) return usual;
  char* end = nullptr;
  const std::string text = set.Line();
  double seconds = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && seconds > 0 ? seconds : usual;
}

}  // namespace

bool GitFound() { return ResolveOnPath("git").find('/') != std::string::npos; }

bool IsStudyRepository(const std::string& folder) { return Exists(folder + "/.git"); }

std::string StationStateFolder(const std::string& folder) {
  struct stat st {};
  const std::string dotGit = folder + "/.git";
  if (lstat(dotGit.c_str(), &st) != 0) return folder + "/.wordrt-kit";
  if (S_ISDIR(st.st_mode)) return dotGit + "/wordrt-kit";
  // A linked work tree (.git is a file naming its git folder): git says
  // where that is; asked once for the run of the kit.
  static std::map<std::string, std::string> known;
  auto found = known.find(folder);
  if (found != known.end()) return found->second;
  GitRun dir = PlainGit({"-C", folder, "rev-parse", "--absolute-git-dir"});
  std::string state = dir.ok && !dir.Line().empty() && dir.Line()[0] == '/' ? dir.Line() + "/wordrt-kit"
                                                                            : folder + "/.wordrt-kit";
  known[folder] = state;
  return state;
}

bool EnsureStationStateFolder(const std::string& folder, std::string& moved, std::string& error, bool* made) {
  moved.clear();
  const std::string state = StationStateFolder(folder);
  const std::string earlier = folder + "/.wordrt-kit";
  std::string reason;
  struct stat st {};
  if (state != earlier && lstat(state.c_str(), &st) != 0 && lstat(earlier.c_str(), &st) == 0 &&
      S_ISDIR(st.st_mode)) {
    // Moved only when nothing of it came from the shared store.
    GitRun tracked = Git(folder, {"ls-files", "-z", "--", ".wordrt-kit"});
    if (tracked.ok && tracked.output.empty() && rename(earlier.c_str(), state.c_str()) == 0) {
      moved = "this station's state (locks, markers, copies of the inputs) moved from " + earlier + " into " +
              state + ", where no merge of other stations' files reaches it";
    }
  }
  if (EnsureFolder(state, reason, made)) return true;
  error = "cannot create " + state + ": " + reason;
  return false;
}

std::string StudyGitAttributes() {
  return "# Every file of the study is kept byte for byte as it was written: stimulus\n"
         "# and results files with their CR LF and code page 437, CSV tables, timing\n"
         "# logs. No line-end conversion, whatever a station's core.autocrlf says.\n"
         "* -text\n"
         "# The run log only grows: a merge keeps the lines both sides appended.\n"
         "/runlog.csv merge=union\n";
}

std::string StudyGitIgnore() {
  return "# The station's own state: the run log's lock and the running sessions.\n"
         "/.wordrt-kit/\n"
         "# What each station makes for itself from the results it has: the study\n"
         "# table, summaries and reports (git add -f one that the lab wants shared).\n"
         "/analysis/\n";
}

bool MakeStudyRepository(const std::string& folder, const std::vector<std::string>& files, const std::string& message,
                         std::string& error) {
  for (const auto& [name, text] : {std::pair<const char*, std::string>{".gitattributes", StudyGitAttributes()},
                                    {".gitignore", StudyGitIgnore()}}) {
    if (!WriteNewFile(folder + "/" + name, text, error)) {
      error = "cannot write " + folder + "/" + name + ": " + error;
      return false;
    }
  }
  std::vector<std::string> add = {"add", "--", ".gitattributes", ".gitignore"};
  add.insert(add.end(), files.begin(), files.end());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"init", "-q"}, add, std::vector<std::string>{"commit", "-q", "-m", message}}) {
    GitRun run = Git(folder, args);
    if (!run.ok) {
      error = "git " + args[0] + ": " + run.Reason();
      return false;
    }
    if (args[0] == "init" && !PinStudyAttributes(folder, error)) return false;
  }
  return true;
}

namespace {

bool StationCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// name in the form of a station's name: other characters as '-', none of
// '.' and '-' in front, at most 40 characters.
std::string SafeStationName(const std::string& name) {
  std::string safe;
  for (char c : name) safe += StationCharacter(c) ? c : '-';
  safe.erase(0, safe.find_first_not_of(".-"));
  if (safe.size() > 40) safe.resize(40);
  return safe.empty() ? "station" : safe;
}

}  // namespace

std::string StationName(const std::string& folder) {
  // Asked often (every path of a session names it), and the same for the
  // whole run of the kit.
  static std::map<std::string, std::string> known;
  auto found = known.find(folder);
  if (found != known.end()) return found->second;
  GitRun name = PlainGit({"-C", folder, "config", "--local", "--get", "wordrt-kit.station"});
  std::string text = name.ok ? name.Line() : "";
  std::string station = SafeStationName(text.empty() ? HostName() : text);
  known[folder] = station;
  return station;
}

bool ValidStationName(const std::string& name, std::string& reason) {
  if (name.empty() || name.size() > 40) {
    reason = "a station's name has 1 to 40 characters";
    return false;
  }
  for (char c : name) {
    if (!StationCharacter(c)) {
      reason = "a station's name holds only letters, digits, '.', '_' and '-' (it names the station's files)";
      return false;
    }
  }
  if (name[0] == '.' || name[0] == '-') {
    reason = "a station's name begins with a letter, a digit or '_'";
    return false;
  }
  return true;
}

bool CloneForStation(const std::string& url, const std::string& folder, const std::string& name,
                     const std::string& wordrt, std::string& error) {
  if (Exists(folder)) {
    error = folder + " exists already; name a new folder for the station";
    return false;
  }
  // The files are checked out only once this station's own attributes are
  // in place, so that a shared .gitattributes cannot convert them.
  GitRun clone = PlainGit({"clone", "-q", "--no-checkout", "--", url, folder}, kCloneSeconds);
  if (!clone.ok) {
    error = "cannot clone " + url + ": " + clone.Reason();
    return false;
  }
  GitRun set = PlainGit({"-C", folder, "config", "--local", "wordrt-kit.station", name});
  if (!set.ok) {
    error = "cannot keep the station's name in " + folder + ": " + set.Reason();
    return false;
  }
  if (!KeepStationWordrt(folder, wordrt, error) || !PinStudyAttributes(folder, error)) return false;
  if (Git(folder, {"rev-parse", "-q", "--verify", "HEAD"}).ok) {
    GitRun checkout = Git(folder, {"reset", "-q", "--hard", "HEAD"});
    if (!checkout.ok) {
      error = "cannot check out the study in " + folder + ": " + checkout.Reason();
      return false;
    }
  }
  return true;
}

std::string StudyPinnedAttributes() {
  return "# This station's own rules, over whatever a shared .gitattributes says:\n"
         "# every file kept byte for byte, no program run on a file's way in or out.\n"
         "* -text -filter -ident -working-tree-encoding !eol !merge\n"
         "/runlog.csv merge=union\n"
         "/runlogs/*.csv merge=union\n";
}

bool PinStudyAttributes(const std::string& folder, std::string& error) {
  const std::string git = folder + "/.git";
  std::string failure;
  if (!IsFolder(git, &failure)) {
    if (failure.empty()) return true;  // a linked work tree: its own repository's rules
    error = "cannot look at " + git + ": " + failure;
    return false;
  }
  const std::string path = git + "/info/attributes";
  std::string now, reason;
  if (ReadWholeFile(path, now, reason) && now == StudyPinnedAttributes()) return true;
  if (mkdir((git + "/info").c_str(), 0777) != 0 && errno != EEXIST) {
    error = "cannot make " + git + "/info: " + std::strerror(errno);
    return false;
  }
  if (!ReplaceFile(path, StudyPinnedAttributes(), reason)) {
    error = "cannot write " + path + ": " + reason;
    return false;
  }
  return true;
}

std::string StationWordrt(const std::string& folder) {
  GitRun set = PlainGit({"-C", folder, "config", "--local", "--get", "wordrt-kit.wordrt"});
  return set.ok ? set.Line() : "";
}

bool KeepStationWordrt(const std::string& folder, const std::string& wordrt, std::string& error) {
  if (wordrt.empty()) return true;
  GitRun set = PlainGit({"-C", folder, "config", "--local", "wordrt-kit.wordrt", wordrt});
  if (!set.ok) error = "cannot keep the station's wordrt in " + folder + ": " + set.Reason();
  return set.ok;
}

std::vector<std::string> RemoveStaleGitLocks(const std::string& folder) {
  std::vector<std::string> locks, removed;
  const std::string git = folder + "/.git";
  if (!IsFolder(git)) return removed;
  GitLockFiles(git, locks);
  const time_t now = time(nullptr);
  for (const std::string& lock : locks) {
    struct stat st {};
    // git holds a lock for a moment; one that nothing has open and that has
    // stayed for seconds was left by a git that was killed.
    if (stat(lock.c_str(), &st) != 0 || now - st.st_mtime < 2 || HeldOpen(lock)) continue;
    if (unlink(lock.c_str()) == 0) removed.push_back(lock.substr(folder.size() + 1));
  }
  return removed;
}

FileChange LastChangeOf(const std::string& folder, const std::string& path) {
  FileChange change;
  if (!IsStudyRepository(folder)) return change;
  GitRun differs = Git(folder, {"diff", "--quiet", "HEAD", "--", path});
  change.uncommitted = !differs.ok;
  GitRun last = Git(folder, {"log", "-1", "--format=%an%x09%H%x09%ad", "--date=iso-strict", "--", path});
  const std::string line = last.ok ? last.Line() : "";
  size_t one = line.find('\t'), two = one == std::string::npos ? one : line.find('\t', one + 1);
  if (two != std::string::npos) {
    change.known = true;
    change.station = line.substr(0, one);
    const std::string full = line.substr(one + 1, two - one - 1);
    change.commit = full.substr(0, 7);
    change.time = line.substr(two + 1);
    // Made here: this repository's own record of HEAD (its reflog, which
    // no push carries) has it as a commit of its own, not as one merged in.
    GitRun made = Git(folder, {"log", "-g", "--format=%H%x09%gs", "HEAD", "--"});
    size_t from = 0;
    for (size_t at; made.ok && (at = made.output.find('\n', from)) != std::string::npos; from = at + 1) {
      const std::string entry = made.output.substr(from, at - from);
      if (entry.compare(0, full.size() + 1, full + "\t") == 0 && entry.compare(full.size() + 1, 6, "commit") == 0) {
        change.madeHere = true;
      }
    }
  }
  return change;
}

namespace {

// A session's or a void's files as one commit, then a try to push it; what
// became of them said as the command's own lines.
bool StoreFiles(const Study& study, const std::vector<std::string>& files, const std::string& message,
                const char* command, const char* what) {
  if (!IsStudyRepository(study.folder)) return true;
  if (!GitFound()) {
    std::fprintf(stderr, "wordrt-kit %s: %s are not committed: %s\n", command, what, kGitMissing);
    return false;
  }
  std::string commit;
  {
    // One commit at a time, and none while another session appends its line.
    HeldLock lock;
    std::string error;
    if (!LockStudy(study, lock, error) || !CommitStudyFiles(study, files, message, commit, error)) {
      std::fprintf(stderr, "wordrt-kit %s: %s are not committed: %s; `wordrt-kit sync %s` commits and sends them\n",
                   command, what, ShownName(error).c_str(), ShownName(ShellLine({study.folder})).c_str());
      return false;
    }
    // What earlier sessions left (killed before their commit) goes in too,
    // with a store or without: nothing of a session stays out of git.
    std::string left;
    if (!CommitLeftSessionFiles(study, left)) std::fprintf(stderr, "wordrt-kit %s: %s\n", command, left.c_str());
    if (commit.empty()) return true;  // nothing new
  }
  if (!HasOrigin(study.folder)) {
    std::printf("Kept      in the study's repository (commit %s; it has no shared store to send it to)\n",
                ShownName(commit).c_str());
    return true;
  }
  // No password prompt, and a short limit on the wait: a station's session
  // ends, it never waits long on the network.
  std::string why;
  if (SendToStore(study, why) == StoreResult::kDone) {
    std::printf("Sent      to the shared store (commit %s)\n", ShownName(commit).c_str());
  } else {
    std::printf("Waiting   %s wait on this station (commit %s): %s; `wordrt-kit sync %s` sends them\n",
                std::strcmp(what, "the session's files") == 0 ? "the session's data" : what, ShownName(commit).c_str(),
                ShownName(why).c_str(), ShownName(ShellLine({study.folder})).c_str());
  }
  return true;
}

}  // namespace

bool StoreSessionFiles(const Study& study, const std::vector<std::string>& files, const std::string& message) {
  return StoreFiles(study, files, message, "session", "the session's files");
}

bool StoreVoidFiles(const Study& study, const std::vector<std::string>& files, const std::string& message) {
  return StoreFiles(study, files, message, "void", "the void's files");
}

bool StoreAcceptedChange(const Study& study, const std::vector<std::string>& files, const std::string& message,
                         const char* command) {
  return StoreFiles(study, files, message, command, "the accepted change's files");
}

namespace {

// Whether the inputs that count are those of an accepted change (not of the
// first session).
bool AcceptedLast(const std::vector<RunLogEntry>& log) {
  for (auto e = log.rbegin(); e != log.rend(); ++e) {
    if (e->event == kEventAcceptChange && !e->studySha256.empty()) return true;
  }
  return false;
}

}  // namespace

bool CommitLeftSessionFiles(const Study& study, std::string& error) {
  if (!IsStudyRepository(study.folder) || !GitFound()) return true;
  std::vector<std::string> areas, changed, left;
  for (const std::string& area : SessionAreas(study)) {
    if (Exists(study.folder + "/" + area)) areas.push_back(area);
  }
  if (areas.empty()) return true;
  // An accepted change whose inputs were not committed with its line (its
  // commit failed, or an earlier kit left them): they go in now, or other
  // stations would be refused at the line they receive.
  std::vector<RunLogEntry> log;
  std::string unread;
  StudyFingerprint accepted;
  if (!study.file.empty() && ReadStudyRunLog(study, log, unread) && BaselineFingerprint(log, accepted) &&
      AcceptedLast(log) && accepted == Fingerprint(study)) {
    for (const std::string& input : {InStudyFolder(study, AbsolutePath(study.file)), InStudyFolder(study, study.items)}) {
      if (!input.empty() && input[0] != '/') areas.push_back(input);
    }
  }
  if (!ChangedFiles(study.folder, areas, changed, error)) {
    error = "cannot tell which files sessions left: " + error;
    return false;
  }
  // A session running here has not ended: its files are its own end's to
  // commit, never one that says it ended.
  const std::vector<RunLogEntry> running = RunningSessions(study);
  bool unknown = false;
  int held = 0;
  for (const std::string& file : changed) {
    // The copies of the inputs a running session keeps go with its files.
    const bool copy = file.compare(0, 5, "kept/") == 0 && !running.empty();
    if (copy || RunningSessionFile(running, file, unknown)) {
      ++held;
    } else {
      left.push_back(file);
    }
  }
  if (unknown) {
    std::printf("Running   a session is starting on this station; the files sessions left are committed later\n");
    return true;
  }
  if (held > 0) {
    std::printf("Running   %s on this station: %s committed at %s end\n",
                running.size() == 1 ? ("subject " + ShownName(running[0].subject) + "'s session").c_str()
                                    : (std::to_string(running.size()) + " sessions").c_str(),
                running.size() == 1 ? "its files are" : "their files are", running.size() == 1 ? "its" : "their");
  }
  bool committed = false;
  if (!left.empty() &&
      !CommitFiles(study.folder, left, "Files of sessions that ended before their commit", committed, error)) {
    error = "cannot commit the files sessions left: " + error;
    return false;
  }
  if (committed) std::printf("Committed the files of sessions that ended before their commit\n");
  return true;
}

bool SyncStudy(const Study& study, std::string& error) {
  const std::string& folder = study.folder;
  if (!GitFound()) {
    error = kGitMissing;
    return false;
  }
  if (!IsStudyRepository(folder)) {
    error = folder + " is not a git repository (it was made without git); it has nothing to sync";
    return false;
  }
  const std::string branch = Branch(folder);
  if (branch.empty()) {
    error = folder + " is not on a branch; check out the study's branch first";
    return false;
  }
  const std::string remote = "refs/remotes/origin/" + branch;
  HeldLock lock;
  if (!LockStudy(study, lock, error) || !PinStudyAttributes(folder, error)) return false;
  for (const std::string& stale : RemoveStaleGitLocks(folder)) {
    std::printf("Removed   %s, left by a git that was killed\n", ShownName(stale).c_str());
  }
  // What sessions ended without committing (killed, or their commit failed):
  // their lines logged from their markers, then their files committed.
  if (!study.resultsFolder.empty()) {
    std::vector<std::string> problems;
    for (const RunLogEntry& e : RecoverEndedSessions(study, nullptr, problems)) {
      std::printf("Logged    %s\n", ShownName(DescribeRecovered(e)).c_str());
    }
    for (const std::string& problem : problems) std::fprintf(stderr, "wordrt-kit sync: %s\n", ShownName(problem).c_str());
  }
  if (!CommitLeftSessionFiles(study, error)) return false;
  if (!HasOrigin(folder)) {
    std::printf("Kept      in the study's repository: it has no shared store (no remote 'origin') to sync with\n");
    return true;
  }
  const double seconds = NetworkSeconds(folder, kSyncStepSeconds);
  int received = 0, sent = 0;
  std::string refused, unsafe;
  for (int round = 0; round < 5; ++round) {
    int incoming = 0;
    StoreResult got = ReceiveFromStore(study, incoming, error, seconds);
    if (got == StoreResult::kUnsafe) {
      unsafe = error;  // said at the end; sending writes nothing in the folder
      error.clear();
    } else if (got != StoreResult::kDone) {
      if (got == StoreResult::kUnreachable) error += "; what this station has waits here";
      break;
    }
    received += incoming;
    const bool known = Git(folder, {"rev-parse", "-q", "--verify", remote}).ok;
    const int outgoing = known ? CountCommits(folder, remote + "..HEAD") : CountCommits(folder, "HEAD");
    if (outgoing <= 0) {
      refused.clear();
      break;
    }
    GitRun push = Git(folder, {"push", "-q", "origin", branch}, seconds);
    if (push.ok) {
      sent = outgoing;
      refused.clear();
      break;
    }
    if (push.timedOut) {
      error = "cannot reach the shared store: " + push.Reason() + "; what this station has waits here";
      break;
    }
    refused = push.Reason();  // most often: another station sent first
  }
  if (received > 0) std::printf("Received  %s from other stations\n", ShownName(Plural(received, "commit")).c_str());
  if (sent > 0) std::printf("Sent      %s to the shared store\n", ShownName(Plural(sent, "commit")).c_str());
  if (!error.empty()) return false;
  if (!unsafe.empty()) {
    error = unsafe;
    return false;
  }
  if (!refused.empty()) {
    error = "the shared store did not take this station's commits: " + refused + "; run sync again";
    return false;
  }
  if (received == 0 && sent == 0) std::printf("Up to date with the shared store\n");
  return true;
}

bool UnsentCommits(const Study& study, std::vector<std::string>& commits, std::string& why) {
  commits.clear();
  const std::string& folder = study.folder;
  if (!GitFound()) {
    why = kGitMissing;
    return false;
  }
  if (!HasOrigin(folder)) {
    why = "the study has no shared store (no remote 'origin'): its commits stay here";
    return false;
  }
  const std::string branch = Branch(folder);
  if (branch.empty()) {
    why = "not on a branch: what waits cannot be told";
    return false;
  }
  const std::string remote = "refs/remotes/origin/" + branch;
  const bool known = Git(folder, {"rev-parse", "-q", "--verify", remote}).ok;
  GitRun log = Git(folder, {"log", "--reverse", "--format=%h %s", known ? remote + "..HEAD" : "HEAD"});
  if (!log.ok) {
    why = "cannot read the study's history: " + log.Reason();
    return false;
  }
  size_t from = 0;
  for (size_t at; (at = log.output.find('\n', from)) != std::string::npos; from = at + 1) {
    if (at > from) commits.push_back(log.output.substr(from, at - from));
  }
  return true;
}

bool UncommittedSessionFiles(const Study& study, std::vector<std::string>& files, std::string& why) {
  files.clear();
  if (!GitFound()) {
    why = kGitMissing;
    return false;
  }
  std::vector<std::string> areas;
  for (const std::string& area : SessionAreas(study)) {
    if (Exists(study.folder + "/" + area)) areas.push_back(area);
  }
  if (areas.empty()) return true;
  if (!ChangedFiles(study.folder, areas, files, why)) {
    why = "cannot tell which files are committed: " + why;
    return false;
  }
  return true;
}

namespace {

// Whether a path holds a part git refuses to check out: .git in any case,
// as git compares it on a file system that ignores case.
bool GitNeverChecksOut(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    for (char& c : part) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    while (!part.empty() && (part.back() == ' ' || part.back() == '.')) part.pop_back();
    if (part == ".git") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string UnmergeableCommit(const Study& study) {
  const std::string branch = Branch(study.folder);
  if (branch.empty() || !GitFound() || !HasOrigin(study.folder)) return "";
  const std::string remote = "refs/remotes/origin/" + branch;
  GitRun commits = Git(study.folder, {"rev-list", "--reverse", "--max-count=500", "HEAD.." + remote});
  if (!commits.ok) return "";
  size_t from = 0;
  for (size_t at; (at = commits.output.find('\n', from)) != std::string::npos; from = at + 1) {
    const std::string commit = commits.output.substr(from, at - from);
    GitRun files = Git(study.folder, {"diff-tree", "-r", "-z", "--root", "--no-commit-id", "--name-only", commit});
    const std::string& out = files.output;
    for (size_t p = 0, end; files.ok && (end = out.find('\0', p)) != std::string::npos; p = end + 1) {
      const std::string path = out.substr(p, end - p);
      if (!GitNeverChecksOut(path)) continue;
      const std::string shortId = commit.substr(0, 7);
      return "commit " + shortId + " in the shared store holds the path '" + path +
             "', which git never checks out, so no station can merge it or anything sent after it: on the "
             "shared store, set the branch back to the commit before it (git -C STORE update-ref refs/heads/" +
             branch + " " + shortId + "^), since no station has it merged; then sync";
    }
  }
  return "";
}

std::string LastStoredCommit(const Study& study, const std::string& station) {
  const std::string branch = Branch(study.folder);
  if (branch.empty() || !GitFound()) return "";
  // The station is its commits' author; the name holds no pattern characters
  // but '.', which is taken as itself here.
  std::string pattern = "^";
  for (char c : station) pattern += c == '.' ? std::string("\\.") : std::string(1, c);
  GitRun log = Git(study.folder, {"log", "-1", "--format=%cd", "--date=format:%Y-%m-%dT%H:%M:%S%z",
                                  "--author=" + pattern + " <", "refs/remotes/origin/" + branch, "--"});
  return log.ok ? log.Line() : "";
}

namespace {

// The merge of remote with this station's own files (foreign: what it would
// change in them) kept as they are in HEAD; a line says which were refused.
StoreResult MergeKeepingOwnFiles(const Study& study, const std::string& remote, const std::vector<std::string>& foreign,
                                 int incoming, int& received, std::string& error) {
  const std::string& folder = study.folder;
  GitRun merge = Git(folder, {"merge", "-q", "--no-ff", "--no-commit", remote});
  // Only a merge under way is mended (one git refused, for changes here
  // that it would overwrite, touched nothing).
  bool ok = Git(folder, {"rev-parse", "-q", "--verify", "MERGE_HEAD"}).ok;
  // Each path of ours the merge changed goes back to HEAD's (git merged it
  // only when this station had no change of its own there), or, when they
  // added it, goes.
  for (const std::string& entry : foreign) {
    if (!ok) break;
    const std::string path = entry.substr(0, entry.find(" ("));
    if (Git(folder, {"cat-file", "-e", "HEAD:" + path}).ok) {
      ok = Git(folder, {"checkout", "HEAD", "--", path}).ok;
    } else {
      ok = Git(folder, {"rm", "-q", "-f", "--ignore-unmatch", "--", path}).ok;
    }
  }
  const bool unresolved = !Git(folder, {"diff", "--name-only", "--diff-filter=U"}).Line().empty();
  const std::string subject = "Merge of what other stations sent, this station's own files kept as they are";
  if (ok && !unresolved) ok = Git(folder, {"commit", "-q", "--no-verify", "-m", subject}).ok;
  if (!ok || unresolved) {
    Git(folder, {"merge", "--abort"});
    error = "cannot merge what other stations sent" + std::string(merge.ok ? "" : ": " + merge.Reason()) +
            "; it changes this station's own files (" + foreign.front() + (foreign.size() > 1 ? " ..." : "") +
            "); nothing was merged";
    return StoreResult::kFailed;
  }
  std::string list;
  for (const std::string& entry : foreign) list += (list.empty() ? "" : ", ") + entry;
  std::printf("%s\n", ShownName("Refused   changes other stations sent to this station's own files, kept as this "
                                 "station wrote them: " + list).c_str());
  received = incoming;
  return StoreResult::kDone;
}

}  // namespace

bool HasSharedStore(const Study& study) {
  return IsStudyRepository(study.folder) && GitFound() && HasOrigin(study.folder);
}

StoreResult ReceiveFromStore(const Study& study, int& received, std::string& error, double seconds) {
  const std::string& folder = study.folder;
  received = 0;
  if (!IsStudyRepository(folder)) return StoreResult::kNoStore;
  if (!GitFound()) {
    error = kGitMissing;
    return StoreResult::kFailed;
  }
  if (!HasOrigin(folder)) return StoreResult::kNoStore;
  setenv("GIT_TERMINAL_PROMPT", "0", 1);
  GitRun fetch = Git(folder, {"fetch", "-q", "origin"}, seconds > 0 ? seconds : NetworkSeconds(folder, kSessionPushSeconds));
  if (!fetch.ok) {
    error = "cannot reach the shared store: " + fetch.Reason();
    return StoreResult::kUnreachable;
  }
  if (!PinStudyAttributes(folder, error)) return StoreResult::kFailed;
  const std::string remote = "refs/remotes/origin/" + Branch(folder);
  const bool known = Git(folder, {"rev-parse", "-q", "--verify", remote}).ok;
  const int incoming = known ? CountCommits(folder, "HEAD.." + remote) : 0;
  if (incoming <= 0) return StoreResult::kDone;
  // Another station's changes to this station's own files are not taken
  // in: the merge keeps them as this station has them, says so, and the
  // next push sends them back as they were.
  const std::vector<std::string> foreign = ChangesToOwnFiles(study, "HEAD..." + remote);
  if (!foreign.empty()) {
    if (StoreResult kept = MergeKeepingOwnFiles(study, remote, foreign, incoming, received, error);
        kept != StoreResult::kDone) {
      return kept;
    }
  } else if (GitRun merge = Git(folder, {"merge", "-q", "--no-edit", "--ff", remote}); !merge.ok) {
    std::string clashes = Git(folder, {"diff", "--name-only", "--diff-filter=U"}).Line();
    Git(folder, {"merge", "--abort"});
    for (char& c : clashes) c = c == '\n' ? ' ' : c;
    if (const std::string stuck = UnmergeableCommit(study); !stuck.empty()) {
      error = "cannot merge what other stations sent: " + stuck;
      return StoreResult::kFailed;
    }
    error = clashes.empty() ? "cannot merge what other stations sent: " + merge.Reason()
                            : "another station changed the same files as this one (" + clashes +
                                  "); nothing was merged";
    return StoreResult::kFailed;
  }
  received = incoming;
  // What came in may have put a link where this station writes (its run
  // log, its folders): nothing is written until it is gone.
  if (std::string unsafe; !WritesStayInside(study, StudyWritePaths(study), unsafe)) {
    error = unsafe;
    return StoreResult::kUnsafe;
  }
  return StoreResult::kDone;
}

bool CommitStudyFiles(const Study& study, const std::vector<std::string>& files, const std::string& message,
                      std::string& commit, std::string& error) {
  commit.clear();
  if (!IsStudyRepository(study.folder)) return true;
  if (!GitFound()) {
    error = kGitMissing;
    return false;
  }
  std::vector<std::string> paths;
  for (const std::string& file : files) {
    std::string path = file.empty() || file[0] != '/' ? file : InStudyFolder(study, file);
    if (path.empty() || path[0] == '/') continue;
    // A file moved away (a void) goes in as its removal.
    if (IsFile(study.folder + "/" + path) || Git(study.folder, {"ls-files", "--error-unmatch", "--", path}).ok) {
      paths.push_back(path);
    }
  }
  if (paths.empty()) return true;
  if (!PinStudyAttributes(study.folder, error)) return false;
  for (const std::string& stale : RemoveStaleGitLocks(study.folder)) {
    std::printf("Removed   %s, left by a git that was killed\n", ShownName(stale).c_str());
  }
  std::vector<std::string> add = {"add", "--"};
  add.insert(add.end(), paths.begin(), paths.end());
  GitRun added = Git(study.folder, add);
  std::vector<std::string> diff = {"diff", "--cached", "--quiet", "--"};
  diff.insert(diff.end(), paths.begin(), paths.end());
  if (added.ok && Git(study.folder, diff).ok) return true;  // nothing new
  std::vector<std::string> args = {"commit", "-q", "-m", message, "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  GitRun committed = added.ok ? Git(study.folder, args) : added;
  if (!committed.ok) {
    error = committed.Reason();
    return false;
  }
  commit = PlainGit({"-C", study.folder, "rev-parse", "--short", "HEAD"}).Line();
  return true;
}

StoreResult SendToStore(const Study& study, std::string& error, double seconds) {
  if (!IsStudyRepository(study.folder) || !HasOrigin(study.folder)) return StoreResult::kNoStore;
  setenv("GIT_TERMINAL_PROMPT", "0", 1);
  GitRun push = Git(study.folder, {"push", "-q", "--porcelain", "origin", Branch(study.folder)},
                    seconds > 0 ? seconds : NetworkSeconds(study.folder, kSessionPushSeconds));
  if (push.ok) return StoreResult::kDone;
  error = push.Reason();
  if (push.timedOut) return StoreResult::kUnreachable;
  // The store refused a push that is not a fast-forward, or lost the race
  // for the branch's ref while it took it in: another station sent first.
  // Anything else (no network, no such store) is unreachable.
  const std::string& out = push.output;
  for (const char* sign : {"[rejected]", "non-fast-forward", "fetch first", "failed to update ref", "cannot lock ref"}) {
    if (out.find(sign) != std::string::npos) {
      error = "another station sent first";
      return StoreResult::kRejected;
    }
  }
  return StoreResult::kUnreachable;
}
