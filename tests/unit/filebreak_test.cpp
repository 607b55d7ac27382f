// Break requests met by file operations, and the stops' write-out on a full
// disk, on the fake file platform: an interrupted call is made again unless a
// break request is pending, a break ends the process with status 255 and
// loses no part of the record being written, a long read looks at the request every block, and
// results that a stop cannot write out are named on standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control/commandline.h"
#include "control/datafiles.h"
#include "control/driver.h"
#include "platform/dosfile.h"
#include "platform/stops.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/stimulusreader.h"
#include "unit/scratchfolder.h"
#include "fakes/fake_sysfile.h"
#include "fakes/fake_terminal.h"

namespace {

// Each test runs in a fresh temporary folder with the two files unbound.
class FileBreakTest : public testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = MakeScratchFolder("filebreak");
    ASSERT_NE(folder_, "");
    std::filesystem::current_path(folder_);
    FakeSysfileReset();
    FakeTerminalReset();
    (void)IoResult();
    stimulusFile = DosFile{};
    resultsFile = DosFile{};
    trialResult = TrialResult{};
    trialRecord = TrialRecord{};
  }
  void TearDown() override {
    for (DosFile* f : {&stimulusFile, &resultsFile}) {
      if (f->fd > 0) close(f->fd);
      *f = DosFile{};
    }
    FakeSysfileReset();
    FakeTerminalReset();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }

  static void Bind(DosFile& f, const char* name) {
    AssignFile(f, reinterpret_cast<const uint8_t*>(name), static_cast<int16_t>(std::strlen(name)));
  }
  static void OpenStimulus(const std::string& bytes) {
    WriteWholeFile("infile.dat", bytes);
    Bind(stimulusFile, "infile.dat");
    ResetFile(stimulusFile);
    ASSERT_EQ(IoResult(), 0);
  }
  static void CreateResults() {
    Bind(resultsFile, "dummydat.s00");
    RewriteFile(resultsFile);
    ASSERT_EQ(IoResult(), 0);
  }
  // The records of trials first to last, as the writer makes them: 28
  // characters each (below 10), so four fill 112 of a 128-character block.
  static void WriteRecords(int16_t first, int16_t last) {
    for (int16_t trial = first; trial <= last; ++trial) {
      trialResult.trialNumber = trial;
      trialResult.reactionTimeMs = 512.25;
      trialResult.correct = 1;
      trialRecord.answerCode = 1;
      trialRecord.conditionCode = 4;
      trialRecord.tagCode = 101;
      WriteTrialResult();
    }
  }
  static std::string Records(int16_t first, int16_t last) {
    std::string text;
    for (int16_t trial = first; trial <= last; ++trial) {
      text += std::to_string(trial) + "\r\n 512.3\r\n1\r\n1\r\n4\r\n101\r\n \r\n";
    }
    return text;
  }
  static std::string ReadAll(DosFile& f) {
    std::string text;
    for (int c = ReadFileChar(f); c >= 0; c = ReadFileChar(f)) text.push_back(static_cast<char>(c));
    return text;
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

std::string Pattern(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

using FileBreakDeathTest = FileBreakTest;

// A signal that is no break request (a resize, a continue) interrupts a call:
// the call is made again and the operation succeeds.
TEST_F(FileBreakTest, InterruptionWithoutBreakRequestIsMadeAgain) {
  const std::string text = Pattern(300);

  FakeSysfileFailCall(SysCall::kOpen, 1, EINTR);
  OpenStimulus(text);
  FakeSysfileFailCall(SysCall::kRead, 2, EINTR);
  EXPECT_EQ(ReadAll(stimulusFile), text);
  EXPECT_EQ(IoResult(), 0);

  CreateResults();
  FakeSysfileFailCall(SysCall::kWrite, 1, EINTR);
  for (char c : text) WriteFileChar(resultsFile, static_cast<uint8_t>(c));
  FakeSysfileFailCall(SysCall::kSync, 1, EINTR);
  CommitFile(resultsFile);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(FakeSysfileCalls(SysCall::kSync), 2);
  CloseFile(resultsFile);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(ReadWholeFile("dummydat.s00"), text);
}

// A break request that interrupts an open, a block read or a block write ends
// the process with status 255; the call is not made again. An interrupted
// results write keeps its characters, and the stop writes them out.
TEST_F(FileBreakDeathTest, BreakRequestInterruptingACallEndsTheProcess) {
  WriteWholeFile("infile.dat", Pattern(300));

  Bind(stimulusFile, "infile.dat");
  FakeSysfileBreakDuringCall(SysCall::kOpen, 1);
  EXPECT_EXIT({ ResetFile(stimulusFile); _exit(3); }, testing::ExitedWithCode(255), "") << "open";

  FakeSysfileReset();
  OpenStimulus(Pattern(300));
  FakeSysfileBreakDuringCall(SysCall::kRead, 2);
  EXPECT_EXIT({ ReadAll(stimulusFile); _exit(3); }, testing::ExitedWithCode(255), "") << "read";

  FakeSysfileReset();
  CreateResults();
  WriteRecords(1, 4);
  FakeSysfileShortWrites(10);
  FakeSysfileBreakDuringCall(SysCall::kWrite, 2);  // after 10 of the record's 28
  EXPECT_EXIT({ WriteRecords(5, 6); _exit(3); }, testing::ExitedWithCode(255), "") << "write";
  EXPECT_EQ(ReadWholeFile("dummydat.s00"), Records(1, 5)) << "the whole record, nothing twice";
}

// A file that never ends (a device giving NUL bytes for ever) cannot hold the
// process: the request is looked at before every block is read, so at most
// the rest of the block in hand is read after it.
TEST_F(FileBreakDeathTest, LongReadLooksAtTheRequestEveryBlock) {
  OpenStimulus(std::string(1000, '\0'));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(ReadFileChar(stimulusFile), 0);
  EXPECT_EXIT(
      {
        FakeTerminalRequestBreak();
        for (int i = 200; i < 256; ++i) {
          if (ReadFileChar(stimulusFile) != 0) _exit(4);  // the block in hand
        }
        ReadFileChar(stimulusFile);
        _exit(3);
      },
      testing::ExitedWithCode(255), "");
}

// A stop whose write-out of the buffered results fails says on standard error
// which trial is not (wholly) in the results file and why; the exit status
// stays the stop's. Records 1 to 4 are in the file; a break interrupts the
// write of record 5 after its first 10 characters (short writes of 10), and
// the stop writes out the rest, or fails to.
TEST_F(FileBreakDeathTest, StopThatCannotWriteOutNamesTheTrialNotWritten) {
  struct Case {
    const char* what;
    int failAt;  // the call from record 5's first write on that fails (0: none)
    bool secondBreak;  // a second break request instead of the failure
    const char* line;
  } const cases[] = {
      {"written out", 0, false, ""},
      {"disk full at once", 3, false,
       "^wordrt: cannot write results file dummydat\\.s00: trial 5 not written: No space left on device\n$"},
      {"disk full after 10 more", 4, false,
       "^wordrt: cannot write results file dummydat\\.s00: trial 5 not written: No space left on device\n$"},
      {"a second break ends the write-out", 3, true,
       "^wordrt: cannot write results file dummydat\\.s00: trial 5 not written: Interrupted system call\n$"},
  };
  for (const Case& c : cases) {
    FakeSysfileReset();
    FakeTerminalReset();
    std::filesystem::remove("dummydat.s00");
    CreateResults();
    WriteRecords(1, 4);
    FakeSysfileShortWrites(10);
    FakeSysfileBreakDuringCall(SysCall::kWrite, 2);
    if (c.failAt > 0 && c.secondBreak) FakeSysfileBreakDuringNthCall(c.failAt);
    if (c.failAt > 0 && !c.secondBreak) FakeSysfileFailNthCall(c.failAt, ENOSPC);
    EXPECT_EXIT({ WriteRecords(5, 6); _exit(3); }, testing::ExitedWithCode(255), c.line) << c.what;
    const size_t kept = c.failAt == 0 ? 28 : static_cast<size_t>(10 * (c.failAt - 2));
    EXPECT_EQ(ReadWholeFile("dummydat.s00"), Records(1, 4) + Records(5, 5).substr(0, kept)) << c.what;
    if (resultsFile.fd > 0) close(resultsFile.fd);
    resultsFile = DosFile{};
  }
}

// The trials are never read from the terminal itself: "-input" with no name
// while standard input is a terminal is refused with status 1 and one line.
TEST_F(FileBreakDeathTest, EmptyInputNameWithTerminalInputIsRefused) {
  struct Case {
    std::vector<const char*> args;
    bool terminal;
    bool refused;
  } const cases[] = {
      {{"-input"}, true, true},
      {{"-nodots", "-input"}, true, true},
      {{"-input"}, false, false},
      {{"-input", "trials.dat"}, true, false},
      {{"-input", "", "-input", "trials.dat"}, true, false},
      {{}, true, false},  // the usage screen follows
  };
  for (const Case& c : cases) {
    std::vector<char*> argv = {const_cast<char*>("wordrt")};
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    SetCommandLineArguments(static_cast<int>(argv.size()) - 1, argv.data());
    FakeSysfileStandardInputIsTerminal(c.terminal);
    std::string what = c.terminal ? "terminal:" : "not a terminal:";
    for (const char* a : c.args) what += std::string(" [") + a + "]";
    if (c.refused) {
      EXPECT_EXIT(RefuseTerminalStimulus(), testing::ExitedWithCode(1),
                  "^wordrt: standard input is a terminal: give a stimulus file or redirect one\n$")
          << what;
    } else {
      EXPECT_EXIT({ RefuseTerminalStimulus(); _exit(3); }, testing::ExitedWithCode(3), "^$") << what;
    }
  }
  SetCommandLineArguments(0, nullptr);
}

}  // namespace
