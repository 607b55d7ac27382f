// wordrt end to end under signals: every signal that would end the process is
// a break request in every phase of a trial (records kept, terminal restored,
// status 255), SIGPIPE and SIGXFSZ are ignored so that the failing write is
// reported as an error, and a job-control stop gives the terminal back and
// the continue takes it again.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <tuple>
#include <sstream>

#include "tests/e2e/ptyharness.h"

namespace {

const TrialLines kHouse = {"house", "1", "4", "101"};
const TrialLines kBlorp = {"blorp", "0", "2", "102"};
const std::string kBreak = "** You will now receive a short break **";

void ExpectTerminalRestored(const PtySession& s, const std::string& what) {
  EXPECT_TRUE(EchoAndCanonicalAsAtStart(s)) << what;
  EXPECT_TRUE(s.cursorVisible) << what;
  EXPECT_FALSE(ApplicationCursorKeys(s)) << what;
  EXPECT_FALSE(ApplicationKeypad(s)) << what;
}

std::string ScreenText(const PtySession& s) {
  std::string text;
  for (int row = 1; row <= s.rows; ++row) text += RowTrimmed(s, row) + "\n";
  return text;
}

// ---- Every phase, every signal ---------------------------------------------

enum class Phase { kBreakScreen, kFixation, kInterTrial, kDisplay, kResponse };

const char* PhaseName(Phase p) {
  switch (p) {
    case Phase::kBreakScreen: return "break screen";
    case Phase::kFixation: return "fixation";
    case Phase::kInterTrial: return "inter-trial wait";
    case Phase::kDisplay: return "display";
    case Phase::kResponse: return "response wait";
  }
  return "";
}

struct SignalCase {
  int signal;
  const char* name;
  bool ignored;  // the run goes on as if nothing had come
};

// Those whose default action ends the process. SIGSEGV, SIGBUS and SIGFPE
// sent from outside are left out: under the sanitizers they belong to them.
std::vector<SignalCase> SignalCases() {
  std::vector<SignalCase> cases = {
      {SIGPIPE, "SIGPIPE", true},     {SIGXFSZ, "SIGXFSZ", true},     {SIGUSR1, "SIGUSR1", false},
      {SIGUSR2, "SIGUSR2", false},    {SIGALRM, "SIGALRM", false},    {SIGTERM, "SIGTERM", false},
      {SIGQUIT, "SIGQUIT", false},    {SIGVTALRM, "SIGVTALRM", false}, {SIGPROF, "SIGPROF", false},
      {SIGIO, "SIGIO", false},        {SIGPWR, "SIGPWR", false},      {SIGXCPU, "SIGXCPU", false},
      {SIGTRAP, "SIGTRAP", false},    {SIGSYS, "SIGSYS", false},
  };
  cases.push_back({SIGRTMIN, "SIGRTMIN", false});
  cases.push_back({SIGRTMAX, "SIGRTMAX", false});
  return cases;
}

// Two trials with a break screen before the second; the signal comes in the
// given phase of trial 2, so trial 1's record is the one to keep.
void RunWithSignalIn(Phase phase, const SignalCase& sc) {
  const std::string what = std::string(sc.name) + " in the " + PhaseName(phase);
  const std::string iti = phase == Phase::kInterTrial ? "1000" : "0";
  const std::string delay = phase == Phase::kDisplay ? "1000" : "0";
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", iti, "-delay", delay, "-pause", "2"},
                                     {{"infile.dat", StimulusFile({kHouse, kBlorp})}})))
      << s.err;
  ASSERT_TRUE(PassFixation(s, 40, 12)) << what << "\n" << ScreenDump(s);
  ASSERT_TRUE(Respond(s, 12, "house", "l")) << what << "\n" << ScreenDump(s);
  ASSERT_TRUE(WaitForTextAt(s, 20, 13, kBreak)) << what << "\n" << ScreenDump(s);
  if (phase != Phase::kBreakScreen) {
    ASSERT_TRUE(TypeKeys(s, "C"));
    ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << what << "\n" << ScreenDump(s);
  }
  if (phase == Phase::kInterTrial || phase == Phase::kDisplay || phase == Phase::kResponse) {
    ASSERT_TRUE(TypeKeys(s, " "));
  }
  switch (phase) {
    case Phase::kInterTrial:  // the star cleared, nothing shown yet
      ASSERT_TRUE(WaitForTextAt(s, 40, 12, " ")) << what << "\n" << ScreenDump(s);
      break;
    case Phase::kDisplay:  // the dot rows shown, the stimulus not yet
      ASSERT_TRUE(WaitUntil(s, [&] { return !RowTrimmed(s, 11).empty(); })) << what << "\n" << ScreenDump(s);
      break;
    case Phase::kResponse:
      ASSERT_TRUE(WaitForRowText(s, 12, "blorp")) << what << "\n" << ScreenDump(s);
      break;
    default:
      break;
  }
  ASSERT_TRUE(SendSignal(s, sc.signal)) << what;

  if (sc.ignored) {
    Pump(s, 100);
    ASSERT_FALSE(s.exited) << what << "\n" << ScreenDump(s);
    if (phase == Phase::kBreakScreen) {
      ASSERT_TRUE(TypeKeys(s, "C"));
      ASSERT_TRUE(PassFixation(s, 40, 12)) << what << "\n" << ScreenDump(s);
    } else if (phase == Phase::kFixation) {
      ASSERT_TRUE(TypeKeys(s, " "));
    }
    ASSERT_TRUE(Respond(s, 12, "blorp", "s")) << what << "\n" << ScreenDump(s);
    ASSERT_TRUE(WaitForExit(s)) << what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 0) << what << "\n" << ScreenDump(s);
    EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")),
              Record(1, 1, 1, 4, 101) + Record(2, 1, 0, 2, 102))
        << what;
  } else {
    ASSERT_TRUE(WaitForExit(s)) << what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 255) << what << "\n" << ScreenDump(s);
    EXPECT_NE(ScreenText(s).find("^C"), std::string::npos) << what << "\n" << ScreenDump(s);
    if (phase != Phase::kResponse) {
      EXPECT_EQ(ScreenText(s).find("blorp"), std::string::npos)
          << what << ": nothing more is shown after the request\n" << ScreenDump(s);
    }
    EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101)) << what;
  }
  EXPECT_EQ(s.out, "") << what;
  ExpectTerminalRestored(s, what);
}

const char* PhaseId(Phase p) {
  switch (p) {
    case Phase::kBreakScreen: return "BreakScreen";
    case Phase::kFixation: return "Fixation";
    case Phase::kInterTrial: return "InterTrialWait";
    case Phase::kDisplay: return "Display";
    case Phase::kResponse: return "ResponseWait";
  }
  return "";
}

void PrintTo(Phase p, std::ostream* os) { *os << PhaseName(p); }
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// One session per phase and signal, so that they run side by side.
class SignalInPhase : public ::testing::TestWithParam<std::tuple<Phase, SignalCase>> {};

TEST_P(SignalInPhase, BreaksOrIsIgnoredKeepingRecordsAndTerminal) {
  RunWithSignalIn(std::get<0>(GetParam()), std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Phases, SignalInPhase,
                         ::testing::Combine(::testing::Values(Phase::kBreakScreen, Phase::kFixation,
                                                              Phase::kInterTrial, Phase::kDisplay,
                                                              Phase::kResponse),
                                            ::testing::ValuesIn(SignalCases())),
                         [](const ::testing::TestParamInfo<std::tuple<Phase, SignalCase>>& param) {
                           return std::string(PhaseId(std::get<0>(param.param))) + std::get<1>(param.param).name;
                         });

// ---- Writes that fail instead of killing -------------------------------------

// The report of an error stop goes to a standard output whose reader has
// gone: the write fails, the process is not killed, the status is the
// error's and the reason still reaches standard error.
TEST(BrokenPipe, ErrorStopWithStandardOutputClosedEndsWithTheErrorNumber) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0"},
                                     {{"infile.dat", StimulusFile({{"house", "abc", "4", "101"}})}})))
      << s.err;
  close(s.outPipe);
  s.outPipe = -1;
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 106) << ScreenDump(s);
  EXPECT_NE(s.err.find("invalid number"), std::string::npos) << s.err;
  ExpectTerminalRestored(s, "standard output closed");
}

// A results file that reaches the file size limit: the write fails with
// EFBIG, which is disk full (101), instead of SIGXFSZ killing the process and
// losing the terminal. Only whole 128-character blocks reach the file.
TEST(FileSizeLimit, ResultsBeyondTheLimitAreDiskFull) {
  std::vector<TrialLines> trials;
  for (int i = 0; i < 80; ++i) trials.push_back(kHouse);
  SessionOptions o = Wordrt({}, {{"infile.dat", StimulusFile(trials)}});
  o.program = "/bin/sh";
  o.args = {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", WORDRT_BINARY, "-iti", "0", "-delay", "0"};
  PtySession s;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  int typed = 0;
  while (typed < 80 && PassFixation(s, 40, 12) && Respond(s, 12, "house", "l")) ++typed;
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_LT(typed, 80) << "the limit was never reached";
  EXPECT_EQ(ExitCode(s), 101) << ScreenDump(s);
  EXPECT_EQ(s.out, "Runtime error 101 at 0003:0001.\r\n");
  EXPECT_NE(s.err.find("dummydat.s00"), std::string::npos) << s.err;
  const std::string results = ReadSessionFile(s, "dummydat.s00");
  EXPECT_FALSE(results.empty());
  EXPECT_EQ(results.size() % 128, 0u) << results.size();
  ExpectTerminalRestored(s, "file size limit");
}

// ---- Job control ----------------------------------------------------------------

// The process's state letter from /proc ('T' when stopped); 0 when gone.
char ProcessState(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

// The one child of parent, or -1.
pid_t ChildOf(pid_t parent) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(f, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) found = pid;
  }
  closedir(proc);
  return found;
}

bool Raw(const PtySession& s) {
  struct termios now {};
  return ReadTermios(s, now) && (now.c_lflag & (ECHO | ICANON)) == 0;
}

// wordrt as a job of a shell with job control, as it runs from an
// interactive shell: SIGTSTP stops it with the terminal given back (cooked,
// echo on, cursor visible, keypad off); the shell's fg continues it with the
// terminal raw again and the screen drawn again; a key then needs no Enter.
TEST(JobControl, StopGivesTheTerminalBackAndContinueTakesItAgain) {
  SessionOptions o = Wordrt({}, {{"infile.dat", StimulusFile({kHouse, kBlorp})}});
  o.program = "/bin/sh";
  o.args = {"-c",
            "set -m; \"$0\" \"$@\"; while [ ! -e go ]; do sleep 0.02; done; fg >/dev/null",
            WORDRT_BINARY, "-iti", "0", "-delay", "0"};
  PtySession s;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
  ASSERT_TRUE(Respond(s, 12, "house", "l")) << ScreenDump(s);
  ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << ScreenDump(s);
  const pid_t wordrt = ChildOf(s.pid);
  ASSERT_GT(wordrt, 0);
  ASSERT_TRUE(Raw(s));

  ASSERT_EQ(kill(wordrt, SIGTSTP), 0);
  ASSERT_TRUE(WaitUntil(s, [&] { return ProcessState(wordrt) == 'T'; })) << ScreenDump(s);
  Pump(s, 50);
  ExpectTerminalRestored(s, "stopped");
  EXPECT_EQ(TextAt(s, 40, 12, 1), " ") << "the screen is left cleared\n" << ScreenDump(s);

  std::ofstream(s.dir + "/go").put('\n');
  ASSERT_TRUE(WaitUntil(s, [&] { return ProcessState(wordrt) != 'T' && Raw(s); })) << ScreenDump(s);
  // Drawn again from the screen's own contents: the star, nothing else.
  ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << ScreenDump(s);
  EXPECT_EQ(ScreenText(s), std::string(11, '\n') + std::string(39, ' ') + "*\n" + std::string(13, '\n'))
      << ScreenDump(s);
  EXPECT_FALSE(s.cursorVisible);
  EXPECT_TRUE(ApplicationKeypad(s));
  ASSERT_TRUE(TypeKeys(s, " "));
  ASSERT_TRUE(Respond(s, 12, "blorp", "s")) << ScreenDump(s);
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101) + Record(2, 1, 0, 2, 102));
  ExpectTerminalRestored(s, "after the run");
}

// Started outside any job control (an orphaned process group), SIGTSTP
// cannot stop the process: the terminal must be taken again at once, not
// left cooked for the rest of the run.
TEST(JobControl, StopThatCannotStopLeavesTheTerminalRaw) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0"}, {{"infile.dat", StimulusFile({kHouse})}})))
      << s.err;
  ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << ScreenDump(s);
  const size_t before = s.transcript.size();
  ASSERT_TRUE(SendSignal(s, SIGTSTP));
  // The terminal given back (cursor on, so the stop was taken), then at once
  // taken again and the screen drawn anew.
  ASSERT_TRUE(WaitUntil(s, [&] { return s.transcript.find("\x1b[?25h", before) != std::string::npos; }))
      << ScreenDump(s);
  ASSERT_TRUE(WaitUntil(s, [&] { return Raw(s) && TextAt(s, 40, 12, 1) == "*" && !s.cursorVisible; }))
      << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, " "));
  ASSERT_TRUE(Respond(s, 12, "house", "l")) << ScreenDump(s);
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101));
}

// A stop that cannot be caught (SIGSTOP), during which someone else (a
// shell taking its terminal back) sets cooked modes: the continue takes the
// terminal again, keeps the screen and the run goes on.
TEST(JobControl, ContinueAfterAnUncaughtStopTakesTheTerminalAgain) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0"}, {{"infile.dat", StimulusFile({kHouse})}})))
      << s.err;
  ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << ScreenDump(s);
  ASSERT_TRUE(SendSignal(s, SIGSTOP));
  ASSERT_TRUE(WaitUntil(s, [&] { return ProcessState(s.pid) == 'T'; })) << ScreenDump(s);
  ASSERT_EQ(tcsetattr(s.slave, TCSANOW, &s.termiosAtStart), 0);
  ASSERT_FALSE(Raw(s));
  ASSERT_TRUE(SendSignal(s, SIGCONT));
  ASSERT_TRUE(WaitUntil(s, [&] { return Raw(s); })) << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, " "));
  ASSERT_TRUE(Respond(s, 12, "house", "l")) << ScreenDump(s);
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101));
}

}  // namespace
