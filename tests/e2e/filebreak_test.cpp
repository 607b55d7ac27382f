// wordrt end to end where a file operation would hold the process: a stimulus
// FIFO with no writer, a stimulus file that never ends, standard input that
// never delivers, standard output that nobody reads when the error report is
// due. Every break request ends the run with status 255 and the terminal
// restored. Also: the trials are never read from the terminal itself.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/e2e/ptyharness.h"

namespace {

// The system call the child is blocked in, from /proc: its number and first
// argument; false while it runs (or when /proc does not tell).
bool BlockedCall(const PtySession& s, long& number, long& firstArgument) {
  std::ifstream in("/proc/" + std::to_string(s.pid) + "/syscall");
  std::string numberText;
  std::string argumentText;
  if (!(in >> numberText >> argumentText) || numberText == "running") return false;
  number = std::stol(numberText);
  firstArgument = std::stol(argumentText, nullptr, 16);
  return true;
}

// Pumps until the child sits in the system call number with that first
// argument (-1: any): the break request then surely meets the blocked call.
bool WaitForBlockedCall(PtySession& s, long number, long firstArgument) {
  return WaitUntil(s, [&] {
    long n = 0;
    long a = 0;
    return BlockedCall(s, n, a) && n == number && (firstArgument < 0 || a == firstArgument);
  });
}

struct BreakWay {
  const char* what;
  int signal;  // 0: the key Ctrl-\ instead
};

const BreakWay kBreakWays[] = {
    {"Ctrl-\\", 0},
    {"SIGTERM", SIGTERM},
    {"SIGINT", SIGINT},
    {"SIGHUP", SIGHUP},
};

struct HoldCase {
  const char* what;
  SessionOptions options;
  long blockedIn;      // the system call that holds the process; -1: none (a busy read)
  long blockedOn;      // its first argument (-1: any)
  bool resultsCreated;  // the results file was created (empty) before
};

std::vector<HoldCase> HoldCases() {
  std::vector<HoldCase> cases;

  HoldCase fifo{"stimulus FIFO with no writer", Wordrt({"-input", "s.fifo"}), SYS_openat, -1, false};
  fifo.options.fifos = {"s.fifo"};
  cases.push_back(fifo);

  cases.push_back({"stimulus file /dev/zero", Wordrt({"-input", "/dev/zero", "-iti", "0"}), -1, -1, true});

  HoldCase pipe{"standard input a pipe with no data", Wordrt({"-input"}), SYS_read, STDIN_FILENO, true};
  pipe.options.stdinEmptyPipe = true;
  cases.push_back(pipe);

  HoldCase full{"standard output full at the error report", Wordrt({"-input", "missing.dat"}), SYS_write,
                STDOUT_FILENO, false};
  full.options.stdoutFull = true;
  cases.push_back(full);
  return cases;
}

TEST(FileBreak, EveryBreakEndsAFileOperationThatWouldHoldTheRun) {
  for (const HoldCase& c : HoldCases()) {
    for (const BreakWay& way : kBreakWays) {
      const std::string what = std::string(c.what) + ", " + way.what;
      PtySession s;
      ASSERT_TRUE(StartSession(s, c.options)) << what << ": " << s.err;
      if (c.blockedIn >= 0) {
        ASSERT_TRUE(WaitForBlockedCall(s, c.blockedIn, c.blockedOn)) << what << "\n" << ScreenDump(s);
      } else {
        // After the space bar the reader skips NUL bytes for ever.
        ASSERT_TRUE(PassFixation(s, 40, 12)) << what << "\n" << ScreenDump(s);
        ASSERT_TRUE(WaitUntil(s, [&] { return TextAt(s, 40, 12, 1) != "*"; })) << what;
        Pump(s, 100);
      }
      if (way.signal == 0) {
        ASSERT_TRUE(TypeKeys(s, "\x1c")) << what;
      } else {
        ASSERT_TRUE(SendSignal(s, way.signal)) << what;
      }
      ASSERT_TRUE(WaitForExit(s)) << what << ": still running\n" << ScreenDump(s);
      EXPECT_EQ(ExitCode(s), 255) << what << "\n" << s.err;
      EXPECT_NE(ScreenDump(s).find("^C"), std::string::npos) << what << "\n" << ScreenDump(s);
      EXPECT_TRUE(EchoAndCanonicalAsAtStart(s)) << what;
      EXPECT_TRUE(s.cursorVisible) << what;
      EXPECT_FALSE(ApplicationKeypad(s)) << what;
      EXPECT_EQ(FileExists(s, "dummydat.s00"), c.resultsCreated) << what;
      EXPECT_EQ(ReadSessionFile(s, "dummydat.s00"), "") << what;
    }
  }
}

// A record that does not fit on the disk (here: a file size limit of 0,
// which the system reports as a file too large) is an error stop at that
// record, before the next trial begins: the report, a line naming the
// results file and the system's reason, status 101.
TEST(FileBreak, FullDiskStopsAtTheRecordThatDoesNotFit) {
  const TrialLines house = {"house", "1", "4", "101"};
  SessionOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", "ulimit -f 0 && exec \"$0\" -iti 0 -delay 0", WORDRT_BINARY};
  options.files = {{"infile.dat", StimulusFile({house, house, house})}};
  PtySession s;
  ASSERT_TRUE(StartSession(s, options)) << s.err;
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s) << s.err;
  ASSERT_TRUE(Respond(s, 12, "house", "l")) << ScreenDump(s);
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 101);
  EXPECT_EQ(s.out, "Runtime error 101 at 0003:0001.\r\n");
  // The last line; a line about the audio device may come first.
  const std::string line = "wordrt: cannot write results file dummydat.s00: File too large\n";
  ASSERT_GE(s.err.size(), line.size()) << s.err;
  EXPECT_EQ(s.err.substr(s.err.size() - line.size()), line) << s.err;
  EXPECT_TRUE(s.err.size() == line.size() || s.err[s.err.size() - line.size() - 1] == '\n') << s.err;
  EXPECT_EQ(ScreenDump(s).find("*"), std::string::npos) << "the next trial began\n" << ScreenDump(s);
  EXPECT_EQ(ReadSessionFile(s, "dummydat.s00"), "");
  EXPECT_TRUE(EchoAndCanonicalAsAtStart(s));
  EXPECT_TRUE(s.cursorVisible);
}

// "-input" with no name while standard input is the terminal: refused before
// anything reaches the terminal, with one line and status 1; no results file.
TEST(FileBreak, TerminalAsStimulusFileIsRefusedBeforeTheScreenIsCleared) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-input"}, std::vector<std::string>{"-iti", "0", "-input"}}) {
    SessionOptions options = Wordrt(args);
    options.stdinTerminal = true;
    PtySession s;
    ASSERT_TRUE(StartSession(s, options)) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 1);
    EXPECT_EQ(s.err, "wordrt: standard input is a terminal: give a stimulus file or redirect one\n");
    EXPECT_EQ(s.transcript, "") << "the terminal was written to before the refusal";
    EXPECT_FALSE(FileExists(s, "dummydat.s00"));
    EXPECT_TRUE(EchoAndCanonicalAsAtStart(s));
  }
}

}  // namespace
