#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "control/datafiles.h"
#include "control/driver.h"

namespace {

struct ReportCase {
  int errorNumber;
  uint32_t place;
  const char* report;
};

const ReportCase kReportCases[] = {
    // The places of the system
    {2, kPlaceOpenStimulus, "Runtime error 002 at 0001:0003.\r\n"},
    {5, kPlaceCreateResults, "Runtime error 005 at 0001:0004.\r\n"},
    {106, kPlaceReadNumberLine, "Runtime error 106 at 0002:0002.\r\n"},
    {161, kPlaceReadTextLine, "Runtime error 161 at 0002:0001.\r\n"},
    {101, kPlaceWriteResult, "Runtime error 101 at 0003:0001.\r\n"},
    {101, kPlaceCloseResults, "Runtime error 101 at 0001:0006.\r\n"},
    // Number and place formats
    {1, 0, "Runtime error 001 at 0000:0000.\r\n"},
    {255, 0xABCDEF12, "Runtime error 255 at ABCD:EF12.\r\n"},
    {99, 0x0000FFFF, "Runtime error 099 at 0000:FFFF.\r\n"},
};

TEST(IoErrorReport, ThreeDigitsAndUpperCaseSegmentOffset) {
  for (const ReportCase& c : kReportCases) {
    char out[40];
    std::memset(out, '#', sizeof out);
    int length = FormatIoErrorReport(out, c.errorNumber, c.place);
    EXPECT_EQ(std::string(out, static_cast<size_t>(length)), c.report)
        << "error " << c.errorNumber << " place " << std::hex << c.place;
    EXPECT_EQ(out[length], '#') << "error " << c.errorNumber << ": wrote past the report";
  }
}

// Each test runs in a fresh temporary folder; the files are bound by hand.
class IoErrorStopDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    char pattern[] = "/tmp/wordrt-driver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::filesystem::current_path(folder_);
    stimulusFile = DosFile{};
    resultsFile = DosFile{};
    std::strcpy(stimulusFile.name, "infile.dat");
    std::strcpy(resultsFile.name, "dummydat.s00");
    trialNumber = 0;
  }
  void TearDown() override {
    if (resultsFile.fd >= 0) close(resultsFile.fd);
    stimulusFile = DosFile{};
    resultsFile = DosFile{};
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  static std::string ReadWhole(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Inside a death-test statement: fd 1 to a file that the parent reads.
  static void CaptureStdout() {
    int fd = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    close(fd);
  }
  // The results file created and holding text in its buffer, not yet written.
  static void BufferResults(const char* text) {
    AssignFile(resultsFile, reinterpret_cast<const uint8_t*>("dummydat.s00"), 12);
    RewriteFile(resultsFile);
    ASSERT_EQ(IoResult(), 0);
    for (const char* p = text; *p != '\0'; ++p) WriteFileChar(resultsFile, static_cast<uint8_t>(*p));
    ASSERT_EQ(IoResult(), 0);
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

struct StopCase {
  int errorNumber;
  uint32_t place;
  int16_t trial;
  const char* reasonLine;  // start of the standard error line (a regex)
};

const StopCase kStopCases[] = {
    {2, kPlaceOpenStimulus, 0, "^wordrt: cannot open stimulus file infile\\.dat: "},
    {5, kPlaceCreateResults, 0, "^wordrt: cannot create results file dummydat\\.s00: "},
    {161, kPlaceStimulusAtEnd, 4, "^wordrt: cannot read stimulus file infile\\.dat: "},
    {161, kPlaceReadTextLine, 4, "^wordrt: cannot read stimulus file infile\\.dat: "},
    {106, kPlaceReadNumberLine, 3, "^wordrt: invalid number in stimulus file infile\\.dat \\(trial 3\\)\n$"},
    {101, kPlaceWriteResult, 2, "^wordrt: cannot write results file dummydat\\.s00: "},
    {162, kPlaceCloseStimulus, 9, "^wordrt: cannot close stimulus file infile\\.dat: "},
    {101, kPlaceCloseResults, 9, "^wordrt: cannot close results file dummydat\\.s00: "},
};

TEST_F(IoErrorStopDeathTest, ReportOnStdoutReasonOnStderrStatusIsTheNumber) {
  for (const StopCase& c : kStopCases) {
    trialNumber = c.trial;
    EXPECT_EXIT({ CaptureStdout(); IoErrorStop(c.errorNumber, c.place); },
                testing::ExitedWithCode(c.errorNumber), c.reasonLine)
        << "error " << c.errorNumber << " place " << std::hex << c.place;
    char report[40];
    int length = FormatIoErrorReport(report, c.errorNumber, c.place);
    EXPECT_EQ(ReadWhole("stdout.txt"), std::string(report, static_cast<size_t>(length)))
        << "error " << c.errorNumber << " place " << std::hex << c.place;
  }
}

TEST_F(IoErrorStopDeathTest, StandardInputIsNamedAsSuch) {
  stimulusFile.name[0] = '\0';
  EXPECT_EXIT(IoErrorStop(161, kPlaceReadTextLine), testing::ExitedWithCode(161),
              "cannot read stimulus file \\(standard input\\)");
}

// Completed trials are kept: the buffered records reach the file before the
// process ends, unless writing the results is what failed.
TEST_F(IoErrorStopDeathTest, ErrorStopWritesOutBufferedResults) {
  BufferResults("1\r\n 512.3\r\n");
  EXPECT_EXIT(IoErrorStop(106, kPlaceReadNumberLine), testing::ExitedWithCode(106), "");
  EXPECT_EQ(ReadWhole("dummydat.s00"), "1\r\n 512.3\r\n");
}

TEST_F(IoErrorStopDeathTest, FailedResultsWriteIsNotRetried) {
  BufferResults("1\r\n 512.3\r\n");
  EXPECT_EXIT(IoErrorStop(101, kPlaceWriteResult), testing::ExitedWithCode(101), "");
  EXPECT_EQ(ReadWhole("dummydat.s00"), "");
  EXPECT_EXIT(IoErrorStop(101, kPlaceCloseResults), testing::ExitedWithCode(101), "");
  EXPECT_EQ(ReadWhole("dummydat.s00"), "");
}

TEST_F(IoErrorStopDeathTest, BreakStopWritesOutBufferedResults) {
  BufferResults("1\r\n 512.3\r\n1\r\n");
  EXPECT_EXIT(BreakStop(), testing::ExitedWithCode(255), "");
  EXPECT_EQ(ReadWhole("dummydat.s00"), "1\r\n 512.3\r\n1\r\n");
}

}  // namespace
