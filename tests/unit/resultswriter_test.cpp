#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

#include "control/datafiles.h"
#include "platform/dosfile.h"
#include "presentation/response.h"
#include "tests/fakes/fake_sysfile.h"
#include "tests/unit/scratchfolder.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/stimulusreader.h"

namespace {

TEST(RealText, RoundsHalfAwayOnTwelveDigitsAndRightAligns) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      // The record format's own table
      {0, "   0.0"},
      {7, "   7.0"},
      {0.04, "   0.0"},
      {0.06, "   0.1"},
      {45, "  45.0"},
      {523.4567, " 523.5"},
      {999.96, "1000.0"},
      {1234.56, "1234.6"},
      {12345.678, "12345.7"},
      {-5.25, "  -5.3"},
      {-0.04, "  -0.0"},
      {-1572.34, "-1572.3"},
      // Exact ties, which printf("%6.1f") rounds to even
      {0.25, "   0.3"},
      {1.25, "   1.3"},
      {2.25, "   2.3"},
      {-5.25, "  -5.3"},
      {-0.25, "  -0.3"},
      {0.05, "   0.1"},  // just above the tie as a double
      {-0.05, "  -0.1"},
      // Carries that widen the text
      {9.96, "  10.0"},
      {99.95, " 100.0"},
      {999.95, "1000.0"},
      {9999.95, "10000.0"},
      {99999.96, "100000.0"},
      {-999.96, "-1000.0"},
      // Beyond 12 significant digits: dropped, not rounded
      {0.0499999999999999, "   0.0"},
      {12345678.049999999, "12345678.0"},
      {100000000000.06, "100000000000.0"},
      {123456789012.96, "123456789012.0"},
      {1e15, "1000000000000000.0"},
      {1.5e26, "149999999999000000000000000.0"},
      // A double just below a tie rounds down
      {9.95, "   9.9"},
      {0.15, "   0.1"},
      // Tiny magnitudes; negative ones keep their "-"
      {1e-300, "   0.0"},
      {std::numeric_limits<double>::denorm_min(), "   0.0"},
      {-1e-300, "  -0.0"},
      // Beyond any clock, and not finite: exponent form, still in 32 bytes
      {1e27, "1.00000000000E+27"},
      {-1.7976931348623157e308, "-1.79769313486E+308"},
      {std::numeric_limits<double>::infinity(), "   INF"},
      {std::numeric_limits<double>::quiet_NaN(), "   NAN"},
  };
  for (const Case& c : cases) {
    char out[32];
    std::memset(out, '#', sizeof out);
    int length = FormatRealText(c.value, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.text) << "value " << c.value;
    EXPECT_EQ(out[length], '\0') << "value " << c.value;
  }
}

TEST(IntegerText, SignAndDigitsWithoutBlanks) {
  struct Case {
    int16_t value;
    const char* text;
  };
  const Case cases[] = {
      {0, "0"}, {1, "1"}, {101, "101"}, {32767, "32767"},
      {-1, "-1"}, {-10, "-10"}, {-32768, "-32768"},
  };
  for (const Case& c : cases) {
    char out[8];
    int length = FormatIntegerText(c.value, out);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.text) << "value " << c.value;
  }
}

// Every test creates resultsFile in a fresh temporary directory.
class ResultsWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSysfileReset();
    IoResult();
    dir_ = MakeScratchFolder("results");
    ASSERT_NE(dir_, "");
    path_ = dir_ + "/dummydat.s00";
    AssignFile(resultsFile, reinterpret_cast<const uint8_t*>(path_.data()), static_cast<int16_t>(path_.size()));
    RewriteFile(resultsFile);
    ASSERT_EQ(IoResult(), 0);
  }
  void TearDown() override {
    if (resultsFile.fd >= 0) CloseFile(resultsFile);
    IoResult();
    FakeSysfileReset();
    std::filesystem::remove_all(dir_);
  }
  std::string FileBytes() const { return ReadWholeFile(path_); }
  static void SetTrial(int16_t number, double reactionTimeMs, int16_t correct, int16_t answer, int16_t condition,
                       int16_t tag) {
    trialResult.trialNumber = number;
    trialResult.reactionTimeMs = reactionTimeMs;
    trialResult.correct = correct;
    trialRecord.answerCode = answer;
    trialRecord.conditionCode = condition;
    trialRecord.tagCode = tag;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(ResultsWriterTest, WorkedExampleIs28Bytes) {
  SetTrial(1, 523.4567, 1, 1, 4, 101);
  WriteTrialResult();
  const std::string expected =
      "\x31\r\n"
      "\x20\x35\x32\x33\x2e\x35\r\n"
      "\x31\r\n"
      "\x31\r\n"
      "\x34\r\n"
      "\x31\x30\x31\r\n"
      "\x20\r\n";
  EXPECT_EQ(expected.size(), 28u);
  EXPECT_EQ(FileBytes(), expected);  // in the file before the close
  CloseFile(resultsFile);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(FileBytes(), expected);
}

TEST_F(ResultsWriterTest, NegativeCodesAndTheZeroTrial) {
  SetTrial(2, -0.04, 0, -1, -32768, -5);
  WriteTrialResult();
  SetTrial(3, 0, 0, 0, 0, 0);
  WriteTrialResult();
  CloseFile(resultsFile);
  EXPECT_EQ(FileBytes(),
            "2\r\n  -0.0\r\n0\r\n-1\r\n-32768\r\n-5\r\n \r\n"
            "3\r\n   0.0\r\n0\r\n0\r\n0\r\n0\r\n \r\n");
}

TEST_F(ResultsWriterTest, NoTrialsLeaveAnEmptyFile) {
  CloseFile(resultsFile);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(std::filesystem::file_size(path_), 0u);
}

// Every record goes out in one write and is synced before the next trial
// can begin, so a crash takes at most the trial under way; the close has
// nothing left to write.
TEST_F(ResultsWriterTest, EachRecordIsWrittenAndSyncedWhole) {
  std::string expected;
  for (int16_t trial = 1; trial <= 6; ++trial) {
    SetTrial(trial, 523.4567, 1, 1, 4, 101);
    WriteTrialResult();
    expected += std::to_string(trial) + "\r\n 523.5\r\n1\r\n1\r\n4\r\n101\r\n \r\n";
    EXPECT_EQ(FileBytes(), expected) << "after trial " << trial;
  }
  // The widest record: every field at its longest.
  SetTrial(-32768, -9.99999999999e26, -32768, -32768, -32768, -32768);
  WriteTrialResult();
  std::vector<SysCallRecord> calls;  // after the create
  for (const SysCallRecord& r : FakeSysfileLog()) {
    if (r.call != SysCall::kOpen) calls.push_back(r);
  }
  ASSERT_EQ(calls.size(), 14u);
  for (size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i].call, SysCall::kWrite) << i;
    EXPECT_EQ(calls[i].result, i == 12 ? 75 : 28) << i;
    EXPECT_EQ(calls[i + 1].call, SysCall::kSync) << i;
    EXPECT_EQ(calls[i + 1].result, 0) << i;
  }
  CloseFile(resultsFile);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), 7);
}

// A failed write or sync is an error stop at the record it belongs to, with
// the error number of the failure; the records before it are in the file. A
// disk that takes part of a record and then no more is full at that record.
// A file that cannot be synced at all (EINVAL) is written and goes on.
TEST_F(ResultsWriterTest, FailedWriteOrSyncIsAnErrorStopAtThatRecord) {
  struct Case {
    SysCall call;
    int errnoValue;
    int shortWrites;  // characters a write takes at most (0: all)
    int status;       // 0: the run goes on
  };
  const Case cases[] = {
      {SysCall::kWrite, ENOSPC, 0, 101}, {SysCall::kWrite, EDQUOT, 0, 101}, {SysCall::kWrite, EIO, 0, 160},
      {SysCall::kWrite, EACCES, 0, 5},   {SysCall::kWrite, 0, 10, 101},     {SysCall::kSync, EIO, 0, 160},
      {SysCall::kSync, ENOSPC, 0, 101},  {SysCall::kSync, EROFS, 0, 150},   {SysCall::kSync, EINVAL, 0, 0},
  };
  const std::string record = "1\r\n 523.5\r\n1\r\n1\r\n4\r\n101\r\n \r\n";
  for (const Case& c : cases) {
    const std::string what = std::string(c.call == SysCall::kWrite ? "write" : "sync") + " errno " +
                             std::to_string(c.errnoValue) + " short " + std::to_string(c.shortWrites);
    std::filesystem::remove(path_);
    AssignFile(resultsFile, reinterpret_cast<const uint8_t*>(path_.data()), static_cast<int16_t>(path_.size()));
    RewriteFile(resultsFile);
    ASSERT_EQ(IoResult(), 0);
    FakeSysfileReset();
    SetTrial(1, 523.4567, 1, 1, 4, 101);
    for (int i = 0; i < 2; ++i) WriteTrialResult();
    FakeSysfileShortWrites(c.shortWrites);
    // The third record's call (with short writes, the write after its first 20
    // characters).
    FakeSysfileFailCall(c.call, c.shortWrites > 0 ? 3 : 1, c.errnoValue);
    EXPECT_EXIT(
        {
          WriteTrialResult();
          std::exit(0);
        },
        ::testing::ExitedWithCode(c.status), "")
        << what;
    std::string kept = record + record;
    if (c.call == SysCall::kSync) kept += record;
    if (c.shortWrites > 0) kept += record.substr(0, 20);
    EXPECT_EQ(FileBytes(), kept) << what;
    CloseFile(resultsFile);
    IoResult();
  }
}

}  // namespace
