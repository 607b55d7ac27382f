// wordrt end to end at 80 by 25: the usage screen, the refusal, the error
// and break stops, the fixation and break screens, a complete run, the
// terminal size, and the terminal as it is left after every kind of end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>


#include "tests/e2e/ptyharness.h"

namespace {

// Compared with row 1 after trimming, so no trailing blanks belong here. The centred-screen test
// also uses its cell count as the width to read.
const std::string kFinished = "Finished.  Thank you for your participation.";
// 40 characters long and expected from column 20 of row 13, which is 40 - 40 / 2, so it fills
// columns 20 to 59.
const std::string kBreak = "** You will now receive a short break **";

// The word, then three numbers that come back unchanged as the last three arguments of Record. The
// first number decides the right answer: with 1 a right-hand key such as l is correct, with 0 a
// left-hand key such as s.
const TrialLines kHouse = {"house", "1", "4", "101"};
const TrialLines kBlorp = {"blorp", "0", "2", "102"};
const TrialLines kTable = {"table", "1", "3", "103"};

// Fills text with blanks up to width. Text must not be longer than width, because the subtraction
// is unsigned and would wrap to a huge count. It counts bytes, so it suits ASCII text only.
std::string Padded(const std::string& text, int width = 80) {
  return text + std::string(static_cast<size_t>(width) - text.size(), ' ');
}

// Checks what every end of a run must leave: the terminal's modes as they
// were and the cursor visible.
void ExpectTerminalRestored(const PtySession& s, const std::string& what) {
  // Compared with the modes recorded at the start, not with fixed values. The cursor and the two
  // keypad modes are checked apart because they are states of the emulated screen, not of the line
  // settings.
  EXPECT_TRUE(EchoAndCanonicalAsAtStart(s)) << what;
  EXPECT_TRUE(s.cursorVisible) << what;
  EXPECT_FALSE(ApplicationCursorKeys(s)) << what;
  EXPECT_FALSE(ApplicationKeypad(s)) << what;
}

// Rows from to to, trimmed, one a line: compared whole, so that a failure
// shows the screen once.
std::string Rows(const PtySession& s, int from, int to) {
  // Both ends are included and rows count from 1. Each row ends in a newline, blank ones too, so
  // the text has the same form as that of Lines and the two can be compared directly.
  std::string text;
  for (int row = from; row <= to; ++row) text += RowTrimmed(s, row) + "\n";
  return text;
}

// The expected side of a comparison with Rows. Entries must come without trailing blanks there,
// since Rows trims; the usage screen test instead pads both sides to full width.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Counts lines, not occurrences: a line holding the word twice counts once. An empty word is found
// in any line, so it counts the lines themselves: "a\nb\n" gives 2 and an empty text 0.
int LinesContaining(const std::string& text, const std::string& word) {
  int count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline still counts. pos then becomes size + 1, which ends the loop;
    // after a final newline pos equals size, so no empty extra line is counted.
    if (end == std::string::npos) end = text.size();
    if (text.substr(pos, end - pos).find(word) != std::string::npos) ++count;
    pos = end + 1;
  }
  return count;
}

// Run without arguments. A valid stimulus file is supplied all the same, so the status 1 comes
// from the missing options and not from a missing file.
TEST(UsageScreen, NineteenLinesStatusOneTerminalRestored) {
  const std::vector<std::string> lines = {
      "Start programs with values:",
      "",
      "-dots         present dots                        default=dots",
      "-nodots       do not present dots",
      "-erasedots    erase dots after presentation       default=keep dots",
      "-dotdelay ### delay ### msecs after dots          defailt=0msec",
      "-delay ###    delay ### msecs                     default=90msec",
      "-compound     use a compound word stimulus set    ",
      "-cond #1 #2   with compound set, add #2 to condition #1",
      "-pairs        use a paired word stimulus set",
      "-normal       use a normal stimulus set           default=normal ",
      "-multiple     allow multiple words on a line      default=no",
      "-iti ###      use a ### msec delay before trial   default = 500",
      "-prime ###    present first member of pair as prime for ### msec",
      "-name XXXX    XXXX is the name of the experiment  default=dummy",
      "-subject XX   XX is the subject identifier        default=00",
      "-input XXX    use XXX as the input datafile       default=infile.dat",
      "-pause XXX    Give a pause before trial XXX       default=none",
      "              Press capital C to restart after pause",
  };
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({}, {{"infile.dat", StimulusFile({kHouse})}}))) << s.err;
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 1) << ScreenDump(s);
  std::vector<std::string> screen;
  for (const std::string& line : lines) screen.push_back(Padded(line));
  // The 19 usage lines are followed by six blank rows. They are padded to 80 blanks because
  // RowText, unlike RowTrimmed, returns the full width of the row.
  screen.resize(25, Padded(""));
  std::vector<std::string> shown;
  for (int row = 1; row <= 25; ++row) shown.push_back(RowText(s, row));
  EXPECT_EQ(Lines(shown), Lines(screen)) << ScreenDump(s);
  EXPECT_EQ(s.out, "");
  EXPECT_FALSE(FileExists(s, "dummydat.s00"));
  ExpectTerminalRestored(s, "after the usage screen");
}

// A mask option the run cannot take: the usage screen with the reason below
// it, status 1, nothing written.
TEST(UsageScreen, MaskOptionsWithoutAPrimeAreRefused) {
  // The first two cases have mask options but no -prime, and -pairs does not stand in for it. The
  // third has its prime but writes 5OO with two letters O, so the number itself is refused.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } cases[] = {
      {{"-mask", "500"}, "-mask, -bmask and -maskchar need -prime ###"},
      {{"-pairs", "-bmask", "30", "-maskchar", "X"}, "-mask, -bmask and -maskchar need -prime ###"},
      {{"-prime", "50", "-mask", "5OO"}, "-mask ### and -bmask ### take whole msecs from 0 to 32767"},
  };
  for (const auto& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(c.args, {{"infile.dat", StimulusFile({kHouse})}}))) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 1) << ScreenDump(s);
    // Only the first and last usage lines are checked, as the test above compares the full text.
    // Row 20 stays blank, the reason stands on row 21, and rows 22 to 25 must be empty.
    EXPECT_EQ(RowTrimmed(s, 1), "Start programs with values:");
    EXPECT_EQ(RowTrimmed(s, 19), "              Press capital C to restart after pause");
    EXPECT_EQ(Rows(s, 20, 25), Lines({"", c.reason, "", "", "", ""})) << ScreenDump(s);
    EXPECT_EQ(s.out, "");
    EXPECT_FALSE(FileExists(s, "dummydat.s00"));
    ExpectTerminalRestored(s, c.reason);
  }
}

// The results name is built from the options: exp and 7 give expdat.s7, and the defaults give
// dummydat.s00. The last case has an empty results file, which must be refused like a full one.
TEST(Refusal, ExistingResultsFileIsNeverTouched) {
  const std::string earlier = "1\r\n 523.5\r\n1\r\n1\r\n4\r\n101\r\n \r\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<SessionFile> files;
    const char* resultsName;
  } const cases[] = {
      {"defaults", {"-iti", "0"}, {{"dummydat.s00", earlier}, {"infile.dat", StimulusFile({kHouse})}}, "dummydat.s00"},
      // The refusal comes before the stimulus file is looked at.
      {"stimulus file missing too", {"-iti", "0"}, {{"dummydat.s00", earlier}}, "dummydat.s00"},
      {"name and subject", {"-name", "exp", "-subject", "7"}, {{"expdat.s7", ""}}, "expdat.s7"},
  };
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(c.args, c.files))) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 1) << c.what << "\n" << ScreenDump(s);
    std::vector<std::string> screen = {std::string("The output file, ") + c.resultsName + " already exists!!",
                                       "If you wish to re-run this subject, first erase the file."};
    // The new entries are empty strings, which is how Rows shows a blank row. This makes the
    // comparison cover rows 3 to 25 as well, so stray output there fails the test.
    screen.resize(25);
    EXPECT_EQ(Rows(s, 1, 25), Lines(screen)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(s.out, "") << c.what;
    // Byte for byte, including the carriage returns, so opening the file for writing and then
    // refusing would show up as a truncated file.
    for (const SessionFile& f : c.files) EXPECT_EQ(ReadSessionFile(s, f.name), f.bytes) << c.what;
    ExpectTerminalRestored(s, c.what);
  }
}

// The report with its error number goes to standard output and ends in CR LF. The file name
// appears only on standard error, in exactly one line.
TEST(ErrorStop, MissingStimulusFileReportsTwo) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0"}))) << s.err;
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 2) << ScreenDump(s);
  EXPECT_EQ(s.out, "Runtime error 002 at 0001:0003.\r\n");
  EXPECT_EQ(LinesContaining(s.err, "infile.dat"), 1) << s.err;
  // The stimulus file is opened before the results file is created.
  EXPECT_FALSE(FileExists(s, "dummydat.s00"));
  ExpectTerminalRestored(s, "after error 2");
}

// File names come from the command line; on the stderr line their control
// bytes are shown escaped, so that none reaches the experimenter's terminal.
TEST(ErrorStop, ControlBytesInFileNamesAreShownEscaped) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string shown;
  };
  // In the second case the slash points into a directory that does not exist, so creating the
  // results file fails with 3 while infile.dat opens normally. Of the seven characters given to
  // -name, the expected file name keeps the first five.
  const std::vector<Case> cases = {
      {{"-input", "in\x1b]0;title\x07.dat"}, 2, "cannot open stimulus file in\\x1b]0;title\\x07.dat: "},
      {{"-name", "no/\x1b[2J"}, 3, "cannot create results file no/\\x1b[dat.s00: "},
  };
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(c.args, {{"infile.dat", StimulusFile({kHouse})}}))) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), c.status) << s.err;
    EXPECT_EQ(LinesContaining(s.err, "wordrt: " + c.shown), 1) << s.err;
    // Looks for a raw escape or bell byte anywhere in standard error, not just in the line matched
    // above.
    EXPECT_EQ(s.err.find_first_of("\x1b\x07"), std::string::npos) << s.err;
    ExpectTerminalRestored(s, c.shown);
  }
}

// The third fixation still appears and takes the space bar; the bad field stops the run only after
// that. No part of trial 3 may reach the results file.
TEST(ErrorStop, InvalidNumberOnThirdTrialKeepsTheFirstTwoRecords) {
  const TrialLines broken = {"table", "abc", "3", "103"};
  PtySession s;
  ASSERT_TRUE(StartSession(
      s, Wordrt({"-iti", "0", "-delay", "0"}, {{"infile.dat", StimulusFile({kHouse, kBlorp, broken})}})))
      << s.err;
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
  ASSERT_TRUE(Respond(s, 12, "house", "l")) << ScreenDump(s);
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
  ASSERT_TRUE(Respond(s, 12, "blorp", "s")) << ScreenDump(s);
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 106) << ScreenDump(s);
  // The place is the program's own; its form is four and four upper-case hex digits.
  std::string place = s.out.size() == 33 ? s.out.substr(21, 9) : "";
  EXPECT_EQ(s.out.substr(0, 21), "Runtime error 106 at ") << s.out;
  EXPECT_TRUE(place.size() == 9 && place[4] == ':' &&
              place.find_first_not_of("0123456789ABCDEF:") == std::string::npos)
      << s.out;
  EXPECT_EQ(s.out.size() >= 3 ? s.out.substr(s.out.size() - 3) : "", ".\r\n") << s.out;
  // The reaction times differ from run to run, so MaskReactionTimes levels them before the
  // comparison. The other arguments of Record are the trial number, whether the answer was
  // correct, and the three numbers of the trial.
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101) + Record(2, 1, 0, 2, 102));
  EXPECT_EQ(RowTrimmed(s, 1).find(kFinished), std::string::npos);
  ExpectTerminalRestored(s, "after error 106");
}

// Each case runs a single trial. It checks the star and the row of the word together, because both
// move with the mode: star on 13 and word on 14 for pairs without a prime, both on 12 otherwise.
TEST(Fixation, StarRowByModeThenSpaceStartsTheTrial) {
  // A paired trial has two words before its three numbers. The second word is the one that must be
  // answered, so each paired case waits for nurse.
  const TrialLines pair = {"doctor", "nurse", "1", "5", "301"};
  struct Case {
    std::vector<std::string> args;
    TrialLines trial;
    int starRow;
    int shownRow;
    const char* shown;  // what the trial shows once the space bar is pressed
  } const cases[] = {
      {{}, kHouse, 12, 12, "house"},
      // Pairs without a prime: the star one row lower.
      {{"-pairs"}, pair, 13, 14, "nurse"},
      {{"-prime", "0"}, pair, 13, 14, "nurse"},
      // A primed pair keeps the star on the stimulus row.
      {{"-prime", "50"}, pair, 12, 12, "nurse"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-iti", "0", "-delay", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string what = c.args.empty() ? "normal" : c.args[0];
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(args, {{"infile.dat", StimulusFile({c.trial})}}))) << s.err;
    ASSERT_TRUE(WaitForTextAt(s, 40, c.starRow, "*")) << what << "\n" << ScreenDump(s);
    std::vector<std::string> screen(25);
    // Row numbers start at 1 and vector indexes at 0. The 39 blanks put the star in column 40, and
    // the other 24 rows must be empty.
    screen[static_cast<size_t>(c.starRow - 1)] = std::string(39, ' ') + "*";
    EXPECT_EQ(Rows(s, 1, 25), Lines(screen)) << what;
    EXPECT_FALSE(s.cursorVisible) << what;
    ASSERT_TRUE(TypeKeys(s, " "));
    ASSERT_TRUE(Respond(s, c.shownRow, c.shown, "l")) << what << "\n" << ScreenDump(s);
    ASSERT_TRUE(WaitForExit(s)) << what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 0) << what;
  }
}

// With three trials and a break before trial 2, the run shows both that the break comes between
// trials 1 and 2 and that it does not come again.
TEST(BreakScreen, ShownBeforeTheChosenTrialAndEndedOnlyByCapitalC) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0", "-pause", "2"},
                                     {{"infile.dat", StimulusFile({kHouse, kBlorp, kTable})}})))
      << s.err;
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
  ASSERT_TRUE(Respond(s, 12, "house", "l")) << ScreenDump(s);
  ASSERT_TRUE(WaitForTextAt(s, 20, 13, kBreak)) << ScreenDump(s);
  EXPECT_EQ(RowTrimmed(s, 12), "") << ScreenDump(s);
  // A small c, the space bar and Ctrl-C are ignored here; the break stays.
  ASSERT_TRUE(TypeKeys(s, "c \x03"));
  // Nothing visible marks an ignored key, so the test gives the program 300 ms to react wrongly
  // before it looks at the screen.
  Pump(s, 300);
  EXPECT_EQ(TextAt(s, 20, 13, CellCount(kBreak)), kBreak) << ScreenDump(s);
  // The star of trial 2 must not have appeared. Together with the line above, this shows that none
  // of the three keys ended the break.
  EXPECT_EQ(TextAt(s, 40, 12, 1), " ") << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, "C"));
  ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << ScreenDump(s);
  EXPECT_EQ(RowTrimmed(s, 13), "") << "the break message is cleared\n" << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, " "));
  ASSERT_TRUE(Respond(s, 12, "blorp", "s")) << ScreenDump(s);
  // Only once: no break before trial 3.
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
  ASSERT_TRUE(Respond(s, 12, "table", "l")) << ScreenDump(s);
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")),
            Record(1, 1, 1, 4, 101) + Record(2, 1, 0, 2, 102) + Record(3, 1, 1, 3, 103));
}

// The stop comes while trial 3 waits at its star, with two records finished. Blorp is answered
// with the right-hand key l on purpose, so its record must say 0: a wrong answer is kept like a
// correct one.
TEST(BreakStop, AtTheFixationKeepsTheCompletedTrials) {
  struct Case {
    const char* what;
    int signal;  // 0: the key Ctrl-\ instead
  } const cases[] = {
      {"Ctrl-\\", 0},
      {"SIGTERM", SIGTERM},
      {"SIGINT", SIGINT},
      {"SIGHUP", SIGHUP},
  };
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0"},
                                       {{"infile.dat", StimulusFile({kHouse, kBlorp, kTable})}})))
        << s.err;
    ASSERT_TRUE(PassFixation(s, 40, 12)) << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(Respond(s, 12, "house", "l")) << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(PassFixation(s, 40, 12)) << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(Respond(s, 12, "blorp", "l")) << c.what << "\n" << ScreenDump(s);
    // The star must be on the screen before the break is sent. Otherwise the request could arrive
    // while trial 2 is still being finished, and the place of the ^C would not be fixed.
    ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << c.what << "\n" << ScreenDump(s);
    if (c.signal == 0) {
      ASSERT_TRUE(TypeKeys(s, "\x1c"));
    } else {
      ASSERT_TRUE(SendSignal(s, c.signal));
    }
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 255) << c.what << "\n" << ScreenDump(s);
    // "^C" at the cursor, which the fixation left on the star.
    EXPECT_EQ(TextAt(s, 40, 12, 2), "^C") << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(Rows(s, 1, 25).find("Finished"), std::string::npos) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(s.out, "") << c.what;
    EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101) + Record(2, 0, 0, 2, 102))
        << c.what;
    ExpectTerminalRestored(s, c.what);
  }
}

// In both cases trial 1 is complete and trial 2 has no answer yet, so the file must hold exactly
// one record.
TEST(BreakStop, DuringTheResponseWaitOrTheBreakScreenRecordsNothingMore) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
  } const cases[] = {
      {"response wait", {"-iti", "0", "-delay", "0"}},
      {"break screen", {"-iti", "0", "-delay", "0", "-pause", "2"}},
  };
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(c.args, {{"infile.dat", StimulusFile({kHouse, kBlorp})}}))) << s.err;
    ASSERT_TRUE(PassFixation(s, 40, 12)) << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(Respond(s, 12, "house", "l")) << c.what << "\n" << ScreenDump(s);
    // Tells the two cases apart: the response case has four arguments, the break case six because
    // of -pause 2.
    if (c.args.size() > 4) {
      ASSERT_TRUE(WaitForTextAt(s, 20, 13, kBreak)) << c.what << "\n" << ScreenDump(s);
    } else {
      ASSERT_TRUE(PassFixation(s, 40, 12)) << c.what << "\n" << ScreenDump(s);
      // Waits until the word is shown, so that the break arrives in the response wait and not in
      // the delay before it.
      ASSERT_TRUE(WaitForRowText(s, 12, "blorp")) << c.what << "\n" << ScreenDump(s);
    }
    ASSERT_TRUE(TypeKeys(s, "\x1c"));
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 255) << c.what << "\n" << ScreenDump(s);
    // Searches the whole screen, since the cursor stands in a different place in the two cases.
    EXPECT_NE(Rows(s, 1, 25).find("^C"), std::string::npos) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101)) << c.what;
    ExpectTerminalRestored(s, c.what);
  }
}

// A crash (a power cut, an out-of-memory kill: SIGKILL of the whole process
// group, which no handler sees) takes only the trial under way: every record
// completed before it is in the file, whatever the phase of the next trial
// and however many records there are (one, and past a 128-byte block).
TEST(Crash, KillOfTheProcessGroupKeepsEveryCompletedRecord) {
  // The point in the trial after the completed ones at which the kill arrives. The failure text
  // prints it as a number: 0 for the fixation, 1 for the inter-trial wait, 2 for the response.
  enum class Phase { kFixation, kInterTrial, kResponse };
  struct Case {
    int completed;  // trials done before the kill
    Phase phase;    // of the next trial
  } const cases[] = {
      {1, Phase::kFixation}, {2, Phase::kResponse}, {3, Phase::kInterTrial},
      {4, Phase::kFixation}, {5, Phase::kFixation}, {5, Phase::kResponse},
  };
  // One more than the largest completed count, so there is always a next trial to interrupt. A new
  // case with 6 completed trials would need this raised.
  const int trials = 6;
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.completed) + " trials, then phase " +
                             std::to_string(static_cast<int>(c.phase));
    const std::string iti = c.phase == Phase::kInterTrial ? "60000" : "0";
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt({"-iti", iti, "-delay", "0"},
                                       {{"infile.dat", StimulusFile(std::vector<TrialLines>(trials, kHouse))}})))
        << s.err;
    std::string expected;
    for (int trial = 1; trial <= c.completed; ++trial) {
      ASSERT_TRUE(PassFixation(s, 40, 12)) << what << "\n" << ScreenDump(s);
      ASSERT_TRUE(Respond(s, 12, "house", "l")) << what << "\n" << ScreenDump(s);
      expected += Record(trial, 1, 1, 4, 101);
    }
    if (c.phase == Phase::kFixation) {
      ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << what << "\n" << ScreenDump(s);
    } else {
      ASSERT_TRUE(PassFixation(s, 40, 12)) << what << "\n" << ScreenDump(s);
      // The response phase is recognised by the word on row 12. For the inter-trial phase it is
      // enough that the star has gone, since nothing else marks its beginning.
      if (c.phase == Phase::kResponse) ASSERT_TRUE(WaitForRowText(s, 12, "house")) << what << "\n" << ScreenDump(s);
      else ASSERT_TRUE(WaitUntil(s, [&] { return TextAt(s, 40, 12, 1) != "*"; })) << what;
    }
    // A negative pid addresses the whole process group, so the child must lead a group of its own.
    // The terminal is not checked afterwards, because a killed program cannot restore it.
    ASSERT_EQ(kill(-s.pid, SIGKILL), 0) << what;
    ASSERT_TRUE(WaitForExit(s)) << what;
    EXPECT_TRUE(WIFSIGNALED(s.waitStatus) && WTERMSIG(s.waitStatus) == SIGKILL) << what;
    EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), expected) << what;
  }
}

// The expected file is built from the same table that drives the keys, so a new step needs only a
// new row. The numbers include negative ones and -32768, the lowest 16-bit value.
TEST(CompleteRun, ClosingMessageAndOneRecordPerTrial) {
  struct Step {
    TrialLines trial;
    const char* atFixation;  // typed before the space bar, consumed there
    const char* key;         // the response
    int correct;
  } const steps[] = {
      // Right-hand trials.
      {{"house", "1", "4", "101"}, "", "l", 1},
      {{"chair", "1", "1", "-7"}, "s", ";", 1},  // the early s never reaches the response
      {{"table", "5", "2", "103"}, "", "a", 0},
      {{"lamp", "1", "3", "104"}, "", "L", 0},  // a capital is unrecognised: left hand
      // Left-hand trials.
      {{"blorp", "0", "2", "102"}, "l", "s", 1},
      {{"frimp", "-1", "0", "-32768"}, "", "/", 0},
      {{"snard", "0", "10", "0"}, "", "X", 1},
  };
  std::vector<TrialLines> trials;
  std::string expected;
  int number = 0;
  for (const Step& st : steps) {
    trials.push_back(st.trial);
    ++number;
    // The fields are turned into numbers, so the record is compared by value with what the
    // stimulus file held. The trial number counts from 1.
    expected += Record(number, st.correct, std::stoi(st.trial[1]), std::stoi(st.trial[2]), std::stoi(st.trial[3]));
  }
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0"}, {{"infile.dat", StimulusFile(trials)}}))) << s.err;
  for (const Step& st : steps) {
    ASSERT_TRUE(PassFixation(s, 40, 12, st.atFixation)) << st.trial[0] << "\n" << ScreenDump(s);
    ASSERT_TRUE(Respond(s, 12, st.trial[0], st.key)) << st.trial[0] << "\n" << ScreenDump(s);
  }
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  std::vector<std::string> screen = {kFinished};
  screen.resize(25);
  EXPECT_EQ(Rows(s, 1, 25), Lines(screen)) << ScreenDump(s);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), expected);
  ExpectTerminalRestored(s, "after a complete run");
}

// No fixation is awaited: with no trial to run, the program goes straight to the closing message
// and ends with 0 without a key.
TEST(CompleteRun, EmptyStimulusFileGivesNoTrialAndAnEmptyResultsFile) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0"}, {{"infile.dat", ""}}))) << s.err;
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(RowTrimmed(s, 1), kFinished) << ScreenDump(s);
  // Existence needs its own check, because a file that was never created also reads as an empty
  // string.
  EXPECT_TRUE(FileExists(s, "dummydat.s00"));
  EXPECT_EQ(ReadSessionFile(s, "dummydat.s00"), "");
}

// With -input as the last argument the trials come from standard input,
// which the terminal leaves free.
TEST(CompleteRun, EmptyInputNameReadsTheTrialsFromStandardInput) {
  // The stimulus file gets another name than the default infile.dat, which is absent, so the trial
  // can only have come from standard input.
  SessionOptions o = Wordrt({"-iti", "0", "-delay", "0", "-input"}, {{"trials.txt", StimulusFile({kBlorp})}});
  o.stdinFile = "trials.txt";
  PtySession s;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
  ASSERT_TRUE(Respond(s, 12, "blorp", "d")) << ScreenDump(s);
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 0, 2, 102));
}

// The first case is short in both directions, the second by one column only and the third by one
// row only, so each limit is tested alone.
TEST(TerminalSize, TooSmallIsRefusedWithOneLine) {
  struct Case {
    int cols, rows;
  } const cases[] = {
      {70, 20},
      {79, 25},
      {80, 23},
  };
  for (const Case& c : cases) {
    SessionOptions o = Wordrt({"-iti", "0"}, {{"infile.dat", StimulusFile({kHouse})}});
    o.cols = c.cols;
    o.rows = c.rows;
    PtySession s;
    ASSERT_TRUE(StartSession(s, o)) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << c.cols << "x" << c.rows << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 1) << c.cols << "x" << c.rows;
    // The empty word matches any line, so this demands exactly one line on standard error. The
    // next check adds that the line is ended by a newline.
    EXPECT_EQ(LinesContaining(s.err, ""), 1) << c.cols << "x" << c.rows << ": " << s.err;
    EXPECT_TRUE(!s.err.empty() && s.err.back() == '\n') << c.cols << "x" << c.rows;
    // The size needed and the size found.
    const std::string found = std::to_string(c.cols) + " by " + std::to_string(c.rows);
    EXPECT_NE(s.err.find("80 by 24"), std::string::npos) << s.err;
    EXPECT_NE(s.err.find(found), std::string::npos) << s.err;
    EXPECT_FALSE(FileExists(s, "dummydat.s00")) << c.cols << "x" << c.rows;
    ExpectTerminalRestored(s, "too small");
  }
}

// The 80 by 25 screen is moved by half the spare room, rounded down: 100 by 30 gives 10 and 2, 81
// by 26 gives 0 and 0, 101 by 27 gives 10 and 1. An odd column or row is left over at the right or
// the bottom.
TEST(TerminalSize, LargerTerminalShowsTheScreenCentred) {
  struct Case {
    int cols, rows;
  } const cases[] = {
      {100, 30},
      {81, 26},
      {101, 27},
  };
  for (const Case& c : cases) {
    const int dx = (c.cols - 80) / 2;
    const int dy = (c.rows - 25) / 2;
    SessionOptions o = Wordrt({"-iti", "0", "-delay", "0"}, {{"infile.dat", StimulusFile({kHouse})}});
    o.cols = c.cols;
    o.rows = c.rows;
    PtySession s;
    ASSERT_TRUE(StartSession(s, o)) << s.err;
    ASSERT_TRUE(PassFixation(s, 40 + dx, 12 + dy)) << c.cols << "x" << c.rows << "\n" << ScreenDump(s);
    // House has five letters and so begins at 40 - 5 / 2 = 38, before the shift. The exact column
    // is awaited here, where Respond is given only a row.
    ASSERT_TRUE(WaitForTextAt(s, 38 + dx, 12 + dy, "house")) << c.cols << "x" << c.rows << "\n" << ScreenDump(s);
    ASSERT_TRUE(TypeKeys(s, "l"));
    ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 0) << c.cols << "x" << c.rows;
    EXPECT_EQ(TextAt(s, 1 + dx, 1 + dy, CellCount(kFinished)), kFinished) << c.cols << "x" << c.rows << "\n"
                                                                           << ScreenDump(s);
  }
}

}  // namespace
