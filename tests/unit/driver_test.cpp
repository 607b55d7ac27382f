#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <vector>

#include "control/commandline.h"
#include "control/datafiles.h"
#include "control/driver.h"
#include "devices/console.h"
#include "platform/dosfile.h"
#include "platform/stops.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/stimulusreader.h"
#include "unit/scratchfolder.h"
#include "fakes/fake_ports.h"
#include "fakes/fake_sysfile.h"
#include "fakes/fake_terminal.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tone.h"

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
    folder_ = MakeScratchFolder("driver");
    ASSERT_NE(folder_, "");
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
    EXPECT_EXIT({ CaptureStdoutTo("stdout.txt"); IoErrorStop(c.errorNumber, c.place); },
                testing::ExitedWithCode(c.errorNumber), c.reasonLine)
        << "error " << c.errorNumber << " place " << std::hex << c.place;
    char report[40];
    int length = FormatIoErrorReport(report, c.errorNumber, c.place);
    EXPECT_EQ(ReadWholeFile("stdout.txt"), std::string(report, static_cast<size_t>(length)))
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
  EXPECT_EQ(ReadWholeFile("dummydat.s00"), "1\r\n 512.3\r\n");
}

TEST_F(IoErrorStopDeathTest, FailedResultsWriteIsNotRetried) {
  BufferResults("1\r\n 512.3\r\n");
  EXPECT_EXIT(IoErrorStop(101, kPlaceWriteResult), testing::ExitedWithCode(101), "");
  EXPECT_EQ(ReadWholeFile("dummydat.s00"), "");
  EXPECT_EXIT(IoErrorStop(101, kPlaceCloseResults), testing::ExitedWithCode(101), "");
  EXPECT_EQ(ReadWholeFile("dummydat.s00"), "");
}

TEST_F(IoErrorStopDeathTest, BreakStopWritesOutBufferedResults) {
  BufferResults("1\r\n 512.3\r\n1\r\n");
  EXPECT_EXIT(BreakStop(), testing::ExitedWithCode(255), "");
  EXPECT_EQ(ReadWholeFile("dummydat.s00"), "1\r\n 512.3\r\n1\r\n");
}

}  // namespace

namespace {

// A whole run on the fake platform, in a fresh temporary folder.
class RunExperimentDeathTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = MakeScratchFolder("run");
    ASSERT_NE(folder_, "");
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  // In the child: the fake platform set up, and at the process's end the
  // terminal's draws written to screen.txt, one "column,row:codes" a line.
  static void StartFakeRun(const std::vector<std::string>& args, const std::string& keys) {
    static std::vector<std::string> storage;
    static std::vector<char*> argv;
    storage = {"wordrt"};
    for (const std::string& a : args) storage.push_back(a);
    argv.clear();
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    SetCommandLineArguments(static_cast<int>(storage.size()), argv.data());
    FakeTimeReset();
    FakePortsReset(1000);
    FakeTimeStepPerTickReadNs(50000);
    FakeTerminalReset();
    FakeToneReset();
    FakeSysfileReset();
    for (char k : keys) FakeTerminalQueueChar(static_cast<uint8_t>(k));
    std::atexit([] {
      std::ofstream out("screen.txt", std::ios::binary);
      for (const TerminalEvent& e : FakeTerminalEvents()) {
        if (e.kind == TerminalEvent::kDraw) out << e.column << ',' << e.row << ':' << e.codes << '\n';
        if (e.kind == TerminalEvent::kClear) out << "clear\n";
      }
    });
    InitConsole();
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

constexpr char kTwoTrials[] = "house\r\n1\r\n4\r\n101\r\nblorp\r\n0\r\n2\r\n102\r\n";

// The results file without its reaction-time lines (the second of each record).
std::string WithoutTimes(const std::string& results) {
  std::string kept;
  size_t start = 0;
  for (int line = 0; start < results.size(); ++line) {
    size_t end = results.find("\r\n", start);
    if (end == std::string::npos) end = results.size() - 2;
    if (line % 7 != 1) kept += results.substr(start, end + 2 - start);
    start = end + 2;
  }
  return kept;
}

TEST_F(RunExperimentDeathTest, TrialsAreNumberedFromOneAndTheRunFinishes) {
  WriteWholeFile("infile.dat", kTwoTrials);
  EXPECT_EXIT(
      {
        StartFakeRun({"-iti", "20"}, " l s");
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(WithoutTimes(ReadWholeFile("dummydat.s00")), "1\r\n1\r\n1\r\n4\r\n101\r\n \r\n2\r\n1\r\n0\r\n2\r\n102\r\n \r\n");
  std::string screen = ReadWholeFile("screen.txt");
  EXPECT_NE(screen.find("40,12:*\n"), std::string::npos) << screen;
  EXPECT_NE(screen.find("1,1:Finished.  Thank you for your participation."), std::string::npos) << screen;
  EXPECT_EQ(screen.find("You will now receive"), std::string::npos) << screen;
}

TEST_F(RunExperimentDeathTest, BreakScreenBeforeTheChosenTrialEndsOnCapitalC) {
  WriteWholeFile("infile.dat", "house\r\n1\r\n4\r\n101\r\nblorp\r\n1\r\n2\r\n102\r\n");
  // The "c" and the space before "C" are consumed by the break screen; were
  // the break missing, or ended by either of them, a space would start trial 2
  // and "C" would be its unrecognised, wrong response.
  EXPECT_EXIT(
      {
        StartFakeRun({"-pause", "2.0", "-iti", "0"}, " lc C l");
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(WithoutTimes(ReadWholeFile("dummydat.s00")), "1\r\n1\r\n1\r\n4\r\n101\r\n \r\n2\r\n1\r\n1\r\n2\r\n102\r\n \r\n");
  std::string screen = ReadWholeFile("screen.txt");
  size_t breakAt = screen.find("20,13:** You will now receive a short break **");
  ASSERT_NE(breakAt, std::string::npos) << screen;
  EXPECT_EQ(screen.find("You will now receive", breakAt + 7 + 20), std::string::npos) << "shown twice\n" << screen;
  size_t firstStar = screen.find("40,12:*\n");
  EXPECT_LT(firstStar, breakAt) << screen;
  EXPECT_NE(screen.find("40,12:*\n", breakAt), std::string::npos) << "no star after the break\n" << screen;
}

TEST_F(RunExperimentDeathTest, PairsWithoutPrimeTimePutTheStarOnRow13) {
  WriteWholeFile("infile.dat", "doctor\r\nnurse\r\n1\r\n5\r\n301\r\n");
  EXPECT_EXIT(
      {
        StartFakeRun({"-pairs", "-iti", "0"}, " l");
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  std::string screen = ReadWholeFile("screen.txt");
  EXPECT_NE(screen.find("40,13:*\n"), std::string::npos) << screen;
  EXPECT_EQ(WithoutTimes(ReadWholeFile("dummydat.s00")), "1\r\n1\r\n1\r\n5\r\n301\r\n \r\n");
}

TEST_F(RunExperimentDeathTest, EmptyStimulusFileFinishesWithEmptyResults) {
  WriteWholeFile("infile.dat", "\x1a" "ignored\r\n");
  EXPECT_EXIT(
      {
        StartFakeRun({"-x"}, "");
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadWholeFile("dummydat.s00"), "");
  EXPECT_EQ(ReadWholeFile("screen.txt").find('*'), std::string::npos);
}

// An invalid number in trial 2: the report, status 106, and trial 1's record
// kept in the results file although the file was never closed.
TEST_F(RunExperimentDeathTest, ErrorStopKeepsTheCompletedTrials) {
  WriteWholeFile("infile.dat", "house\r\n1\r\n4\r\n101\r\nblorp\r\n0\r\nx2\r\n102\r\n");
  EXPECT_EXIT(
      {
        StartFakeRun({"-iti", "0"}, " l ");
        RunExperiment();
      },
      testing::ExitedWithCode(106), "invalid number in stimulus file infile\\.dat \\(trial 2\\)");
  EXPECT_EQ(WithoutTimes(ReadWholeFile("dummydat.s00")), "1\r\n1\r\n1\r\n4\r\n101\r\n \r\n");
}

}  // namespace
