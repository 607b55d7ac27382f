// git run as a child process in the study folder, its output collected so
// that a failure is told in one line of ours with git's own reason.
#include "kit/study/studystore.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/base/subprocess.h"
#include "kit/study/sessionlock.h"
#include "kit/study/studyhistory.h"

const char kGitMissing[] = "git is not installed (Debian: apt install git)";

namespace {

struct GitRun {
  bool ok = false;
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

std::string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "station";
  return host;
}

// git in folder, as the station: its name is the author and committer of
// every commit it makes, whatever the machine's own git identity is.
GitRun Git(const std::string& folder, const std::vector<std::string>& args) {
  const std::string station = StationName(folder);
  std::vector<std::string> argv = {"git", "-C", folder, "-c", "user.name=" + station, "-c",
                                   "user.email=wordrt-kit@" + HostName()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOutcome run = RunProcess(argv, "", true, true);
  GitRun result;
  result.ok = run.started && run.exitStatus == 0;
  result.output = run.started ? run.output : "cannot run git: " + run.error;
  return result;
}

// git outside any study (clone, the local setting read).
GitRun PlainGit(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOutcome run = RunProcess(argv, "", true, true);
  GitRun result;
  result.ok = run.started && run.exitStatus == 0;
  result.output = run.started ? run.output : "cannot run git: " + run.error;
  return result;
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

}  // namespace

bool GitFound() { return ResolveOnPath("git").find('/') != std::string::npos; }

bool IsStudyRepository(const std::string& folder) { return Exists(folder + "/.git"); }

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
         "/.wordrt-kit/\n";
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

bool CloneForStation(const std::string& url, const std::string& folder, const std::string& name, std::string& error) {
  if (Exists(folder)) {
    error = folder + " exists already; name a new folder for the station";
    return false;
  }
  GitRun clone = PlainGit({"clone", "-q", "--", url, folder});
  if (!clone.ok) {
    error = "cannot clone " + url + ": " + clone.Reason();
    return false;
  }
  GitRun set = PlainGit({"-C", folder, "config", "--local", "wordrt-kit.station", name});
  if (!set.ok) {
    error = "cannot keep the station's name in " + folder + ": " + set.Reason();
    return false;
  }
  return true;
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
      std::fprintf(stderr, "wordrt-kit %s: %s are not committed: %s\n", command, what, error.c_str());
      return false;
    }
    if (commit.empty()) return true;  // nothing new
  }
  if (!HasOrigin(study.folder)) {
    std::printf("Kept      in the study's repository (commit %s; it has no shared store to send it to)\n",
                commit.c_str());
    return true;
  }
  // No password prompt: a station's session ends, it never waits on git.
  std::string why;
  if (SendToStore(study, why) == StoreResult::kDone) {
    std::printf("Sent      to the shared store (commit %s)\n", commit.c_str());
  } else {
    std::printf("Waiting   %s wait on this station (commit %s): %s; `wordrt-kit sync %s` sends them\n",
                std::strcmp(command, "session") == 0 ? "the session's data" : what, commit.c_str(), why.c_str(),
                ShellLine({study.folder}).c_str());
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
  if (!HasOrigin(folder)) {
    error = folder + " has no shared store: its repository has no remote 'origin'";
    return false;
  }
  const std::string branch = Branch(folder);
  if (branch.empty()) {
    error = folder + " is not on a branch; check out the study's branch first";
    return false;
  }
  const std::string remote = "refs/remotes/origin/" + branch;
  HeldLock lock;
  if (!LockStudy(study, lock, error)) return false;
  int received = 0, sent = 0;
  std::string refused;
  for (int round = 0; round < 5; ++round) {
    int incoming = 0;
    if (StoreResult got = ReceiveFromStore(study, incoming, error); got != StoreResult::kDone) {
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
    GitRun push = Git(folder, {"push", "-q", "origin", branch});
    if (push.ok) {
      sent = outgoing;
      refused.clear();
      break;
    }
    refused = push.Reason();  // most often: another station sent first
  }
  if (received > 0) std::printf("Received  %s from other stations\n", Plural(received, "commit").c_str());
  if (sent > 0) std::printf("Sent      %s to the shared store\n", Plural(sent, "commit").c_str());
  if (!error.empty()) return false;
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

bool HasSharedStore(const Study& study) {
  return IsStudyRepository(study.folder) && GitFound() && HasOrigin(study.folder);
}

StoreResult ReceiveFromStore(const Study& study, int& received, std::string& error) {
  const std::string& folder = study.folder;
  received = 0;
  if (!IsStudyRepository(folder)) return StoreResult::kNoStore;
  if (!GitFound()) {
    error = kGitMissing;
    return StoreResult::kFailed;
  }
  if (!HasOrigin(folder)) return StoreResult::kNoStore;
  setenv("GIT_TERMINAL_PROMPT", "0", 1);
  GitRun fetch = Git(folder, {"fetch", "-q", "origin"});
  if (!fetch.ok) {
    error = "cannot reach the shared store: " + fetch.Reason();
    return StoreResult::kUnreachable;
  }
  const std::string remote = "refs/remotes/origin/" + Branch(folder);
  const bool known = Git(folder, {"rev-parse", "-q", "--verify", remote}).ok;
  const int incoming = known ? CountCommits(folder, "HEAD.." + remote) : 0;
  if (incoming <= 0) return StoreResult::kDone;
  GitRun merge = Git(folder, {"merge", "-q", "--no-edit", "--ff", remote});
  if (!merge.ok) {
    std::string clashes = Git(folder, {"diff", "--name-only", "--diff-filter=U"}).Line();
    Git(folder, {"merge", "--abort"});
    for (char& c : clashes) c = c == '\n' ? ' ' : c;
    error = clashes.empty() ? "cannot merge what other stations sent: " + merge.Reason()
                            : "another station changed the same files as this one (" + clashes +
                                  "); nothing was merged";
    return StoreResult::kFailed;
  }
  received = incoming;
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

StoreResult SendToStore(const Study& study, std::string& error) {
  if (!IsStudyRepository(study.folder) || !HasOrigin(study.folder)) return StoreResult::kNoStore;
  setenv("GIT_TERMINAL_PROMPT", "0", 1);
  GitRun push = Git(study.folder, {"push", "-q", "--porcelain", "origin", Branch(study.folder)});
  if (push.ok) return StoreResult::kDone;
  error = push.Reason();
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
