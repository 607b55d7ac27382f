// The study's lock holds against a lock file replaced under its name while
// another waited for it: the waiter takes the file the name now names, so
// that two never hold the lock at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kit/study/sessionlock.h"
#include "kit/study/studystore.h"
#include "tests/unit/scratchfolder.h"

namespace {

TEST(StudyLock, AWaiterTakesTheFileItsNameNamesWhenItWasReplaced) {
  const std::string dir = MakeScratchFolder("studylock");
  ASSERT_FALSE(dir.empty());
  Study study;
  study.folder = dir;
  const std::string held = dir + "/held";
  HeldLock first;
  std::string error;
  ASSERT_TRUE(LockStudy(study, first, error)) << error;
  pid_t waiter = fork();
  if (waiter == 0) {
    close(first.fd);  // the parent's, not a lock of its own
    first.fd = -1;
    HeldLock mine;
    std::string why;
    if (!LockStudy(study, mine, why)) _exit(2);
    WriteWholeFile(held, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::filesystem::remove(held);
    _exit(0);
  }
  ASSERT_GT(waiter, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the waiter on the first file, as a rule
  // The lock file replaced under its name, then the first let go.
  WriteWholeFile(first.path + ".new", "");
  ASSERT_EQ(rename((first.path + ".new").c_str(), first.path.c_str()), 0);
  close(first.fd);
  first.fd = -1;
  for (int k = 0; k < 3000 && !std::filesystem::exists(held); ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(std::filesystem::exists(held));
  HeldLock third;
  ASSERT_TRUE(LockStudy(study, third, error)) << error;
  EXPECT_FALSE(std::filesystem::exists(held)) << "the lock held twice at once";
  int status = 0;
  waitpid(waiter, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
