// The kit's file operations failing one at a time: the fault build of the
// kit (wordrt-kit-faults) runs a command once to trace every call it makes on
// a file or a folder, then once per call and errno that call can meet, with
// that call failing. Each run either ends as the clean run did (the failure
// did not matter: the same files, the same output) or exits non-zero with a
// line naming the file and the system's reason, and leaves no temporary file,
// no file cut short and no file that is neither the old one nor the whole new
// one; where it says "nothing written", every file is as it was.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "unit/scratchfolder.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;  // -1: it did not exit normally
  std::string out, err;
};

// Held while a fixture is copied and while a run is forked: a child forked
// while another thread writes a file would hold that file open for writing,
// and running it would then fail (ETXTBSY).
std::mutex forkLock;

// Runs the fault build with args in dir; fault is WORDRT_KIT_FAULT ("" none).
// Its output and errors go to files beside dir.
Ran RunFaulty(const std::vector<std::string>& args, const std::string& dir, const std::string& fault,
              const std::string& trace = "") {
  const std::string outName = dir + ".out", errName = dir + ".err";
  // Everything the child needs made before the fork: the sweep runs in threads.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "WORDRT_KIT_FAULT", 16) != 0) env.emplace_back(*e);
  }
  if (!fault.empty()) env.push_back("WORDRT_KIT_FAULT=" + fault);
  if (!trace.empty()) env.push_back("WORDRT_KIT_FAULT_TRACE=" + trace);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> copies = args;
  std::string program = WORDRT_KIT_FAULTS_BINARY;
  std::vector<char*> argv = {program.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::unique_lock<std::mutex> forking(forkLock);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open(errName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  forking.unlock();
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  Ran r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = ReadWholeFile(outName);
  r.err = ReadWholeFile(errName);
  return r;
}

// Every file under dir by its path in dir, with its bytes; a folder as "/".
using Tree = std::map<std::string, std::string>;
Tree TreeOf(const std::string& dir) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(entry.path(), dir).string();
    if (("/" + name + "/").find("/.git/") != std::string::npos) continue;  // git's own, different each run
    tree[name] = entry.is_directory() ? "/" : ReadWholeFile(entry.path().string());
  }
  return tree;
}

struct Call {
  long number = 0;
  std::string kind, path;
};

std::vector<Call> ReadTrace(const std::string& file) {
  std::vector<Call> calls;
  std::istringstream lines(ReadWholeFile(file));
  for (std::string line; std::getline(lines, line);) {
    Call c;
    std::istringstream words(line);
    words >> c.number >> c.kind;
    std::getline(words >> std::ws, c.path);
    calls.push_back(c);
  }
  return calls;
}

// The errnos a call of each kind meets on a real system. ENOENT where a
// call makes a name in a folder (the folder is gone); where it reads or
// looks, ENOENT says the name is not there, which is the command's input to
// judge, not a failure.
const std::map<std::string, std::vector<int>>& ErrnosOfKind() {
  static const std::map<std::string, std::vector<int>> kinds = {
      {"open", {EIO, EACCES}},
      {"create", {ENOSPC, EIO, EACCES, EROFS, EEXIST, ENOENT}},
      {"read", {EIO}},
      {"write", {ENOSPC, EIO}},
      {"seek", {EIO}},
      {"close", {EIO, ENOSPC}},
      {"sync", {EIO, ENOSPC}},
      {"rename", {ENOSPC, EIO, EACCES, EROFS}},
      {"unlink", {EIO, EACCES, EROFS, ENOENT}},
      {"mkdir", {ENOSPC, EIO, EACCES, EROFS, EEXIST, ENOENT}},
      {"rmdir", {EIO, EACCES}},
      {"stat", {EIO, EACCES}},
      {"list", {EIO, EACCES}},
      {"truncate", {EIO}},
  };
  return kinds;
}

const char* ErrnoName(int e) {
  switch (e) {
    case ENOSPC: return "ENOSPC";
    case EIO: return "EIO";
    case EACCES: return "EACCES";
    case EROFS: return "EROFS";
    case EEXIST: return "EEXIST";
    case ENOENT: return "ENOENT";
  }
  return "?";
}

// The name a message must give for a call on path: the final name of a
// temporary file, the file's own name otherwise (its last part: messages
// may give the path as the user gave it or as the study names it).
std::string NameToShow(const Call& c) {
  std::string path = c.path;
  if (c.kind == "rename") path = path.substr(path.rfind(' ') + 1);
  size_t tmp = path.find(".tmp-");
  if (tmp != std::string::npos) path = path.substr(0, tmp);
  // A folder of a made-up name: the folder it is made in.
  if (c.kind == "mkdir" && fs::path(path).filename().string().rfind("wordrt-session-", 0) == 0) {
    path = fs::path(path).parent_path().string();
  }
  return fs::path(path).filename().string();
}

struct Sweep {
  std::string name;
  std::function<void(const std::string& dir)> fixture;
  std::vector<std::string> args;
  bool sameContents = true;  // false: a clean run's files differ run to run (a random seed)
};

struct Figures {
  int calls = 0, runs = 0;
  std::vector<std::string> faults;
};

// Runs the sweep, four runs at a time; its faults, one line each.
Figures RunSweep(const Sweep& sweep) {
  Figures figures;
  const std::string root = MakeScratchFolder("kitfaults");
  const std::string model = root + "/model";
  fs::create_directory(model);
  sweep.fixture(model);
  auto fresh = [&](const std::string& work) {
    std::lock_guard<std::mutex> copying(forkLock);
    fs::remove_all(work);
    fs::copy(model, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  };
  const std::string first = root + "/clean";
  fresh(first);
  const Tree before = TreeOf(first);
  const std::string traceFile = root + "/trace";
  const Ran clean = RunFaulty(sweep.args, first, "", traceFile);
  if (clean.status != 0) {
    figures.faults.push_back("the clean run fails: " + clean.err + clean.out);
    return figures;
  }
  const Tree after = TreeOf(first);
  const std::vector<Call> calls = ReadTrace(traceFile);
  figures.calls = static_cast<int>(calls.size());
  auto sameTree = [&](const Tree& a, const Tree& b) {
    if (sweep.sameContents) return a == b;
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i->first != j->first) return false;
    }
    return true;
  };
  std::vector<std::pair<const Call*, int>> runs;
  for (const Call& call : calls) {
    for (int e : ErrnosOfKind().at(call.kind)) runs.emplace_back(&call, e);
  }
  figures.runs = static_cast<int>(runs.size());
  std::mutex lock;
  std::atomic<size_t> next{0};
  auto worker = [&](int w) {
    const std::string work = root + "/work" + std::to_string(w);
    for (size_t k = next++; k < runs.size(); k = next++) {
      const Call& call = *runs[k].first;
      const int e = runs[k].second;
      fresh(work);
      const Ran r = RunFaulty(sweep.args, work, std::to_string(call.number) + ":" + ErrnoName(e));
      const Tree now = TreeOf(work);
      std::vector<std::string> found;
      const std::string at = sweep.name + ": call " + std::to_string(call.number) + " " + call.kind + " " +
                             call.path + " failing with " + ErrnoName(e) + ": ";
      const std::string reason = std::strerror(e), shown = NameToShow(call);
      bool named = false;
      std::istringstream lines(r.err + r.out);
      for (std::string line; std::getline(lines, line);) {
        named = named || (line.find(reason) != std::string::npos && line.find(shown) != std::string::npos);
      }
      if (r.status == 0) {
        // A failure that costs only something on the side (a copy kept for
        // later) may be a warning: then it names the file and the reason.
        if ((!sameTree(now, after) || (sweep.sameContents && r.out != clean.out)) && !named) {
          found.push_back(at + "status 0, but not what the clean run made; said: " + r.err);
        }
      } else if (r.status < 0) {
        found.push_back(at + "did not exit normally: " + r.err);
      } else {
        if (!named) found.push_back(at + "no line names " + shown + " and \"" + reason + "\": " + r.err + r.out);
        const bool nothing = (r.err + r.out).find("nothing written") != std::string::npos ||
                             (r.err + r.out).find("nothing made") != std::string::npos;
        if (nothing && !sameTree(now, before)) found.push_back(at + "says nothing written, but files changed");
        for (const auto& [name, bytes] : now) {
          auto old = before.find(name);
          auto made = after.find(name);
          bool whole = (old != before.end() && old->second == bytes) ||
                       (made != after.end() && (made->second == bytes || !sweep.sameContents));
          if (name.find(".tmp-") != std::string::npos) whole = false;
          // A session whose log line could not be written keeps its marker
          // on purpose: the next status or session logs it from there.
          if (name.rfind("st/.wordrt-kit/running/", 0) == 0 && bytes.size() > 0 &&
              r.err.find("from its marker") != std::string::npos) {
            whole = true;
          }
          if (!whole) found.push_back(at + "left " + name + " (" + std::to_string(bytes.size()) + " bytes)");
        }
      }
      std::lock_guard<std::mutex> hold(lock);
      figures.faults.insert(figures.faults.end(), found.begin(), found.end());
    }
  };
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) workers.emplace_back(worker, w);
  for (std::thread& t : workers) t.join();
  std::sort(figures.faults.begin(), figures.faults.end());
  fs::remove_all(root);
  return figures;
}

std::string ResultsRecord(int trial, const char* rt, int correct, int answer, int condition, int tag) {
  return std::to_string(trial) + "\r\n" + rt + "\r\n" + std::to_string(correct) + "\r\n" + std::to_string(answer) +
         "\r\n" + std::to_string(condition) + "\r\n" + std::to_string(tag) + "\r\n \r\n";
}

void ItemsFixture(const std::string& dir) {
  std::string items = "stimulus,answer,condition,tag\n";
  for (int i = 0; i < 6; ++i) {
    items += "word" + std::to_string(i) + "," + std::to_string(i % 2) + "," + std::to_string(i % 3 + 1) + "," +
             std::to_string(100 + i) + "\n";
  }
  WriteWholeFile(dir + "/items.csv", items);
}

// Two subjects' results files with their manifests, and a timing log beside
// one of them.
void ResultsFixture(const std::string& dir) {
  for (const char* s : {"01", "02"}) {
    WriteWholeFile(dir + "/items-s" + std::string(s) + ".manifest.csv",
                   "trial,stimulus,answer,condition,tag\r\n1,house,1,1,5\r\n2,mouse,-1,2,6\r\n");
    WriteWholeFile(dir + "/lexdedat.s" + std::string(s),
                   ResultsRecord(1, " 523.5", 1, 1, 1, 5) + ResultsRecord(2, " 612.0", 0, -1, 2, 6));
  }
}

void SummaryFixture(const std::string& dir) {
  std::string table = "subject,condition,rt_ms,correct\n";
  for (int k = 0; k < 12; ++k) {
    table += std::string(k % 2 ? "a" : "b") + "," + std::to_string(k % 3 + 1) + "," + std::to_string(150 + 100 * k) +
             ".0," + (k % 5 ? "1" : "0") + "\n";
  }
  WriteWholeFile(dir + "/t.csv", table);
}

void Report(const Sweep& sweep, const Figures& f) {
  std::printf("[ sweep    ] %s: %d calls, %d runs with a failing call, %zu faults\n", sweep.name.c_str(), f.calls,
              f.runs, f.faults.size());
  std::string shown;
  for (size_t k = 0; k < f.faults.size() && k < 400; ++k) shown += f.faults[k] + "\n";
  EXPECT_TRUE(f.faults.empty()) << shown;
  EXPECT_GT(f.calls, 0);
}

TEST(KitFaultSweep, EveryFileCallOfListsFixInitFailingInTurn) {
  const Sweep sweeps[] = {
      {"lists", ItemsFixture, {"lists", "items.csv", "--subjects", "1-2", "--seed", "5"}},
      {"fix",
       [](const std::string& dir) { WriteWholeFile(dir + "/in.dat", "house\n1\n1\n5\nmouse\n-1\n2\n6\n"); },
       {"fix", "in.dat", "out.dat"}},
      {"init", [](const std::string&) {}, {"init", "st"}, false},
  };
  for (const Sweep& sweep : sweeps) Report(sweep, RunSweep(sweep));
}

TEST(KitFaultSweep, EveryFileCallOfResultsAndSummaryFailingInTurn) {
  const Sweep sweeps[] = {
      {"results", ResultsFixture, {"results", "lexdedat.s01", "lexdedat.s02", "-o", "table.csv"}},
      {"results to stdout", ResultsFixture, {"results", "lexdedat.s01", "lexdedat.s02"}},
      {"summary", SummaryFixture, {"summary", "t.csv", "-o", "out", "--trim", "abs:200:2000"}},
  };
  for (const Sweep& sweep : sweeps) Report(sweep, RunSweep(sweep));
}

// A study as `wordrt-kit init` makes it (without git: its commits are git's
// own file operations), subjects 01 to 04, and a wordrt that answers every
// trial of its -input right at once, so that the session's own file
// operations are what the sweep sees.
void StudyFixture(const std::string& dir) {
  const std::string study = dir + "/st";
  ASSERT_EQ(std::system(("cd '" + dir + "' && '" WORDRT_KIT_BINARY "' init st >/dev/null").c_str()), 0);
  fs::remove_all(study + "/.git");
  fs::remove(study + "/.gitattributes");
  fs::remove(study + "/.gitignore");
  std::string toml = ReadWholeFile(study + "/study.toml");
  for (auto [from, to] : {std::pair<std::string, std::string>{"wordrt = \"\"", "wordrt = \"./fakewordrt\""},
                          {"ids = [\"01-40\"]", "ids = [\"01-04\"]"},
                          {"subjects = 40", "subjects = 4"}}) {
    size_t at = toml.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    toml.replace(at, from.size(), to);
  }
  WriteWholeFile(study + "/study.toml", toml);
  WriteWholeFile(study + "/fakewordrt",
                 "#!/bin/sh\n"
                 "while [ $# -gt 0 ]; do\n"
                 "  case $1 in -name) n=$2 ;; -subject) s=$2 ;; -input) f=$2 ;; esac\n"
                 "  shift\n"
                 "done\n"
                 "awk 'BEGIN { RS = \"\\r\\n\" } { l[NR] = $0 }\n"
                 "     END { for (t = 1; 4 * t <= NR; t++) printf \"%d\\r\\n 500.0\\r\\n1\\r\\n%s\\r\\n%s\\r\\n%s\\r\\n \\r\\n\", "
                 "t, l[4*t-2], l[4*t-1], l[4*t] }' \"$f\" >\"${n}dat.s$s\"\n");
  fs::permissions(study + "/fakewordrt", fs::perms::owner_all);
}

// Whether, in calls, a sync of a file named so (or of its temporary) comes
// after its last write and before its rename into place or its close.
bool SyncedBeforeItCounts(const std::vector<Call>& calls, const std::string& name) {
  bool written = false, synced = false;
  for (const Call& c : calls) {
    const std::string shown = NameToShow(c);
    if (shown != name) continue;
    if (c.kind == "write") written = true, synced = false;
    if (c.kind == "sync" && written) synced = true;
    if ((c.kind == "rename" || c.kind == "close") && written) return synced;
  }
  return false;
}

// The results table, the lists' files and a session's run log line are on
// the disk (synced) before they take their name or their file is closed.
TEST(KitFaultSweep, TablesListsAndRunLogReachTheDisk) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> fixture;
    std::vector<std::string> args;
    std::vector<std::string> synced;
  } const cases[] = {
      {"results", ResultsFixture, {"results", "lexdedat.s01", "lexdedat.s02", "-o", "table.csv"}, {"table.csv"}},
      {"lists", ItemsFixture, {"lists", "items.csv", "--subjects", "1-2", "--seed", "5"},
       {"items-s01.dat", "items-s01.manifest.csv", "items-s02.dat", "items-lists.csv"}},
      {"summary", SummaryFixture, {"summary", "t.csv", "-o", "out"}, {"report.html", "by_subject.csv"}},
      {"session", StudyFixture, {"session", "st", "01", "--yes"}, {"runlog.csv", "st-s01.dat", "st-s01.manifest.csv"}},
  };
  for (const Case& c : cases) {
    const std::string root = MakeScratchFolder("kitsync");
    const std::string work = root + "/work";
    fs::create_directory(work);
    c.fixture(work);
    const Ran r = RunFaulty(c.args, work, "", root + "/trace");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const std::vector<Call> calls = ReadTrace(root + "/trace");
    for (const std::string& name : c.synced) EXPECT_TRUE(SyncedBeforeItCounts(calls, name)) << c.name << ": " << name;
    fs::remove_all(root);
  }
}

TEST(KitFaultSweep, EveryFileCallOfASessionFailingInTurn) {
  const Sweep sweep{"session", StudyFixture, {"session", "st", "01", "--yes"}, false};
  Report(sweep, RunSweep(sweep));
}

}  // namespace
