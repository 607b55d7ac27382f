#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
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

}  // namespace
