// Stations of one study as clones of a local bare repository, run without a
// terminal: each station's wordrt is a stand-in that writes a complete
// results file at once, and git can be put behind a stand-in of its own that
// fails, hangs, kills the kit or takes the store away at a chosen call.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "kit/base/file.h"
#include "tests/kit/studyfixture.h"

struct StationsFixture : StudyFixture {
  std::string store = root + "/store.git";
  std::string lab = study;  // the study as init made it
  std::string bin = root + "/bin";  // the stand-in for git, first on PATH when a fault is set
  std::string fakeWordrt = root + "/fake-wordrt";
  std::string realGit;
  std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "/usr/bin:/bin";

  bool Shared() const override { return true; }

  void SetUp() override {
    StudyFixture::SetUp();
    if (HasFatalFailure()) return;
    EditStudy("ids = [\"01-04\"]", "ids = [\"01-12\"]");
    EditStudy("subjects = 4", "subjects = 12");
    // The machine's own git settings stay out of it (and a test's in).
    WriteWholeFile(root + "/gitconfig", "");
    setenv("GIT_CONFIG_GLOBAL", (root + "/gitconfig").c_str(), 1);
    ASSERT_EQ(Sh("command -v git", &realGit), 0);
    realGit.erase(realGit.find_last_not_of("\n") + 1);
    ASSERT_EQ(mkdir(bin.c_str(), 0777), 0);
    // wordrt's stand-in: at once, the results file of a subject who answers
    // every trial of the session's list (its manifest beside the results
    // file) correctly in 481.5 ms, under wordrt's name for it, with CR LF.
    WriteWholeFile(fakeWordrt,
                   "#!/bin/sh\n"
                   "while [ $# -gt 0 ]; do case $1 in -name) n=$2; shift;; -subject) s=$2; shift;;\n"
                   "  -input) m=$(basename \"$2\" .dat).manifest.csv; shift;; esac; shift; done\n"
                   "if [ -n \"$FAKE_WORDRT_SLEEP\" ]; then sleep \"$FAKE_WORDRT_SLEEP\"; fi\n"
                   "awk -F, 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next }\n"
                   "  { printf \"%d\\r\\n 481.5\\r\\n1\\r\\n%d\\r\\n%d\\r\\n%d\\r\\n \\r\\n\", NR - 1, "
                   "$c[\"answer\"], $c[\"condition\"], $c[\"tag\"] }' \"$m\" "
                   "> \"$(printf %.5s \"$n\")dat.s$(printf %.2s \"$s\")\"\n");
    ASSERT_EQ(chmod(fakeWordrt.c_str(), 0755), 0);
    // git's stand-in: FAULT names what it does at which of its calls
    // (counted in COUNT): kill-kit:N kills the kit alone (SIGKILL; this git
    // goes on), kill-group:N the kit's whole process group, fail:SUB fails
    // git SUB as a full disk does, hang:SUB hangs in git SUB, away:SUB takes
    // the store away before git SUB.
    WriteWholeFile(bin + "/git",
                   "#!/bin/sh\n"
                   "n=$(( $(cat '" + root + "/count' 2>/dev/null || echo 0) + 1 )); echo $n > '" + root + "/count'\n"
                   "sub=; skip=; for a in \"$@\"; do\n"
                   "  if [ -n \"$skip\" ]; then skip=; continue; fi\n"
                   "  case $a in -C|-c) skip=1;; -*) ;; *) sub=$a; break;; esac\n"
                   "done\n"
                   "echo \"$n $sub\" >> '" + root + "/calls'\n"
                   "case \"$FAULT\" in\n"
                   "  kill-kit:$n) kill -9 $PPID;;\n"
                   "  kill-group:$n) kill -9 0;;\n"
                   "  fail:$sub) echo 'fatal: unable to write new index file: No space left on device' >&2; exit 128;;\n"
                   "  hang:$sub) sleep 600;;\n"
                   "  away:$sub) mv '" + store + "' '" + store + ".away';;\n"
                   "esac\n"
                   "exec '" + realGit + "' \"$@\"\n");
    ASSERT_EQ(chmod((bin + "/git").c_str(), 0755), 0);
  }

  void TearDown() override {
    unsetenv("GIT_CONFIG_GLOBAL");
    StudyFixture::TearDown();
  }

  // The lab's study, its edits committed, as the shared store.
  void Share() {
    ASSERT_EQ(Sh("git -C '" + lab + "' -c user.name=lab -c user.email=lab@x commit -qam 'The study as run'"), 0);
    ASSERT_EQ(Sh("git clone -q --bare '" + lab + "' '" + store + "'"), 0);
  }
  // A station running the stand-in wordrt.
  std::string AddStation(const std::string& name) {
    std::string folder = root + "/" + name, out;
    EXPECT_EQ(Kit({"station", "add", store, folder, "--name", name, "--wordrt", fakeWordrt}, &out), 0) << out;
    return folder;
  }

  // The kit in a process group of its own (so a fault may kill the whole
  // group), with git's stand-in first on PATH when fault is set.
  int KitWith(const std::string& fault, const std::vector<std::string>& args, std::string* out = nullptr,
              const std::string& env = "") {
    std::remove((root + "/count").c_str());
    std::remove((root + "/calls").c_str());
    std::string command = env + " FAULT='" + fault + "' PATH='" + (fault.empty() ? path : bin + ":" + path) +
                          "' setsid " WORDRT_KIT_BINARY;
    for (const std::string& a : args) command += " '" + a + "'";
    return Sh(command + " </dev/null", out);
  }
  // The git calls the last KitWith made, one "N SUBCOMMAND" a line.
  std::string Calls() { return ReadWholeFile(root + "/calls"); }

  // The results files in a folder's repository and on disk, by name.
  static std::vector<std::string> ResultsFilesIn(const std::string& folder, bool committed) {
    std::string out = committed ? GitOut(folder, "ls-tree -r --name-only HEAD")
                                : GitOut(folder, "ls-files --others --cached");
    std::vector<std::string> files;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      std::string name = out.substr(at, end - at);
      if (name.find("dat.s") != std::string::npos) files.push_back(name);
      at = end == std::string::npos ? out.size() : end + 1;
    }
    return files;
  }

  // What status in a fresh clone of the store says: the store's truth.
  std::string StatusFromStore() {
    std::string fresh = root + "/fresh", out;
    Sh("rm -rf '" + fresh + "'");
    EXPECT_EQ(Sh("git clone -q '" + store + "' '" + fresh + "'"), 0);
    Kit({"status", fresh}, &out);
    return out;
  }
};
