#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>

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
  EXPECT_EQ(FileBytes(), "");  // still in the buffer
  CloseFile(resultsFile);
  EXPECT_EQ(IoResult(), 0);
  const std::string expected =
      "\x31\r\n"
      "\x20\x35\x32\x33\x2e\x35\r\n"
      "\x31\r\n"
      "\x31\r\n"
      "\x34\r\n"
      "\x31\x30\x31\r\n"
      "\x20\r\n";
  EXPECT_EQ(expected.size(), 28u);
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

TEST_F(ResultsWriterTest, OutputReachesTheFileInFullBlocksAndAtTheClose) {
  SetTrial(1, 523.4567, 1, 1, 4, 101);  // 28 bytes a record
  for (int i = 0; i < 4; ++i) WriteTrialResult();
  EXPECT_EQ(FileBytes().size(), 0u);
  WriteTrialResult();  // 140 bytes: one block
  EXPECT_EQ(FileBytes().size(), 128u);
  EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), 1);
  CloseFile(resultsFile);
  EXPECT_EQ(FileBytes().size(), 140u);
  EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), 2);
}

TEST_F(ResultsWriterTest, FailedWriteIsAnErrorStopAtTheRecordThatFillsTheBuffer) {
  struct Case {
    int errnoValue;
    int status;
  };
  const Case cases[] = {{ENOSPC, 101}, {EDQUOT, 101}, {EIO, 160}, {EACCES, 5}};
  for (const Case& c : cases) {
    FakeSysfileReset();
    FakeSysfileFailCall(SysCall::kWrite, 1, c.errnoValue);
    SetTrial(1, 523.4567, 1, 1, 4, 101);
    auto run = [] {
      for (int i = 0; i < 4; ++i) WriteTrialResult();  // 112 bytes: no write yet
      if (FakeSysfileCalls(SysCall::kWrite) != 0) std::exit(1);
      WriteTrialResult();
      std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.status), "") << "errno " << c.errnoValue;
  }
}

}  // namespace
