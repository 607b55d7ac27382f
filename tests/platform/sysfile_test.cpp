#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/dosfile.h"
#include "platform/sysfile.h"

namespace {

class SysFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wordrt-sysfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

TEST_F(SysFileTest, FailuresComeBackAsNegativeErrno) {
  EXPECT_EQ(SysOpen((dir_ + "/missing").c_str(), O_RDONLY, 0), -ENOENT);
  EXPECT_EQ(SysOpen(dir_.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666), -EEXIST);
  char byte = 0;
  EXPECT_EQ(SysRead(-1, &byte, 1), -EBADF);
  EXPECT_EQ(SysWrite(-1, &byte, 1), -EBADF);
  EXPECT_EQ(SysClose(-1), -EBADF);
}

TEST_F(SysFileTest, DosFileRoundTripOverTheRealCalls) {
  std::string path = dir_ + "/dummydat.s00";
  DosFile out;
  AssignFile(out, reinterpret_cast<const uint8_t*>(path.data()), static_cast<int16_t>(path.size()));
  RewriteFile(out);
  ASSERT_EQ(IoResult(), 0);
  for (int i = 0; i < 1000; ++i) WriteFileChar(out, static_cast<uint8_t>(i));
  CloseFile(out);
  ASSERT_EQ(IoResult(), 0);
  RewriteFile(out);
  EXPECT_EQ(IoResult(), kDosFileExists);

  DosFile in;
  AssignFile(in, reinterpret_cast<const uint8_t*>(path.data()), static_cast<int16_t>(path.size()));
  ResetFile(in);
  ASSERT_EQ(IoResult(), 0);
  int count = 0;
  for (int c = ReadFileChar(in); c >= 0; c = ReadFileChar(in), ++count) ASSERT_EQ(c, count % 256);
  EXPECT_EQ(count, 1000);
  CloseFile(in);
  EXPECT_EQ(IoResult(), 0);

  AssignFile(in, reinterpret_cast<const uint8_t*>(dir_.data()), static_cast<int16_t>(dir_.size()));
  ResetFile(in);
  EXPECT_EQ(IoResult(), 5);  // a directory is never opened as a file
}

void OnTestSignal(int) {}

// A call that a signal interrupts comes back as -EINTR and is not made again
// (the file layer decides, after looking at the break request): a read of an
// empty pipe, a write to a full pipe, an open of a FIFO with no writer. The
// signal is sent until the call has come back, so a signal that comes before
// the call blocks does no harm; a call still blocked after two seconds of
// signals is let go by unblock, and then fails the test instead of hanging.
TEST_F(SysFileTest, InterruptedCallComesBackAsEintr) {
  struct sigaction sa{};
  struct sigaction previous{};
  sa.sa_handler = OnTestSignal;
  sa.sa_flags = 0;  // no SA_RESTART, as the terminal's break signals
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &previous), 0);

  auto interrupted = [](auto call, auto unblock) {
    std::atomic<bool> back{false};
    const pthread_t caller = pthread_self();
    std::thread sender([&] {
      for (int sent = 0; !back; ++sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (back) break;
        if (sent < 100) pthread_kill(caller, SIGUSR1);
        else if (sent == 100) unblock();
      }
    });
    const long result = call();
    back = true;
    sender.join();
    return result;
  };

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  char byte = 0;
  EXPECT_EQ(interrupted([&] { return static_cast<long>(SysRead(fds[0], &byte, 1)); },
                        [&] { (void)!write(fds[1], &byte, 1); }),
            -EINTR)
      << "read";
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  while (read(fds[0], &byte, 1) == 1) {
  }
  fcntl(fds[1], F_SETFL, O_NONBLOCK);
  while (write(fds[1], &byte, 1) == 1) {
  }
  fcntl(fds[1], F_SETFL, 0);
  EXPECT_EQ(interrupted([&] { return static_cast<long>(SysWrite(fds[1], &byte, 1)); },
                        [&] { while (read(fds[0], &byte, 1) == 1) {} }),
            -EINTR)
      << "write";
  close(fds[0]);
  close(fds[1]);

  const std::string fifo = dir_ + "/s.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int writer = -1;
  const long opened = interrupted([&] { return static_cast<long>(SysOpen(fifo.c_str(), O_RDONLY, 0)); },
                                  [&] { writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); });
  EXPECT_EQ(opened, -EINTR) << "open";
  if (opened >= 0) close(static_cast<int>(opened));
  if (writer >= 0) close(writer);

  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
