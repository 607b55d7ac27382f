/*
 * Drives the 80 by 25 console against fake versions of the terminal, the clock and the tone
 * device. Tests look at two things: the cells and cursor the console keeps, and the log of what
 * reached the fake terminal. The fixtures reset the fakes, call InitConsole and then empty the
 * terminal log, so start-up output does not count. Time moves only as the fakes are told, which
 * allows narrow limits on waits. A break ends the process, so those tests run in a child that
 * reports its final screen through an exit handler.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/console.h"
#include "fakes/fake_terminal.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tone.h"

namespace {

// Columns and rows count from 1. The result always has 80 characters, so a comparison with a full
// row must spell out its trailing blanks.
std::string RowText(int16_t row) {
  std::string text;
  for (int16_t column = 1; column <= 80; ++column) text += static_cast<char>(ScreenCell(column, row));
  return text;
}

// The row with trailing blanks cut.
std::string RowTrimmed(int16_t row) {
  std::string text = RowText(row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased as wanted.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Fills every row with a letter naming it ('A' for row 1), cursor left at 1,1.
void FillRows() {
  for (int16_t row = 1; row <= 25; ++row) {
    MoveCursor(1, row);
    // Row 25 gets only 79 letters: filling its last cell would scroll the screen and push the 'A'
    // row off the top.
    WriteText(std::string(row == 25 ? 79 : 80, static_cast<char>('A' + row - 1)).c_str());
  }
  MoveCursor(1, 1);
}

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    FakeTimeReset();
    FakeTerminalReset();
    FakeToneReset();
    InitConsole();
    FakeTerminalReset();  // the log starts after the start-up
  }
};

// The text is a std::string so that it can hold a zero byte, and the length of expected decides
// how many cells are compared.
struct TeletypeCase {
  const char* what;
  int16_t startColumn, startRow;
  std::string text;
  int16_t column, row;  // the cursor afterwards
  int16_t checkColumn, checkRow;
  std::string expected;  // the cells from (checkColumn, checkRow) on
};

// Traced for "13 to column 1": "ab" lands in columns 5 and 6, code 13 goes back to column 1, and
// "c" is written there without erasing the rest, which gives "c   ab" with the cursor at column 2.
const TeletypeCase kTeletypeCases[] = {
    // Printing
    {"plain text", 1, 1, "abc", 4, 1, 1, 1, "abc"},
    {"from the cursor", 38, 12, "word", 42, 12, 38, 12, "word"},
    // Wrap
    {"last column wraps", 80, 1, "x", 1, 2, 80, 1, "x"},
    {"text goes on at the next row", 79, 3, "xyz", 2, 4, 1, 4, "z"},
    // Control codes
    {"13 to column 1", 5, 2, "ab\rc", 2, 2, 1, 2, "c   ab"},
    {"10 down a row, same column", 3, 4, "a\nb", 5, 5, 4, 5, "b"},
    {"8 left", 1, 1, "ab\bc", 3, 1, 1, 1, "ac"},
    {"8 at column 2 to column 1", 2, 7, "\bz", 2, 7, 1, 7, "z"},
    {"8 not past column 1", 1, 7, "\b\bz", 2, 7, 1, 7, "z"},
    {"7 rings and does not move", 1, 1, "a\ab", 3, 1, 1, 1, "ab"},
    {"CR LF", 10, 6, "end\r\n", 1, 7, 10, 6, "end"},
    // Glyph codes are kept as codes
    {"tab is a glyph", 1, 1, "\t", 2, 1, 1, 1, "\t"},
    {"escape is a glyph", 1, 1, "\x1b[2J", 5, 1, 1, 1, "\x1b[2J"},
    {"zero, 127 and the upper half", 1, 1, std::string("\0\x7f\xfa\xff", 4), 5, 1, 1, 1,
     std::string("\0\x7f\xfa\xff", 4)},
};

TEST_F(ConsoleTest, TeletypeRules) {
  for (const TeletypeCase& c : kTeletypeCases) {
    ClearScreen();
    MoveCursor(c.startColumn, c.startRow);
    // The length is passed along, so a zero byte is written as a cell and does not end the text.
    WriteText(reinterpret_cast<const uint8_t*>(c.text.data()), static_cast<int16_t>(c.text.size()));
    EXPECT_EQ(CursorColumn(), c.column) << c.what;
    EXPECT_EQ(CursorRow(), c.row) << c.what;
    std::string got;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      // The cast makes codes above 127 compare equal to the plain chars in expected.
      got += static_cast<char>(ScreenCell(static_cast<int16_t>(c.checkColumn + i), c.checkRow));
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

TEST_F(ConsoleTest, LineFeedOnRow25Scrolls) {
  FillRows();
  FakeTerminalReset();
  MoveCursor(7, 25);
  // The line feed keeps column 7, and the scroll leaves row 25 blank before "!" is written there.
  WriteText("\n!");
  EXPECT_EQ(RowText(1), std::string(80, 'B'));
  EXPECT_EQ(RowText(24), std::string(79, 'Y') + " ");
  EXPECT_EQ(RowTrimmed(25), "      !");
  EXPECT_EQ(CursorColumn(), 8);
  EXPECT_EQ(CursorRow(), 25);
  // A scroll changes the whole screen, so it goes out as one full draw, not as a draw of the "!"
  // alone.
  ASSERT_EQ(FakeTerminalEvents().size(), 1u);
  EXPECT_EQ(FakeTerminalEvents()[0].kind, TerminalEvent::kDrawScreen);
}

TEST_F(ConsoleTest, WritingTheLastCellScrolls) {
  FillRows();
  MoveCursor(80, 25);
  // Filling the last cell scrolls at once, without waiting for another character. Row 25, with 79
  // letters from FillRows, is complete with the "Z" and is found in row 24 afterwards.
  WriteText("Z");
  EXPECT_EQ(RowText(24), std::string(79, 'Y') + "Z");
  EXPECT_EQ(RowTrimmed(25), "");
  EXPECT_EQ(RowText(1), std::string(80, 'B'));
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 25);
}

TEST_F(ConsoleTest, LongTextWrapsAndScrollsRowByRow) {
  MoveCursor(1, 25);
  const std::string text = std::string(80, 'a') + std::string(80, 'b') + "c";
  // The 80 a's fill row 25 and scroll to row 24; the 80 b's do the same and push the a's to row
  // 23, which leaves "c" alone on row 25.
  WriteText(text.c_str());
  EXPECT_EQ(RowTrimmed(22), "");
  EXPECT_EQ(RowText(23), std::string(80, 'a'));
  EXPECT_EQ(RowText(24), std::string(80, 'b'));
  EXPECT_EQ(RowTrimmed(25), "c");
  EXPECT_EQ(CursorColumn(), 2);
}

TEST_F(ConsoleTest, MoveOffTheScreenIsIgnored) {
  // The first four lie one step beyond each edge. A move is taken whole or not at all: {80, 26}
  // must not change the column either.
  const int16_t offScreen[][2] = {{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-1, -1}, {80, 26}, {32767, 1}};
  MoveCursor(7, 9);
  for (const auto& p : offScreen) {
    MoveCursor(p[0], p[1]);
    EXPECT_EQ(CursorColumn(), 7) << p[0] << "," << p[1];
    EXPECT_EQ(CursorRow(), 9) << p[0] << "," << p[1];
  }
  MoveCursor(80, 25);
  EXPECT_EQ(CursorColumn(), 80);
  EXPECT_EQ(CursorRow(), 25);
}

TEST_F(ConsoleTest, ClearScreenBlanksAndHomes) {
  FillRows();
  MoveCursor(30, 20);
  ClearScreen();
  for (int16_t row = 1; row <= 25; ++row) EXPECT_EQ(RowTrimmed(row), "") << row;
  EXPECT_EQ(CursorColumn(), 1);
  EXPECT_EQ(CursorRow(), 1);
  // FillRows has logged draws of its own, so only the last event is looked at.
  EXPECT_EQ(FakeTerminalEvents().back().kind, TerminalEvent::kClear);
}

// Each write reaches the terminal as one draw of the cells it changed, and the
// terminal knows where the cursor went.
TEST_F(ConsoleTest, WriteIsOneDrawOfTheChangedCells) {
  MoveCursor(38, 12);
  WriteLine("word");
  ASSERT_EQ(FakeTerminalEvents().size(), 1u);
  const TerminalEvent& e = FakeTerminalEvents()[0];
  EXPECT_EQ(e.kind, TerminalEvent::kDraw);
  EXPECT_EQ(e.column, 38);
  EXPECT_EQ(e.row, 12);
  // The line end only moves the cursor, so it does not appear among the drawn codes.
  EXPECT_EQ(e.codes, "word");
  EXPECT_EQ(FakeTerminalNotedColumn(), 1);
  EXPECT_EQ(FakeTerminalNotedRow(), 13);

  FakeTerminalReset();
  MoveCursor(40, 12);
  EXPECT_EQ(FakeTerminalNotedColumn(), 40);
  WriteText("a\ab");
  // Two events also show that MoveCursor logs none: it just tells the terminal the new position.
  // The bell does not split the text; "ab" is drawn in one go and the bell follows.
  ASSERT_EQ(FakeTerminalEvents().size(), 2u);
  EXPECT_EQ(FakeTerminalEvents()[0].codes, "ab");
  EXPECT_EQ(FakeTerminalEvents()[1].kind, TerminalEvent::kBell);

  FakeTerminalReset();
  MoveCursor(79, 1);
  WriteText("xyz");  // two rows: the whole screen in one draw
  ASSERT_EQ(FakeTerminalEvents().size(), 1u);
  EXPECT_EQ(FakeTerminalEvents()[0].kind, TerminalEvent::kDrawScreen);
}

TEST_F(ConsoleTest, ExtendedKeyIsZeroThenItsScanCode) {
  FakeTerminalQueueKey(PcKey{0, 59});
  FakeTerminalQueueChar('x');
  // A first code of 0 announces an extended key. The console keeps 59 for the next ReadKey, which
  // must hand it out before it takes the 'x'.
  EXPECT_EQ(ReadKey(), 0);
  const int64_t polls = FakeTerminalPolls();
  EXPECT_TRUE(KeyAvailable());
  EXPECT_EQ(FakeTerminalPolls(), polls);  // the kept code needs no poll
  EXPECT_EQ(ReadKey(), 59);
  EXPECT_EQ(ReadKey(), 'x');
}

TEST_F(ConsoleTest, KeyAvailablePollsOnceAndTakesNothing) {
  FakeTerminalStepPerPollNs(1000000);
  // The key arrives at 5 ms and a poll moves the clock on by 1 ms, so four polls find nothing and
  // the fifth ends the loop.
  FakeTerminalQueueChar('s', 5000000);
  int polls = 0;
  while (!KeyAvailable()) ++polls;
  EXPECT_EQ(polls, 4);
  EXPECT_EQ(FakeTerminalPolls(), 5);
  // Looking again must still find the key, as only ReadKey takes it.
  EXPECT_TRUE(KeyAvailable());
  EXPECT_EQ(ReadKey(), 's');
  EXPECT_FALSE(KeyAvailable());
}

TEST_F(ConsoleTest, ReadKeyWaitsForALaterKey) {
  FakeTerminalQueueChar(' ', 7000000);
  EXPECT_EQ(ReadKey(), ' ');
  EXPECT_EQ(FakeTimeNs(), 7000000);
}

TEST_F(ConsoleTest, DelayBusyWaitsOnTheHostClock) {
  FakeTimeStepPerHostClockNs(250000);
  // Zero and negative delays return without reading the clock, since a single reading would
  // already move the time.
  ConsoleDelay(0);
  ConsoleDelay(-5);
  EXPECT_EQ(FakeTimeNs(), 0);
  ConsoleDelay(100);
  // The first reading moves the clock to 0.25 ms, so 100 ms later is 100.25 ms; the upper limit
  // leaves room for one step more.
  EXPECT_GE(FakeTimeNs(), 100250000);  // the first reading is the start
  EXPECT_LE(FakeTimeNs(), 100500000);
}

// ---- The break request: acted on at the next key read or screen write ----

// Written to standard error as the process ends, for the death tests to match.
int16_t reportRow = 1;
// An exit handler takes no arguments, so the row to print is passed in reportRow. KeyAvailable is
// asked last, when the break is over: "waiting 0" means that neither a key nor the request is
// left.
void ReportAtExit() {
  std::fprintf(stderr, "row [%s] cursor %d,%d waiting %d\n", RowTrimmed(reportRow).c_str(), CursorColumn(),
               CursorRow(), KeyAvailable() ? 1 : 0);
}

// "never" must not appear: the break is acted on before the write puts out its text. The ^C goes
// where the cursor stands, behind "ab", and the line end puts the cursor at 1,4.
TEST_F(ConsoleTest, BreakAtWriteDiscardsKeysAndWritesCaretC) {
  EXPECT_EXIT(
      {
        MoveCursor(5, 3);
        WriteText("ab");
        FakeTerminalQueueChar('k');
        FakeTerminalRequestBreak();
        reportRow = 3;
        std::atexit(ReportAtExit);
        WriteText("never");
      },
      testing::ExitedWithCode(255), "row \\[    ab\\^C\\] cursor 1,4 waiting 0");
}

TEST_F(ConsoleTest, BreakWhilePollingEndsTheLoopAndReadKeyActs) {
  EXPECT_EXIT(
      {
        MoveCursor(1, 12);
        FakeTerminalStepPerPollNs(1000);
        int polls = 0;
        while (!KeyAvailable()) {
          // No key is ever queued, so the loop can end only because KeyAvailable returns true for
          // a pending break. ReadKey then carries the break out.
          if (++polls == 10) FakeTerminalRequestBreak();
        }
        reportRow = 12;
        std::atexit(ReportAtExit);
        ReadKey();
      },
      testing::ExitedWithCode(255), "row \\[\\^C\\] cursor 1,13 waiting 0");
}

// The first ReadKey returns 0 and leaves scan code 32 waiting. The break is served before that
// code and throws it away.
TEST_F(ConsoleTest, BreakComesBeforeAKeptScanCode) {
  EXPECT_EXIT(
      {
        FakeTerminalQueueKey(PcKey{0, 32});
        ReadKey();
        FakeTerminalRequestBreak();
        reportRow = 1;
        std::atexit(ReportAtExit);
        ReadKey();
      },
      testing::ExitedWithCode(255), "row \\[\\^C\\] cursor 1,2 waiting 0");
}

// The line end after ^C on the bottom row scrolls, so the text is looked for in row 24 while the
// cursor stays on row 25.
TEST_F(ConsoleTest, BreakOnRow25ScrollsLikeAnyText) {
  EXPECT_EXIT(
      {
        MoveCursor(1, 25);
        FakeTerminalRequestBreak();
        reportRow = 24;
        std::atexit(ReportAtExit);
        ReadKey();
      },
      testing::ExitedWithCode(255), "row \\[\\^C\\] cursor 1,25 waiting 0");
}

// ---- Tones ----

class ConsoleToneTest : public testing::Test {
 protected:
  // Called by each test instead of a SetUp, because failOpen has to be set before InitConsole
  // tries the tone device.
  void Start(bool failOpen) {
    FakeTimeReset();
    FakeTerminalReset();
    FakeToneReset(failOpen);
    InitConsole();
    FakeTerminalReset();
  }
};

TEST_F(ConsoleToneTest, BeepSoundsForAHundredMilliseconds) {
  Start(false);
  FakeTimeSetNs(5000000);
  Beep(1000);
  const std::vector<ToneEvent>& tones = FakeToneEvents();
  ASSERT_EQ(tones.size(), 2u);
  EXPECT_EQ(tones[0].hz, 1000);
  // The fake logs the end of a tone as an event of 0 Hz.
  EXPECT_EQ(tones[1].hz, 0);
  const int64_t soundedNs = tones[1].timeNs - tones[0].timeNs;
  EXPECT_GE(soundedNs, 100000000);
  EXPECT_LE(soundedNs, 100010000);
  // The wait has to keep feeding the tone while it sounds.
  EXPECT_GT(FakeToneFeeds(), 0);
  EXPECT_TRUE(FakeTerminalEvents().empty());
}

TEST_F(ConsoleToneTest, EighteenHertzOrLessChangesNothing) {
  Start(false);
  StartTone(18);
  StartTone(0);
  StartTone(-440);
  EXPECT_TRUE(FakeToneEvents().empty());
  // The lowest frequency that sounds. Its start and stop are the only events, so the three calls
  // above logged nothing.
  StartTone(19);
  StopTone();
  ASSERT_EQ(FakeToneEvents().size(), 2u);
  EXPECT_EQ(FakeToneEvents()[0].hz, 19);
}

TEST_F(ConsoleToneTest, WithoutAToneDeviceTheBellStandsIn) {
  // Capturing starts before Start, because the message about the missing device is written during
  // InitConsole.
  testing::internal::CaptureStderr();
  Start(true);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("no audio device"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  Beep(500);
  EXPECT_TRUE(FakeToneEvents().empty());
  ASSERT_EQ(FakeTerminalEvents().size(), 1u);
  EXPECT_EQ(FakeTerminalEvents()[0].kind, TerminalEvent::kBell);
  EXPECT_GE(FakeTimeNs(), 100000000);  // the same 100 ms as the tone
  EXPECT_EQ(FakeToneFeeds(), 0);
}

}  // namespace
