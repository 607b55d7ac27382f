// wordrt end to end at terminal sizes other than 80 by 25 and under resizes:
// 80 by 24 runs with row 25 hidden, a resize is followed by a redraw centred
// in the new size (never inside the timed response), a smaller terminal
// keeps the run going; and a start that fails for want of file handles says
// so.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/ptyharness.h"

namespace {

const TrialLines kHouse = {"house", "1", "4", "101"};
const TrialLines kBlorp = {"blorp", "0", "2", "102"};
const std::string kFinished = "Finished.  Thank you for your participation.";

std::string ScreenText(const PtySession& s) {
  std::string text;
  for (int row = 1; row <= s.rows; ++row) text += RowTrimmed(s, row) + "\n";
  return text;
}

// The screen as it should show only text at (column, row): everything else blank.
std::string OnlyAt(const PtySession& s, int column, int row, const std::string& text) {
  std::string expected;
  for (int r = 1; r <= s.rows; ++r) {
    if (r == row) expected += std::string(static_cast<size_t>(column - 1), ' ') + text;
    expected += "\n";
  }
  return expected;
}

TEST(TerminalSize, EightyByTwentyFourRunsWithTheLastRowHidden) {
  SessionOptions o = Wordrt({"-iti", "0", "-delay", "0"}, {{"infile.dat", StimulusFile({kHouse})}});
  o.cols = 80;
  o.rows = 24;
  PtySession s;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << ScreenDump(s);
  EXPECT_EQ(ScreenText(s), OnlyAt(s, 40, 12, "*")) << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, " "));
  ASSERT_TRUE(WaitForTextAt(s, 38, 12, "house")) << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, "l"));
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(ScreenText(s), OnlyAt(s, 1, 1, kFinished)) << ScreenDump(s);
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101));
}

TEST(TerminalSize, UsageScreenFitsEightyByTwentyFour) {
  SessionOptions o = Wordrt({});
  o.rows = 24;
  PtySession s;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 1) << ScreenDump(s);
  EXPECT_EQ(RowTrimmed(s, 1), "Start programs with values:") << ScreenDump(s);
  EXPECT_EQ(RowTrimmed(s, 19), "              Press capital C to restart after pause") << ScreenDump(s);
}

// ---- Resize -------------------------------------------------------------------

TEST(Resize, LargerDuringTheFixationRedrawsCentredAtOnce) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0"}, {{"infile.dat", StimulusFile({kHouse})}})))
      << s.err;
  ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << ScreenDump(s);
  ASSERT_TRUE(ResizeTerminal(s, 100, 31));
  // Centred: 10 columns and 3 rows in.
  ASSERT_TRUE(WaitUntil(s, [&] { return ScreenText(s) == OnlyAt(s, 50, 15, "*"); })) << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, " "));
  ASSERT_TRUE(WaitForTextAt(s, 48, 15, "house")) << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, "l"));
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(ScreenText(s), OnlyAt(s, 11, 4, kFinished)) << ScreenDump(s);
}

// Smaller than 80 by 24 the run goes on, with what fits shown; made large
// enough again, the screen is drawn whole and centred.
TEST(Resize, SmallerKeepsTheRunGoingAndLargerAgainShowsItWhole) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0"}, {{"infile.dat", StimulusFile({kHouse, kBlorp})}})))
      << s.err;
  ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << ScreenDump(s);
  ASSERT_TRUE(ResizeTerminal(s, 60, 20));
  Pump(s, 100);
  ASSERT_TRUE(TypeKeys(s, " "));
  ASSERT_TRUE(WaitForTextAt(s, 38, 12, "house")) << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, "l"));
  ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << ScreenDump(s);
  EXPECT_EQ(ScreenText(s), OnlyAt(s, 40, 12, "*")) << ScreenDump(s);
  ASSERT_TRUE(ResizeTerminal(s, 90, 27));
  ASSERT_TRUE(WaitUntil(s, [&] { return ScreenText(s) == OnlyAt(s, 45, 13, "*"); })) << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, " "));
  ASSERT_TRUE(Respond(s, 13, "blorp", "s")) << ScreenDump(s);
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101) + Record(2, 1, 0, 2, 102));
}

// Between onset and the key nothing reaches the terminal: a resize or a
// continue in the response wait is shown only once the key has been read,
// at the next screen write.
TEST(Resize, InsideTheResponseWaitTheRedrawWaitsForTheKey) {
  struct Case {
    const char* what;
    bool resize;  // else SIGCONT
  } const cases[] = {{"resize", true}, {"SIGCONT", false}};
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0"}, {{"infile.dat", StimulusFile({kHouse, kBlorp})}})))
        << s.err;
    ASSERT_TRUE(PassFixation(s, 40, 12)) << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(WaitForTextAt(s, 38, 12, "house")) << c.what << "\n" << ScreenDump(s);
    Pump(s, 50);
    const size_t before = s.transcript.size();
    if (c.resize) {
      ASSERT_TRUE(ResizeTerminal(s, 100, 31));
    } else {
      ASSERT_TRUE(SendSignal(s, SIGCONT));
    }
    Pump(s, 300);
    EXPECT_EQ(s.transcript.size(), before) << c.what << ": written inside the response wait";
    ASSERT_TRUE(TypeKeys(s, "l"));
    const int dx = c.resize ? 10 : 0;
    const int dy = c.resize ? 3 : 0;
    ASSERT_TRUE(WaitUntil(s, [&] { return ScreenText(s) == OnlyAt(s, 40 + dx, 12 + dy, "*"); }))
        << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(TypeKeys(s, " "));
    ASSERT_TRUE(Respond(s, 12 + dy, "blorp", "s")) << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 0) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")),
              Record(1, 1, 1, 4, 101) + Record(2, 1, 0, 2, 102))
        << c.what;
  }
}

// ---- Start-up failures ------------------------------------------------------

// With no file handle left after the terminal's own, the terminal
// description cannot be read: the line says so instead of blaming TERM.
TEST(StartFailure, NoFileHandleLeftIsNamedAsSuch) {
  SessionOptions o = Wordrt({}, {{"infile.dat", StimulusFile({kHouse})}});
  o.program = "/bin/sh";
  o.args = {"-c", "exec 3>&- 4>&-; ulimit -n 4 && exec \"$0\" \"$@\"", WORDRT_BINARY, "-iti", "0"};
  PtySession s;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 1) << ScreenDump(s);
  EXPECT_NE(s.err.find("Too many open files"), std::string::npos) << s.err;
  EXPECT_EQ(s.err.find("terminfo knows"), std::string::npos) << s.err;
  EXPECT_FALSE(FileExists(s, "dummydat.s00"));
}

}  // namespace
