// wordrt-kit lists killed outright (SIGKILL, as a power cut or the kernel's
// out-of-memory killer ends it) at 30 points of a call: the next call
// succeeds and leaves no temporary file behind, neither its own nor the
// killed one's. And results -o, killed in the same way.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/kitrun.h"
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
