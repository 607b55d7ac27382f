// wordrt in a window on real compositors started headless as an
// unprivileged user: sway (presentation offered, never answered: the frame
// callbacks time the frames, with one warning) and mutter (presentation
// times on CLOCK_MONOTONIC, a counter of drawn frames). Keys go in as a
// keyboard's would. Where a compositor cannot start here the test skips.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/wayland/realcompositor.h"
#include "tests/window/windowrun.h"

using realcomp::Kind;
using realcomp::RealCompositor;
using windowrun::Field;

namespace {

class RealDesktops : public ::testing::TestWithParam<Kind> {};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::Sway ? "Sway" : "Mutter";
}

int WaitExit(pid_t pid, int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

// Two primed trials answered at the keyboard: the run ends normally, both
// records are written, and the timing log says where each onset came from.
TEST_P(RealDesktops, PrimedTrialsRunToTheEnd) {
  realcomp::Options o;
  o.kind = GetParam();
  RealCompositor comp(o);
  if (!comp.Running()) GTEST_SKIP() << comp.WhyNot();
  char dir[] = "/tmp/wordrt-desktop-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  {
    std::string lines;
    for (int i = 0; i < 2; ++i) lines += "doctor\r\nnurse\r\n1\r\n5\r\n30" + std::to_string(i) + "\r\n";
    FILE* f = std::fopen((folder + "/in.dat").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(lines.data(), 1, lines.size(), f);
    std::fclose(f);
  }
  const std::string binary = folder + "/wordrt";
  ASSERT_EQ(std::system(("cp '" WORDRT_BINARY "' '" + binary + "' && chown -R " + std::to_string(comp.Uid()) + ":" +
                         std::to_string(comp.Gid()) + " '" + folder + "'").c_str()),
            0);
  const pid_t pid = comp.SpawnAs(
      {"/bin/sh", "-c", "cd '" + folder + "' && exec ./wordrt -display wayland -input in.dat -iti 0 -prime 50 -timing t.csv"},
      {}, "", folder + ".err");
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the window up and focused
  for (int trial = 0; trial < 2; ++trial) {
    ASSERT_TRUE(comp.Tap(KEY_SPACE));
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(comp.Tap(KEY_L));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const int status = WaitExit(pid, 20000);
  windowrun::Run files;
  files.folder = folder;  // removed with it
  files.stderrFile = folder + ".err";
  ASSERT_EQ(status, 0) << files.Stderr() << "\n" << comp.Log();
  EXPECT_EQ(windowrun::Lines(files.File("dummydat.s00")).size(), 14u);
  auto rows = windowrun::TimingRows(files.File("t.csv"));
  ASSERT_EQ(rows.size(), 2u);
  const bool sway = GetParam() == Kind::Sway;
  for (const auto& row : rows) {
    EXPECT_EQ(Field(row, "onset_source"), sway ? "frame-callback" : "presented") << files.File("t.csv");
    EXPECT_EQ(Field(row, "prime_frames_asked"), "3");
  }
  EXPECT_EQ(files.Stderr().find("presentation times") != std::string::npos, sway) << files.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Headless, RealDesktops, ::testing::Values(Kind::Sway, Kind::Mutter), KindName);
