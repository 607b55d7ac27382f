// wordrt-kit lists killed outright (SIGKILL, as a power cut or the kernel's
// out-of-memory killer ends it) at 30 points of a call: the next call
// leaves no temporary file behind, neither its own nor the killed one's,
// whether it succeeds or refuses. results -o, killed in the same way. And a
// void killed at 30 points, then run again: one void folder, complete.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/kitrun.h"
#include "kit/study/runlog.h"
#include "kit/study/studystore.h"
#include "unit/scratchfolder.h"

namespace {

// Starts the kit in a process group of its own, as a shell starts a job.
pid_t Start(const std::vector<std::string>& args, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<std::string> copies = args;
    std::string program = WORDRT_KIT_BINARY;
    std::vector<char*> argv = {program.data()};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

std::vector<std::string> Temporaries(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp") != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST(KilledCall, ListsKilledAtThirtyPointsThenRunAgain) {
  const std::string dir = MakeScratchFolder("killed");
  ASSERT_NE(dir, "");
  {
    std::ofstream items(dir + "/items.csv");
    items << "stimulus,answer,condition,tag\n";
    for (int i = 0; i < 60; ++i) items << "word" << i << ',' << i % 2 << ',' << i % 3 + 1 << ',' << 100 + i << '\n';
  }
  const std::vector<std::string> args = {"lists", "items.csv", "--subjects", "1-20", "--seed", "5", "--force"};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunKit(args, dir).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  int killedMidway = 0;
  for (int point = 0; point < 30; ++point) {
    pid_t pid = Start(args, dir);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(whole * point / 30);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    killedMidway += WIFSIGNALED(status) ? 1 : 0;
    KitRun again = RunKit(args, dir);
    EXPECT_EQ(again.status, 0) << "point " << point << ": " << again.err;
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{}) << "point " << point;
  }
  EXPECT_GT(killedMidway, 0);
  // Killed again, and the next call refuses (the files exist, no --force):
  // the killed call's temporaries go all the same.
  const std::vector<std::string> refusing(args.begin(), args.end() - 1);
  int left = 0, leftIn = 0;
  killedMidway = 0;
  for (int point = 0; point < 30; ++point) {
    pid_t pid = Start(args, dir);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(whole * point / 30);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    killedMidway += WIFSIGNALED(status) ? 1 : 0;
    const size_t before = Temporaries(dir).size();
    left += static_cast<int>(before);
    leftIn += before > 0 ? 1 : 0;
    KitRun again = RunKit(refusing, dir);
    EXPECT_EQ(again.status, 2) << "point " << point << ": " << again.err;
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{}) << "point " << point;
  }
  std::printf("[ killed   ] lists: %d of 30 killed before their end, %d temporaries left in %d of them; after the "
              "next call, which refused, %zu\n", killedMidway, left, leftIn, Temporaries(dir).size());
  std::filesystem::remove_all(dir);
}

std::string Record(int trial, int answer, int condition, int tag);

// Every path under folder, relative to it (folders end in "/").
std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> found;
  if (!std::filesystem::exists(folder)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string path = entry.path().lexically_relative(folder).string();
    found.push_back(entry.is_directory() ? path + "/" : path);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// void killed at 30 points of a call (before its line, between its folder
// and why.txt, between its moves ...), then the same call again: what is
// left is one void folder with both files and a why.txt that gives the
// reason, the void logged once, no marker, no temporary file.
TEST(KilledCall, VoidKilledAtThirtyPointsThenRunAgain) {
  const std::string dir = MakeScratchFolder("killedvoid");
  ASSERT_NE(dir, "");
  const std::string study = dir + "/st";
  ASSERT_LE(RunKit({"init", study}).status, 1);
  std::filesystem::remove_all(study + "/.git");  // a plain study: no commits
  auto logged = [&] {
    for (const char* gone : {"/void", "/results", "/runlog.csv"}) std::filesystem::remove_all(study + gone);
    std::filesystem::remove_all(StationStateFolder(study));
    std::filesystem::create_directory(study + "/results");
    std::ofstream(study + "/results/" + "stdat.s01", std::ios::binary) << Record(1, 1, 1, 101) << Record(2, -1, 1, 102);
    std::ofstream(study + "/results/st-s01.manifest.csv", std::ios::binary)
        << "trial,stimulus,answer,condition,tag\r\n1,a,1,1,101\r\n2,b,-1,1,102\r\n";
    RunLogEntry e;
    e.startTime = "2026-12-22T10:00:00+0100";
    e.endTime = "2026-12-22T10:05:00+0100";
    e.subject = "01";
    e.trialsRecorded = 2;
    e.resultsFile = "results/stdat.s01";
    return AppendRunLog(study + "/runlog.csv", e);
  };
  const std::vector<std::string> args = {"void", study, "01", "--why", "run twice by mistake"};
  ASSERT_TRUE(logged());
  const auto start = std::chrono::steady_clock::now();
  KitRun first = RunKit(args, dir);
  const auto whole = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<std::string> done = Tree(study + "/void");
  ASSERT_EQ(done, (std::vector<std::string>{"01-session1/", "01-session1/st-s01.manifest.csv",
                                            "01-session1/stdat.s01", "01-session1/why.txt"}));
  int killedMidway = 0, halfDone = 0, left = 0;
  for (int point = 0; point < 30; ++point) {
    ASSERT_TRUE(logged());
    pid_t pid = Start(args, dir);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(whole * point / 30);
    kill(point % 2 ? -pid : pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    killedMidway += WIFSIGNALED(status) ? 1 : 0;
    // The next call once the killed one's programs (git, the study table's
    // results) have ended too, as a lab's would come.
    for (int k = 0; k < 1000 && kill(-pid, 0) == 0; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool voidedBefore = Tree(study + "/void") == done;
    halfDone += !voidedBefore && !Tree(study + "/void").empty() ? 1 : 0;
    // Killed after it had ended: the call again has nothing left to void.
    KitRun again = RunKit(args, dir);
    EXPECT_EQ(again.status, voidedBefore ? 1 : 0) << "point " << point << ": " << again.out << again.err;
    std::vector<RunLogEntry> log;
    std::string error;
    ASSERT_TRUE(ReadRunLog(study + "/runlog.csv", log, error)) << error;
    const bool complete = Tree(study + "/void") == done && log.size() == 2 && log[1].event == "void" &&
                       ReadWholeFile(study + "/void/01-session1/why.txt").find("why: run twice by mistake\n") !=
                           std::string::npos &&
                       !std::filesystem::exists(StationStateFolder(study) + "/running/01");
    std::vector<std::string> temporaries;
    for (const std::string& path : Tree(study)) {
      if (path.find(".tmp") != std::string::npos) temporaries.push_back(path);
    }
    left += complete && temporaries.empty() ? 0 : 1;
    EXPECT_TRUE(complete) << "point " << point << ": " << ::testing::PrintToString(Tree(study + "/void")) << ", "
                       << log.size() << " lines";
    EXPECT_EQ(temporaries, std::vector<std::string>{}) << "point " << point;
  }
  std::printf("[ killed   ] void: %d of 30 killed before their end, %d of them halfway through the move; after the "
              "call again, %d with anything left\n", killedMidway, halfDone, left);
  std::filesystem::remove_all(dir);
}

std::string Record(int trial, int answer, int condition, int tag) {
  return std::to_string(trial) + "\r\n 523.5\r\n1\r\n" + std::to_string(answer) + "\r\n" +
         std::to_string(condition) + "\r\n" + std::to_string(tag) + "\r\n \r\n";
}

// results -o killed at 30 points of a call over 60 subjects' files, the kit
// alone and its whole process group by turns: the table is the one before or
// the whole new one, never a part; the next call succeeds and no temporary
// file stays.
TEST(KilledCall, ResultsKilledAtThirtyPointsThenRunAgain) {
  const std::string dir = MakeScratchFolder("killedresults");
  ASSERT_NE(dir, "");
  std::vector<std::string> files;
  for (int s = 1; s <= 60; ++s) {
    char subject[8];
    std::snprintf(subject, sizeof subject, "%02d", s);
    std::string manifest = "trial,stimulus,answer,condition,tag\r\n", results;
    for (int t = 1; t <= 200; ++t) {
      manifest += std::to_string(t) + ",word" + std::to_string(t) + "," + (t % 2 ? "1" : "-1") + "," +
                  std::to_string(t % 3 + 1) + "," + std::to_string(100 + t) + "\r\n";
      results += Record(t, t % 2 ? 1 : -1, t % 3 + 1, 100 + t);
    }
    std::ofstream(dir + "/items-s" + subject + ".manifest.csv", std::ios::binary) << manifest;
    std::ofstream(dir + "/lexdedat.s" + subject, std::ios::binary) << results;
    files.push_back(std::string("lexdedat.s") + subject);
  }
  std::vector<std::string> args = {"results", "-o", "table.csv"};
  ASSERT_EQ(RunKit({"results", "-o", "table.csv", files[0]}, dir).status, 0);
  const std::string before = ReadWholeFile(dir + "/table.csv");
  args.insert(args.end(), files.begin(), files.end());
  std::vector<std::string> all = {"results", "-o", "whole.csv"};
  all.insert(all.end(), files.begin(), files.end());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunKit(all, dir).status, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  const std::string after = ReadWholeFile(dir + "/whole.csv");
  ASSERT_NE(before, after);
  int killedMidway = 0, old = 0, made = 0;
  for (int point = 0; point < 30; ++point) {
    std::ofstream(dir + "/table.csv", std::ios::binary) << before;
    pid_t pid = Start(args, dir);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(whole * point / 30);
    kill(point % 2 ? -pid : pid, SIGKILL);  // the group, or the kit alone
    int status = 0;
    waitpid(pid, &status, 0);
    killedMidway += WIFSIGNALED(status) ? 1 : 0;
    const std::string table = ReadWholeFile(dir + "/table.csv");
    EXPECT_TRUE(table == before || table == after) << "point " << point << ": " << table.size() << " bytes";
    old += table == before ? 1 : 0;
    made += table == after ? 1 : 0;
    KitRun again = RunKit(args, dir);
    EXPECT_EQ(again.status, 0) << "point " << point << ": " << again.err;
    EXPECT_EQ(ReadWholeFile(dir + "/table.csv"), after) << "point " << point;
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>{}) << "point " << point;
  }
  std::printf("[ killed   ] results: %d of 30 killed before their end; the table then the old one %d times, the "
              "new one %d times\n", killedMidway, old, made);
  EXPECT_GT(killedMidway, 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
