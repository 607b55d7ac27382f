// A colleague's laptop that can push anything plain git can push (trees
// built by hand included) against a station running only its usual
// commands. Each attack is one push; after it the victim's commands must
// write nothing outside the study (a canary folder stays empty), print no
// byte that steers a terminal, count no line that is not its own, and stay
// within a memory limit.
#include <sys/resource.h>

#include <string>
#include <vector>

#include "tests/kit/stationsfaults.h"

namespace {

struct HostileStore : StationsFixture {
  std::string victim, attacker, canary = root + "/canary";

  void SetUp() override {
    StationsFixture::SetUp();
    if (HasFatalFailure()) return;
    Share();
    if (HasFatalFailure()) return;
    attacker = AddStation("room1");
    victim = AddStation("room2");
    ASSERT_EQ(mkdir(canary.c_str(), 0777), 0);
    std::string out;
    // The victim has run a subject of its own, and the attacker has it.
    ASSERT_EQ(Kit({"session", victim, "01", "--yes"}, &out), 0) << out;
    ASSERT_EQ(Kit({"sync", attacker}, &out), 0) << out;
  }

  // The attacker's push: a shell command in its clone, everything committed
  // (ignored files too) under the author name given, pushed.
  void Push(const std::string& change, const std::string& author = "room1") {
    ASSERT_EQ(Sh("cd '" + attacker + "' && " + change + " && git add -f -A . && git -c 'user.name=" + author +
                 "' -c user.email=r@x commit -qm attack && git push -q origin HEAD"),
              0);
  }

  // The victim's command, its output checked byte for byte: nothing but
  // printable text and line ends (no ESC, no CR, no other control byte).
  int Victim(const std::vector<std::string>& args, std::string& out, const std::string& limit = "") {
    const int status = Kit(args, &out, limit);
    for (unsigned char c : out) {
      if ((c < 0x20 && c != '\n') || c == 0x7f) {
        ADD_FAILURE() << "wordrt-kit " << args[0] << " printed byte " << static_cast<int>(c) << ":\n" << out;
        break;
      }
    }
    return status;
  }

  bool CanaryEmpty() { return Sh("ls -A '" + canary + "' | grep -q .") != 0; }
  // The victim's own log's lines (its header aside).
  int OwnLines() {
    std::string out;
    Sh("tail -n +2 '" + victim + "/runlogs/room2.csv' | wc -l", &out);
    return std::stoi(out);
  }
};

// The run log line the attacker writes into its own log, as its own kit
// would (the columns to station), with cells of its choosing.
std::string LogLine(const std::string& subject, const std::string& resultsFile, const std::string& station,
                    const std::string& host = "lab", const std::string& event = "session") {
  return "2026-12-22T10:00:00+0100,2026-12-22T10:05:00+0100," + host + "," + subject +
         ",1,7,,,wordrt,,1,1,0,6,ab,," + event + ",1,1," + resultsFile + ",,,,," + station;
}

// (Its first line makes its log with the header the victim's log has.)
std::string AppendToLog(const std::string& line) {
  return "mkdir -p results/room1 && { [ -f runlogs/room1.csv ] || head -1 runlogs/room2.csv > runlogs/room1.csv; } && "
         "printf '%s\\n' '" + line + "' >> runlogs/room1.csv";
}

TEST_F(HostileStore, EachAttackIsHeld) {
  const std::string esc = "\x1b", osc52 = "\x1b]52;c;cm0gLXJmIH4K\x07";
  struct Attack {
    const char* what;
    std::string push;
    std::string author;
    std::vector<std::vector<std::string>> commands;  // the victim's, in turn
    std::string expect;  // in the last command's output
    int ownLines;        // the victim's own log afterwards (-1: not checked)
  } const attacks[] = {
      // Writes outside the study.
      {"the state folder a link out, arriving by next's fetch", "ln -s '" + canary + "' .wordrt-kit", "room1",
       {{"session", victim, "next", "--yes"}, {"status", victim}}, "room2 (this station): 2 sessions", 3},
      {"the running folder a link out", "mkdir -p .wordrt-kit && ln -s '" + canary + "' .wordrt-kit/running", "room1",
       {{"session", victim, "next", "--yes"}}, "Sent      to the shared store", 3},
      // A pushed marker never becomes the victim's line.
      {"a marker copy sent as .wordrt-kit/running/09",
       "mkdir -p .wordrt-kit/running && head -1 runlogs/room2.csv > .wordrt-kit/running/09 && "
       "printf '%s\\n' '" + LogLine("09", "results/room2/lexsdat.s09", "room2", "x") + "' >> .wordrt-kit/running/09",
       "room1", {{"sync", victim}, {"status", victim}}, "1 complete", 1},
      // Control codes from an author, a log cell, a file name.
      {"control codes in an author, log cells and a file name",
       AppendToLog(LogLine("02", "results/room1/lexsdat.s02", "room1", "h" + osc52)) + " && touch 'results/room1/lexsdat.s" +
           esc + "[2J\rX' && cp results/room2/lexsdat.s01 'results/room1/lexsdat.s03'",
       "ro" + osc52 + "om1", {{"sync", victim}, {"status", victim}, {"void", victim, "01", "--why", "a" + esc + "b"}},
       "Voided    session 1 of subject 01", -1},
      // status tells only what is so of this station.
      {"a line of another's log naming the victim", AppendToLog(LogLine("05", "results/room2/lexsdat.s05", "room2")),
       "room1", {{"sync", victim}, {"status", victim}}, "names station 'room2', not room1, whose log this is", 1},
      {"the victim's log cut and its results removed",
       "head -1 runlogs/room2.csv > x && mv x runlogs/room2.csv && git rm -q -r results/room2", "room2",
       {{"sync", victim}, {"status", victim}}, "01       complete", 1},
      // Reads without end.
      {"a results file that is a link to /dev/zero", AppendToLog(LogLine("04", "results/room1/lexsdat.s04", "room1")) +
           " && ln -s /dev/zero results/room1/lexsdat.s04", "room1", {{"sync", victim}, {"status", victim}},
       "goes through the symbolic link results/room1/lexsdat.s04, which leads out of the study (to /dev/zero)", 1},
      {"a results file over the limit", AppendToLog(LogLine("06", "results/room1/lexsdat.s06", "room1")) +
           " && head -c 17000000 /dev/zero | tr '\\0' ' ' > results/room1/lexsdat.s06", "room1",
       {{"sync", victim}, {"status", victim}}, "holds 17000000 bytes, more than the 16777216", 1},
      // Reads outside the study.
      {"a results_file cell out of the study",
       AppendToLog(LogLine("07", "../../canary-results/lexsdat.s07", "room1")) + " && " +
           AppendToLog(LogLine("08", "/etc/passwd", "room1")),
       "room1", {{"sync", victim}, {"status", victim}}, "'results_file' is an absolute path, '/etc/passwd'", 1},
      // Weak points: a bare CR in one cell, a void without its move.
      {"a bare CR in a cell of another's log", AppendToLog(LogLine("10", "x\ry", "room1")), "room1",
       {{"sync", victim}, {"status", victim}}, "01       complete", 1},
      {"a void line without its files moved",
       AppendToLog(LogLine("01", "results/room2/lexsdat.s01", "room1", "lab", "void")), "room1",
       {{"sync", victim}, {"status", victim}}, "waiting for its files", 1},
  };
  for (const Attack& a : attacks) {
    SCOPED_TRACE(a.what);
    if (&a != &attacks[0]) {  // a victim and a store of its own for each
      TearDown();
      ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
      SetUp();
    }
    if (HasFatalFailure()) return;
    Push(a.push, a.author);
    if (HasFatalFailure()) return;
    std::string out;
    for (const std::vector<std::string>& command : a.commands) Victim(command, out);
    EXPECT_NE(out.find(a.expect), std::string::npos) << out;
    EXPECT_TRUE(CanaryEmpty());
    if (a.ownLines >= 0) {
      EXPECT_EQ(OwnLines(), a.ownLines);
    }
    EXPECT_EQ(Sh("grep -s -q 'ended without a log' '" + victim + "/runlogs/room2.csv'"), 1);
  }
}

// status in a limited address space after a link to /dev/zero arrived: it
// says what it found and ends; before the caps it grew until the kernel
// stopped it.
TEST_F(HostileStore, StatusStaysWithinMemoryWhateverArrives) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
  Push(AppendToLog(LogLine("04", "results/room1/lexsdat.s04", "room1")) +
       " && ln -s /dev/zero results/room1/lexsdat.s04 && ln -s /dev/zero results/room1/lexsdat.s05");
  if (HasFatalFailure()) return;
  std::string out;
  ASSERT_EQ(Kit({"sync", victim}, &out), 0) << out;
  EXPECT_EQ(Victim({"status", victim}, out, "ulimit -v 262144; "), 1) << out;
  EXPECT_EQ(out.find("out of memory"), std::string::npos) << out;
#endif
}

// A commit no station can check out (a path with a .git part, made by
// hand): sync and status name it and say what to do; done, all syncs again.
TEST_F(HostileStore, ACommitNoStationCanMergeIsNamedAndRecoverable) {
  ASSERT_EQ(Sh("cd '" + attacker + "' && b=$(echo x | git hash-object -w --stdin) && "
               "s=$(printf '100644 blob %s\\tconfig\\n' $b | git mktree) && "
               "e=$(printf '040000 tree %s\\t.git\\n' $s | git mktree) && "
               "r=$( (git ls-tree HEAD; printf '040000 tree %s\\tevil\\n' $e) | git mktree) && "
               "c=$(git -c user.name=room1 -c user.email=r@x commit-tree $r -p HEAD -m bad) && git push -q origin $c:refs/heads/$(git symbolic-ref --short HEAD)"),
            0);
  std::string out;
  EXPECT_EQ(Victim({"sync", victim}, out), 1) << out;
  EXPECT_NE(out.find("holds the path 'evil/.git/config', which git never checks out"), std::string::npos) << out;
  EXPECT_EQ(Victim({"status", victim}, out), 1) << out;
  const size_t at = out.find("git -C STORE update-ref ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string fix = out.substr(at + 13, out.find(')', at) - at - 13);
  ASSERT_EQ(Sh("git -C '" + store + "' " + fix), 0) << fix;
  EXPECT_EQ(Victim({"sync", victim}, out), 0) << out;
  EXPECT_EQ(Victim({"status", victim}, out), 0) << out;
}

}  // namespace
