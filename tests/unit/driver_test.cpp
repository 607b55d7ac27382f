#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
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
  const char* report;      // standard output, whole
};

const StopCase kStopCases[] = {
    {2, kPlaceOpenStimulus, 0, "^wordrt: cannot open stimulus file infile\\.dat: ",
     "Runtime error 002 at 0001:0003.\r\n"},
    {5, kPlaceCreateResults, 0, "^wordrt: cannot create results file dummydat\\.s00: ",
     "Runtime error 005 at 0001:0004.\r\n"},
    {161, kPlaceStimulusAtEnd, 4, "^wordrt: cannot read stimulus file infile\\.dat: ",
     "Runtime error 161 at 0001:0001.\r\n"},
    {161, kPlaceReadTextLine, 4, "^wordrt: cannot read stimulus file infile\\.dat: ",
     "Runtime error 161 at 0002:0001.\r\n"},
    {106, kPlaceReadNumberLine, 3, "^wordrt: invalid number in stimulus file infile\\.dat \\(trial 3\\)\n$",
     "Runtime error 106 at 0002:0002.\r\n"},
    {101, kPlaceWriteResult, 2, "^wordrt: cannot write results file dummydat\\.s00: ",
     "Runtime error 101 at 0003:0001.\r\n"},
    {162, kPlaceCloseStimulus, 9, "^wordrt: cannot close stimulus file infile\\.dat: ",
     "Runtime error 162 at 0001:0005.\r\n"},
    {101, kPlaceCloseResults, 9, "^wordrt: cannot close results file dummydat\\.s00: ",
     "Runtime error 101 at 0001:0006.\r\n"},
};

TEST_F(IoErrorStopDeathTest, ReportOnStdoutReasonOnStderrStatusIsTheNumber) {
  for (const StopCase& c : kStopCases) {
    trialNumber = c.trial;
    EXPECT_EXIT({ CaptureStdoutTo("stdout.txt"); IoErrorStop(c.errorNumber, c.place); },
                testing::ExitedWithCode(c.errorNumber), c.reasonLine)
        << "error " << c.errorNumber << " place " << std::hex << c.place;
    EXPECT_EQ(ReadWholeFile("stdout.txt"), c.report) << "error " << c.errorNumber << " place " << std::hex << c.place;
  }
}

TEST_F(IoErrorStopDeathTest, StandardInputIsNamedAsSuch) {
  stimulusFile.name[0] = '\0';
  EXPECT_EXIT(IoErrorStop(161, kPlaceReadTextLine), testing::ExitedWithCode(161),
              "cannot read stimulus file \\(standard input\\)");
}

// The stderr line goes to the experimenter's terminal: nothing in a file name
// may steer it. Control bytes (C0, DEL, C1 raw or as UTF-8) and bytes that
// are not valid UTF-8 are shown as \xHH; printable text and UTF-8 stay.
TEST_F(IoErrorStopDeathTest, ControlBytesInTheNameAreShownEscaped) {
  struct NameCase {
    const char* name;
    const char* shown;
  };
  const NameCase cases[] = {
      {"a\x1b[2Jb.dat", "a\\x1b[2Jb.dat"},
      {"tab\tcr\rnl\n", "tab\\x09cr\\x0dnl\\x0a"},
      {"del\x7f", "del\\x7f"},
      {"m\xc3\xbcller \xe2\x82\xac.dat", "m\xc3\xbcller \xe2\x82\xac.dat"},
      {"csi\xc2\x9b" "31m", "csi\\xc2\\x9b31m"},
      {"raw\x9b" "31m", "raw\\x9b31m"},
      {"overlong\xe0\x80\x9b", "overlong\\xe0\\x80\\x9b"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"cp437 \x81", "cp437 \\x81"},
  };
  for (const NameCase& c : cases) {
    std::strcpy(stimulusFile.name, c.name);
    EXPECT_EXIT(
        {
          int fd = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
          dup2(fd, 2);
          close(fd);
          IoErrorStop(2, kPlaceOpenStimulus);
        },
        testing::ExitedWithCode(2), "");
    std::string line = ReadWholeFile("stderr.txt");
    std::string expected = std::string("wordrt: cannot open stimulus file ") + c.shown + ": ";
    EXPECT_EQ(line.substr(0, expected.size()), expected) << c.shown;
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << c.shown;
  }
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
      std::ofstream timeline("timeline.txt", std::ios::binary);
      for (const TerminalEvent& e : FakeTerminalEvents()) {
        if (e.kind == TerminalEvent::kDraw) out << e.column << ',' << e.row << ':' << e.codes << '\n';
        if (e.kind == TerminalEvent::kDraw) timeline << e.timeNs << ' ' << e.column << ',' << e.row << ':' << e.codes << '\n';
        if (e.kind == TerminalEvent::kClear) out << "clear\n";
      }
      std::ofstream("timer.txt") << "mode " << FakeTimerMode() << " counting " << FakeTimerCounting() << '\n';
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

// 65,536 trials: the 16-bit counter runs 1 to 32767, -32768 to -1, then 0.
// Without -pause no break screen comes, also not at the wrapped trial 0 (it
// would wait for a "C" that is never typed); the records keep the counter as
// it wrapped.
TEST_F(RunExperimentDeathTest, NoBreakScreenAtTheWrappedTrialZeroWithoutPause) {
  constexpr int kTrials = 65536;
  std::string trials;
  std::string keys;
  for (int i = 0; i < kTrials; ++i) {
    trials += "w\r\n1\r\n2\r\n3\r\n";
    keys += " l";
  }
  WriteWholeFile("infile.dat", trials);
  EXPECT_EXIT(
      {
        StartFakeRun({"-iti", "0", "-delay", "0"}, keys);
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  std::string results = WithoutTimes(ReadWholeFile("dummydat.s00"));
  size_t lines = 0;
  for (size_t at = results.find("\r\n"); at != std::string::npos; at = results.find("\r\n", at + 2)) ++lines;
  EXPECT_EQ(lines, size_t{kTrials} * 6);
  const std::string last = "0\r\n1\r\n1\r\n2\r\n3\r\n \r\n";
  const std::string wrapped = "\r\n-32768\r\n1\r\n1\r\n2\r\n3\r\n \r\n";
  EXPECT_EQ(results.substr(results.size() - last.size()), last);
  EXPECT_NE(results.find(wrapped), std::string::npos);
  EXPECT_EQ(ReadWholeFile("screen.txt").find("You will now receive"), std::string::npos);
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

// The fake time of the first draw of text at column,row in timeline.txt; -1
// when there is none.
int64_t DrawTimeNs(const std::string& at) {
  std::ifstream in("timeline.txt");
  int64_t ns = 0;
  std::string place;
  while (in >> ns >> place) {
    if (place == at) return ns;
  }
  return -1;
}

// The star stands on row 13 only in pairs mode with a prime time of exactly
// 0; a negative prime time gives unprimed pairs but the star of row 12.
TEST_F(RunExperimentDeathTest, StarRowOfPairsFollowsAPrimeTimeOfZero) {
  const struct {
    std::vector<std::string> args;
    const char* star;
    const char* noStar;
  } kCases[] = {
      {{"-prime", "0"}, "40,13:*\n", "40,12:*\n"},
      {{"-prime", "-50"}, "40,12:*\n", "40,13:*\n"},
      {{"-prime", "30"}, "40,12:*\n", "40,13:*\n"},
      {{"-pairs", "-prime", "-1"}, "40,12:*\n", "40,13:*\n"},
  };
  for (const auto& c : kCases) {
    std::filesystem::remove("dummydat.s00");
    WriteWholeFile("infile.dat", "doctor\r\nnurse\r\n1\r\n5\r\n301\r\n");
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-iti", "0"});
    EXPECT_EXIT(
        {
          StartFakeRun(args, " l");
          RunExperiment();
        },
        testing::ExitedWithCode(0), "");
    std::string screen = ReadWholeFile("screen.txt");
    EXPECT_NE(screen.find(c.star), std::string::npos) << c.args.back() << "\n" << screen;
    EXPECT_EQ(screen.find(c.noStar), std::string::npos) << c.args.back() << "\n" << screen;
  }
}

// Negative times wait as the signed values say: not at all (never 65,531 ms).
TEST_F(RunExperimentDeathTest, NegativeWaitsEndAtOnce) {
  WriteWholeFile("infile.dat", "house\r\n1\r\n4\r\n101\r\n");
  EXPECT_EXIT(
      {
        StartFakeRun({"-iti", "-5", "-delay", "-5", "-dotdelay", "-5"}, " l");
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  const int64_t starNs = DrawTimeNs("40,12:*");
  const int64_t dotsNs = DrawTimeNs("38,11:\xfa");
  const int64_t stimulusNs = DrawTimeNs("38,12:house");
  ASSERT_GE(starNs, 0);
  ASSERT_GE(dotsNs, 0);
  ASSERT_GE(stimulusNs, 0);
  // Only the polls of the fake clock pass between them: well under 100 ms.
  EXPECT_LT(dotsNs - starNs, 100000000) << "inter-trial wait";
  EXPECT_LT(stimulusNs - dotsNs, 100000000) << "dot delay and delay";
}

// -pause is a real number: 2.5 equals no trial number, so no break screen
// (were it cut to 2, trial 2 would wait for a C that is never typed).
TEST_F(RunExperimentDeathTest, PauseWithAFractionGivesNoBreakScreen) {
  WriteWholeFile("infile.dat", "a\r\n1\r\n1\r\n1\r\nb\r\n1\r\n2\r\n2\r\nc\r\n1\r\n3\r\n3\r\n");
  EXPECT_EXIT(
      {
        StartFakeRun({"-pause", "2.5", "-iti", "0"}, " l l l");
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadWholeFile("screen.txt").find("You will now receive"), std::string::npos);
  EXPECT_EQ(WithoutTimes(ReadWholeFile("dummydat.s00")),
            "1\r\n1\r\n1\r\n1\r\n1\r\n \r\n2\r\n1\r\n1\r\n2\r\n2\r\n \r\n3\r\n1\r\n1\r\n3\r\n3\r\n \r\n");
}

// The results file's close failing is an error stop at the close's place;
// the run has ended otherwise as a complete one would, every record in the
// file already.
TEST_F(RunExperimentDeathTest, ResultsCloseFailingIsAnErrorStop) {
  const struct {
    const char* what;
    SysCall call;
    int k;  // the results file's: the second close
    const char* results;
  } kCases[] = {
      {"close", SysCall::kClose, 2, "1\r\n1\r\n1\r\n4\r\n101\r\n \r\n2\r\n1\r\n0\r\n2\r\n102\r\n \r\n"},
  };
  for (const auto& c : kCases) {
    std::filesystem::remove("dummydat.s00");
    WriteWholeFile("infile.dat", kTwoTrials);
    EXPECT_EXIT(
        {
          StartFakeRun({"-iti", "0"}, " l s");
          FakeSysfileFailCall(c.call, c.k, ENOSPC);
          CaptureStdoutTo("stdout.txt");
          RunExperiment();
        },
        testing::ExitedWithCode(101), "^wordrt: cannot close results file dummydat\\.s00: No space left on device\n$")
        << c.what;
    EXPECT_EQ(ReadWholeFile("stdout.txt"), "Runtime error 101 at 0001:0006.\r\n") << c.what;
    EXPECT_EQ(WithoutTimes(ReadWholeFile("dummydat.s00")), c.results) << c.what;
  }
}

// The finish sets timer channel 0 back to the mode the start found (3, the
// BIOS's), with its count loaded and running.
TEST_F(RunExperimentDeathTest, FinishSetsTheTimerBackToItsMode) {
  WriteWholeFile("infile.dat", "house\r\n1\r\n4\r\n101\r\n");
  EXPECT_EXIT(
      {
        StartFakeRun({"-iti", "0"}, " l");
        if (FakeTimerMode() != 3) std::exit(3);
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(ReadWholeFile("timer.txt"), "mode 3 counting 1\n");
}

}  // namespace
