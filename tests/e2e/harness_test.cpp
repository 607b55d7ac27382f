// The pty harness proved on small known programs (the shell and stty), so
// that a failing wordrt test points at wordrt and not at the harness.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/e2e/ptyharness.h"

namespace {

// A shell script in the pty; its standard output goes to the terminal unless
// the script itself is about the standard streams.
SessionOptions Shell(const std::string& script, bool stdoutToTerminal = true) {
  SessionOptions o;
  o.program = "/bin/sh";
  // The exec redirects the rest of the script, so a plain printf draws on the emulated screen.
  // With false, standard output stays apart and ends up in s.out.
  o.args = {"-c", stdoutToTerminal ? "exec > /dev/tty; " + script : script};
  return o;
}

// Each script ends by itself, and the screen is read after the exit, so output still on its way
// when the shell ends must be taken in too.
TEST(PtyHarness, ReadsCellsWhereTheProgramPutThem) {
  struct Case {
    const char* script;
    int column, row;
    const char* text;
  } const cases[] = {
      // Plain text from the home position.
      {"printf 'hello'", 1, 1, "hello"},
      // Cursor addressing, 1-based.
      {"printf '\\033[12;40H*'", 40, 12, "*"},
      {"printf '\\033[25;75Hend!'", 75, 25, "end!"},
      // UTF-8 comes back as UTF-8, one cell per code point.
      {"printf '\\033[11;38H\\302\\267\\302\\267x'", 38, 11, "\xC2\xB7\xC2\xB7x"},
      // Line ends as a terminal takes them.
      {"printf 'a\\r\\nb'", 1, 2, "b"},
  };
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Shell(c.script))) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << c.script;
    // The length is given in cells, not bytes: the two middle dots and the x are five bytes of
    // UTF-8 but three cells.
    EXPECT_EQ(TextAt(s, c.column, c.row, CellCount(c.text)), c.text)
        << c.script << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 0) << c.script;
  }
}

TEST(PtyHarness, RowIsAsWideAsTheTerminal) {
  PtySession s;
  SessionOptions o = Shell("printf '\\033[3;1Habc'");
  o.cols = 100;
  o.rows = 30;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(WaitForExit(s));
  // Three letters and 97 blanks make the 100 columns. Row 31 lies below the 30 rows and reads as
  // an empty string, not as blanks.
  EXPECT_EQ(RowText(s, 3), "abc" + std::string(97, ' '));
  EXPECT_EQ(RowTrimmed(s, 3), "abc");
  EXPECT_EQ(RowText(s, 31), "");
}

TEST(PtyHarness, GivesTheChildThePtyAsControllingTerminalOfTheGivenSize) {
  PtySession s;
  SessionOptions o = Shell("stty size < /dev/tty > /dev/tty; printf '%s' \"$TERM\" > /dev/tty");
  o.cols = 100;
  o.rows = 30;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(WaitForExit(s));
  // stty prints rows before columns, the reverse of the order set above. Its newline puts the
  // value of TERM on row 2.
  EXPECT_EQ(RowTrimmed(s, 1), "30 100") << ScreenDump(s);
  EXPECT_EQ(RowTrimmed(s, 2), "xterm") << ScreenDump(s);
}

TEST(PtyHarness, CollectsStandardStreamsApartFromTheTerminal) {
  PtySession s;
  SessionOptions o = Shell("cat; printf 'to-err\\n' >&2; printf 'on-tty' > /dev/tty; exit 3", false);
  o.files = {{"input.txt", "from-stdin\r\n"}};
  o.stdinFile = "input.txt";
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(WaitForExit(s));
  // The CR LF arrives unchanged because neither stream passes through the terminal, which could
  // alter line ends.
  EXPECT_EQ(s.out, "from-stdin\r\n");
  EXPECT_EQ(s.err, "to-err\n");
  EXPECT_EQ(RowTrimmed(s, 1), "on-tty");
  EXPECT_EQ(ExitCode(s), 3);
}

// wc ends only at end of file, so this also shows that standard input is closed off and does not
// hold the child.
TEST(PtyHarness, StandardInputIsEmptyWithoutAFile) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Shell("wc -c", false))) << s.err;
  ASSERT_TRUE(WaitForExit(s));
  EXPECT_EQ(s.out, "0\n");
}

TEST(PtyHarness, RunsInAFreshDirectoryHoldingTheGivenFiles) {
  PtySession s;
  SessionOptions o = Shell("ls; printf 'made' > new.txt", false);
  o.files = {{"given.dat", "x"}};
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(WaitForExit(s));
  // ls runs before new.txt is made, so its single line shows that the directory held the given
  // file and nothing else visible.
  EXPECT_EQ(s.out, "given.dat\n");
  EXPECT_TRUE(FileExists(s, "new.txt"));
  EXPECT_EQ(ReadSessionFile(s, "new.txt"), "made");
  EXPECT_FALSE(FileExists(s, "absent"));
}

TEST(PtyHarness, TypedKeysReachTheChild) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Shell("stty raw -echo < /dev/tty; printf ready > /dev/tty;"
                                    " dd bs=1 count=3 of=got < /dev/tty 2>/dev/null;"
                                    " stty sane < /dev/tty")))
      << s.err;
  ASSERT_TRUE(WaitForText(s, "ready")) << ScreenDump(s);
  ASSERT_TRUE(TypeKeys(s, std::string("a\x1c ", 3)));
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ReadSessionFile(s, "got"), std::string("a\x1c ", 3));
}

TEST(PtyHarness, AnswersTerminalQueries) {
  PtySession s;
  // Asks for the cursor position after moving to row 5, column 7. The reply has six bytes, hence
  // count=6; without an answer dd would wait and the child would not exit.
  ASSERT_TRUE(StartSession(s, Shell("stty raw -echo < /dev/tty; printf '\\033[5;7H\\033[6n' > /dev/tty;"
                                    " dd bs=1 count=6 of=reply < /dev/tty 2>/dev/null;"
                                    " stty sane < /dev/tty")))
      << s.err;
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ReadSessionFile(s, "reply"), "\x1b[5;7R");
}

TEST(PtyHarness, SeesTerminalSettingsLeftBehind) {
  struct Case {
    const char* script;
    bool restored;
  } const cases[] = {
      {"stty -echo -icanon < /dev/tty; stty sane < /dev/tty", true},
      {"stty -echo < /dev/tty", false},
      {"stty -icanon < /dev/tty", false},
      {"true", true},
  };
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Shell(c.script))) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << c.script;
    EXPECT_EQ(EchoAndCanonicalAsAtStart(s), c.restored) << c.script;
  }
}

TEST(PtyHarness, FollowsCursorVisibilityAndKeypadModes) {
  struct Case {
    const char* script;
    bool cursorVisible, cursorKeys, keypad;
  } const cases[] = {
      {"true", true, false, false},
      {"printf '\\033[?25l'", false, false, false},
      {"printf '\\033[?25l\\033[?12l\\033[?25h'", true, false, false},
      {"printf '\\033[?1h\\033='", true, true, true},
      {"printf '\\033[?1h\\033=\\033[?1l\\033>'", true, false, false},
  };
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Shell(c.script))) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << c.script;
    EXPECT_EQ(s.cursorVisible, c.cursorVisible) << c.script;
    EXPECT_EQ(ApplicationCursorKeys(s), c.cursorKeys) << c.script;
    EXPECT_EQ(ApplicationKeypad(s), c.keypad) << c.script;
  }
}

// The text written on the alternate screen must vanish and the earlier text return, as row 1 is
// used on both.
TEST(PtyHarness, AlternateScreenIsLeftLikeAnXterm) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Shell("printf 'main'; printf '\\033[?1049h\\033[Halt'; printf '\\033[?1049l'")))
      << s.err;
  ASSERT_TRUE(WaitForExit(s));
  EXPECT_EQ(RowTrimmed(s, 1), "main");
  EXPECT_FALSE(s.altScreen);
}

TEST(PtyHarness, SignalReachesTheChild) {
  PtySession s;
  // ready comes after the trap is set, so the signal cannot hit the shell's default action. The
  // sleeps are short because the shell runs its trap only once the current command has ended.
  ASSERT_TRUE(StartSession(s, Shell("trap 'exit 7' TERM; printf ready > /dev/tty; while :; do sleep 0.05; done")))
      << s.err;
  ASSERT_TRUE(WaitForText(s, "ready"));
  ASSERT_TRUE(SendSignal(s, SIGTERM));
  ASSERT_TRUE(WaitForExit(s));
  EXPECT_EQ(ExitCode(s), 7);
  // The child has already been waited for, so there is nothing left to signal and SendSignal
  // reports false.
  EXPECT_FALSE(SendSignal(s, SIGTERM));
}

TEST(PtyHarness, KilledChildReadsAsSignalled) {
  PtySession s;
  ASSERT_TRUE(StartSession(s, Shell("printf ready > /dev/tty; exec sleep 30"))) << s.err;
  ASSERT_TRUE(WaitForText(s, "ready"));
  ASSERT_TRUE(SendSignal(s, SIGKILL));
  ASSERT_TRUE(WaitForExit(s));
  // SIGKILL is 9, so this is -11. Being negative, it cannot be mistaken for an exit status, which
  // lies between 0 and 255.
  EXPECT_EQ(ExitCode(s), -2 - SIGKILL);
}

// The checker must be able to fail: a text that never comes is reported as
// missing as soon as the child has gone, and a wait on a live child times out.
TEST(PtyHarness, MissingTextIsReportedNotAwaitedForever) {
  PtySession gone;
  ASSERT_TRUE(StartSession(gone, Shell("printf 'abc'"))) << gone.err;
  EXPECT_FALSE(WaitForText(gone, "xyz"));
  EXPECT_TRUE(gone.exited);
  // A wait of 0 still succeeds when the text is already on the screen, even after the exit.
  EXPECT_TRUE(WaitForText(gone, "abc", 0));

  PtySession live;
  ASSERT_TRUE(StartSession(live, Shell("printf 'abc'; exec sleep 30"))) << live.err;
  // The text stands on row 1, so waiting for it on row 2 must run out after 300 ms. The last check
  // finds it on row 1, which shows that the child did write.
  EXPECT_FALSE(WaitForRowText(live, 2, "abc", 300));
  EXPECT_FALSE(WaitForExit(live, 100));
  EXPECT_TRUE(WaitForRowText(live, 1, "abc"));
}

}  // namespace
