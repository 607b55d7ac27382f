// wordrt-kit lists killed outright (SIGKILL, as a power cut or the kernel's
// out-of-memory killer ends it) at 30 points of a call: the next call
// succeeds and leaves no temporary file behind, neither its own nor the
// killed one's.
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

pid_t Start(const std::vector<std::string>& args, const std::string& dir) {
  pid_t pid = fork();
  if (pid == 0) {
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

}  // namespace
