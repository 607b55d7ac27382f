// Stations of one study as clones of a local bare repository: each runs a
// session in its pseudo-terminal, commits it, and sync brings the other's
// files over byte for byte, also where git is told to convert line ends.
#include <stdlib.h>

#include <set>

#include "kit/base/file.h"
#include "kit/study/runlog.h"
#include "tests/kit/studyfixture.h"

namespace {

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1) {
    if (at > from) lines.push_back(text.substr(from, at - from));
  }
  return lines;
}

struct Stations : StudyFixture {
  std::string store = root + "/store.git";
  std::string lab = study;  // the study as init made it
  std::string globalConfig = root + "/gitconfig";

  bool Shared() const override { return true; }

  void SetUp() override {
    StudyFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Sh("git -C '" + lab + "' config wordrt-kit.station lab"), 0);
    EditStudy("timing = false", "timing = true");
    // Every git the kit runs converts line ends unless the study says not to.
    WriteWholeFile(globalConfig, "[core]\n\tautocrlf = true\n");
    setenv("GIT_CONFIG_GLOBAL", globalConfig.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("GIT_CONFIG_GLOBAL");
    StudyFixture::TearDown();
  }

  // The lab's study, its edits committed, as the shared store; then a station.
  void Share() {
    ASSERT_EQ(Sh("git -C '" + lab + "' -c user.name=lab -c user.email=lab@x commit -qam 'Short waits'"), 0);
    ASSERT_EQ(Sh("git clone -q --bare '" + lab + "' '" + store + "'"), 0);
  }
  std::string AddStation(const std::string& name) {
    std::string folder = root + "/" + name, out;
    EXPECT_EQ(Kit({"station", "add", store, folder, "--name", name}, &out), 0) << out;
    EXPECT_EQ(GitOut(folder, "config --local wordrt-kit.station"), name + "\n");
    return folder;
  }
};

TEST_F(Stations, InitMakesARepositoryWithTheStudyAsItsFirstCommit) {
  EXPECT_TRUE(IsFolder(lab + "/.git"));
  EXPECT_EQ(GitOut(lab, "ls-files"), ".gitattributes\n.gitignore\nitems.csv\nstudy.toml\n");
  EXPECT_EQ(GitOut(lab, "rev-list --count HEAD"), "1\n");
}

// A machine without git still makes a study, told that it is unshared.
TEST_F(Stations, InitWithoutGitMakesAPlainStudy) {
  std::string out;
  ASSERT_EQ(Sh("cd '" + root + "' && PATH=/nonexistent '" WORDRT_KIT_BINARY "' init plain", &out), 0) << out;
  EXPECT_NE(out.find("not a git repository: git is not installed (Debian: apt install git)"), std::string::npos)
      << out;
  EXPECT_TRUE(IsFile(root + "/plain/study.toml"));
  EXPECT_FALSE(Exists(root + "/plain/.git"));
  EXPECT_EQ(Sh("PATH=/nonexistent '" WORDRT_KIT_BINARY "' sync '" + root + "/plain'", &out), 2);
  EXPECT_NE(out.find("git is not installed"), std::string::npos) << out;
}

TEST_F(Stations, TwoStationsExchangeTheirSessionsByteForByte) {
  Share();
  if (HasFatalFailure()) return;
  const std::string room1 = AddStation("room1"), room2 = AddStation("room-2");
  // Stations set up apart: room 2 converts line ends (the machine's global
  // setting), room1 does not. Without the study's attributes a results file
  // committed in one would reach the other with other line ends.
  ASSERT_EQ(Sh("git -C '" + room1 + "' config core.autocrlf false"), 0);

  study = room1;
  ASSERT_EQ(PlaySession("01"), 0);
  // The session's files are one commit by the station; the study table,
  // which every station makes for itself, is not in it.
  EXPECT_EQ(GitOut(room1, "log -1 --format=%an%n%cn"), "room1\nroom1\n");
  std::string files = GitOut(room1, "show --name-only --format= HEAD");
  for (const char* f : {"results/room1/lexsdat.s01", "results/room1/lexs-s01-timing.csv", "runlogs/room1.csv",
                        "stimuli/room1/lexs-s01.dat"}) {
    EXPECT_NE(files.find(f), std::string::npos) << f << "\n" << files;
  }
  EXPECT_EQ(files.find("analysis/"), std::string::npos) << files;
  EXPECT_EQ(GitOut(room1, "status --porcelain --untracked-files=no"), "");
  // Nor does a lab's `git add -A` take it in: two stations' tables would
  // stop the next merge.
  EXPECT_EQ(GitOut(room1, "status --porcelain --untracked-files=all -- analysis"), "");
  EXPECT_EQ(GitOut(store, "log -1 --format=%an"), "room1\n");  // pushed at once

  // room 2 runs while the store cannot be reached: the session succeeds and
  // its data wait; sync says so and changes nothing.
  ASSERT_EQ(rename(store.c_str(), (store + ".away").c_str()), 0);
  study = room2;
  ASSERT_EQ(PlaySession("02"), 0);
  std::string out;
  EXPECT_EQ(Kit({"sync", room2}, &out), 1) << out;
  EXPECT_NE(out.find("cannot reach the shared store"), std::string::npos) << out;
  ASSERT_EQ(rename((store + ".away").c_str(), store.c_str()), 0);

  EXPECT_EQ(Kit({"sync", room2}, &out), 0) << out;
  EXPECT_NE(out.find("Received  1 commit from other stations"), std::string::npos) << out;
  EXPECT_NE(out.find("Sent      2 commits to the shared store"), std::string::npos) << out;  // the session and the merge
  EXPECT_EQ(Kit({"sync", room1}, &out), 0) << out;
  EXPECT_NE(out.find("Received  2 commits"), std::string::npos) << out;
  EXPECT_EQ(Kit({"sync", room1}, &out), 0) << out;
  EXPECT_NE(out.find("Up to date"), std::string::npos) << out;

  // Both clones hold both sessions exactly as wordrt wrote them.
  for (const char* f : {"results/room1/lexsdat.s01", "results/room-2/lexsdat.s02", "results/room1/lexs-s01-timing.csv",
                        "results/room-2/lexs-s02-timing.csv", "stimuli/room1/lexs-s01.dat",
                        "stimuli/room-2/lexs-s02.dat", "runlogs/room1.csv", "runlogs/room-2.csv"}) {
    std::string one = ReadWholeFile(room1 + "/" + f), two = ReadWholeFile(room2 + "/" + f);
    EXPECT_FALSE(one.empty()) << f;
    EXPECT_EQ(one, two) << f;
  }
  EXPECT_NE(ReadWholeFile(room2 + "/results/room1/lexsdat.s01").find("\r\n"), std::string::npos);
  // Each station's log holds its own line, the study's log both, each with
  // the station that wrote it; status knows both subjects.
  for (const std::string& room : {room1, room2}) {
    study = room;
    std::vector<RunLogEntry> log = Log();
    ASSERT_EQ(log.size(), 2u) << room;
    std::set<std::string> lines = {log[0].subject + " " + log[0].station, log[1].subject + " " + log[1].station};
    EXPECT_EQ(lines, (std::set<std::string>{"01 room1", "02 room-2"}));
    EXPECT_EQ(Kit({"status", room}, &out), 0) << out;
    EXPECT_NE(out.find("01       complete   6"), std::string::npos) << out;
    EXPECT_NE(out.find("02       complete   6"), std::string::npos) << out;
  }
  std::string authors = GitOut(store, "log --format=%an");
  EXPECT_NE(authors.find("room-2"), std::string::npos) << authors;
  EXPECT_EQ(GitOut(store, "log --merges --format=%an"), "room-2\n");
}

// Two stations that run the same subject (offline, or by a number typed
// wrong) write no file in common: sync joins them without a conflict and
// both results files are kept.
TEST_F(Stations, TheSameSubjectOnTwoStationsTouchesNoFileOfTheOther) {
  Share();
  if (HasFatalFailure()) return;
  const std::string room1 = AddStation("room1"), room2 = AddStation("room2");
  ASSERT_EQ(rename(store.c_str(), (store + ".away").c_str()), 0);
  for (const std::string& room : {room1, room2}) {
    study = room;
    ASSERT_EQ(PlaySession("03"), 0);
  }
  ASSERT_EQ(rename((store + ".away").c_str(), store.c_str()), 0);
  std::string one = GitOut(room1, "show --name-only --format= HEAD"),
              two = GitOut(room2, "show --name-only --format= HEAD");
  for (const std::string& file : SplitLines(one)) EXPECT_EQ(two.find(file), std::string::npos) << file;
  std::string out;
  ASSERT_EQ(Kit({"sync", room1}, &out), 0) << out;
  ASSERT_EQ(Kit({"sync", room2}, &out), 0) << out;
  EXPECT_NE(out.find("Received  1 commit"), std::string::npos) << out;
  for (const char* f : {"results/room1/lexsdat.s03", "results/room2/lexsdat.s03"}) {
    EXPECT_EQ(CountResultRecords(room2 + "/" + f), 6) << f;
  }
  study = room2;
  std::vector<RunLogEntry> log = Log();
  ASSERT_EQ(log.size(), 2u);
  std::set<std::string> files = {log[0].resultsFile, log[1].resultsFile};
  EXPECT_EQ(files, (std::set<std::string>{"results/room1/lexsdat.s03", "results/room2/lexsdat.s03"}));
}

// Subject 03 run on both stations while the store was away, then synced:
// both runs are shown, the study table waits, and a void on one station
// settles it for every station.
TEST_F(Stations, ASubjectRunTwiceWaitsUntilTheLabVoidsOneOfItsSessions) {
  Share();
  if (HasFatalFailure()) return;
  const std::string room1 = AddStation("room1"), room2 = AddStation("room2");
  ASSERT_EQ(rename(store.c_str(), (store + ".away").c_str()), 0);
  for (const std::string& room : {room1, room2}) {
    study = room;
    ASSERT_EQ(PlaySession("03"), 0);
  }
  ASSERT_EQ(rename((store + ".away").c_str(), store.c_str()), 0);
  std::string out;
  for (const std::string& room : {room1, room2, room1}) ASSERT_EQ(Kit({"sync", room}, &out), 0) << out;
  // sync makes the station's table again, and says why it cannot.
  EXPECT_NE(out.find("wordrt-kit sync: the study table " + room1 + "/analysis/lexs-trials.csv is not built: subject 03 "
                     "ran session 1 on 2 stations"),
            std::string::npos) << out;

  study = room1;
  EXPECT_EQ(Kit({"status", room1}, &out), 1) << out;
  EXPECT_NE(out.find("03       CONFLICT   6       room1   session 1 at "), std::string::npos) << out;
  EXPECT_NE(out.find("03       CONFLICT   6       room2   session 1 at "), std::string::npos) << out;
  EXPECT_NE(out.find("wordrt-kit void " + room1 + " 03 --session 1 --station room2"), std::string::npos) << out;
  // No report of the study either: its table holds one run or the other.
  EXPECT_EQ(Kit({"summary", room1 + "/analysis/lexs-trials.csv", "--study", room1, "-o", root + "/early"}, &out), 1)
      << out;
  EXPECT_NE(out.find("wordrt-kit summary: no report of the study: subject 03 ran session 1 on 2 stations"),
            std::string::npos) << out;
  EXPECT_FALSE(Exists(root + "/early/report.html"));
  // The next session's table is refused, naming both runs; the session
  // itself is logged and kept.
  Play play;
  play.tableExpected = false;
  ASSERT_EQ(PlaySession("04", play), 1);
  EXPECT_EQ(Log().size(), 3u);
  auto subjects = [&] {
    std::set<std::string> found;
    std::optional<CsvTable> table = Table();
    if (table) {
      for (const auto& row : table->rows) found.insert(row[*table->Column("subject")] + " " + row[*table->Column("station")]);
    }
    return found;
  };
  EXPECT_EQ(subjects(), (std::set<std::string>{"03 room1"}));  // as room1's own session left it
  // A void must say which station's run it takes back.
  EXPECT_EQ(Kit({"void", room1, "03", "--why", "run twice"}, &out), 1) << out;
  EXPECT_NE(out.find("subject 03 ran session 1 on more than one station: on room1 at "), std::string::npos) << out;
  EXPECT_NE(out.find(" (results/room2/lexsdat.s03)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Name the session to void: --station room1 or --station room2"), std::string::npos) << out;

  EXPECT_EQ(Kit({"void", room1, "03", "--station", "room2", "--why", "run twice"}, &out), 0) << out;
  EXPECT_NE(out.find("Voided    session 1 of subject 03 on room2"), std::string::npos) << out;
  EXPECT_NE(out.find("Sent      to the shared store"), std::string::npos) << out;
  EXPECT_NE(out.find("Study table: "), std::string::npos) << out;
  EXPECT_EQ(subjects(), (std::set<std::string>{"03 room1", "04 room1"}));
  EXPECT_EQ(GitOut(store, "log -1 --format=%an:%s").find("room1:Void session 1 of subject 03 (results/room2/"), 0u)
      << GitOut(store, "log -1 --format=%an:%s");
  EXPECT_EQ(GitOut(room1, "status --porcelain --untracked-files=no"), "");

  // room2 receives the decision: its own run moves into void/ there too,
  // and its table is made again from what it now has (not left holding the
  // voided run, which the report would call "not in the table").
  ASSERT_EQ(Kit({"sync", room2}, &out), 0) << out;
  EXPECT_NE(out.find("Study table: "), std::string::npos) << out;
  study = room2;
  EXPECT_EQ(subjects(), (std::set<std::string>{"03 room1", "04 room1"}));
  EXPECT_FALSE(Exists(room2 + "/results/room2/lexsdat.s03"));
  EXPECT_EQ(CountResultRecords(room2 + "/void/room1/03-session1/lexsdat.s03"), 6);
  EXPECT_EQ(CountResultRecords(room2 + "/results/room1/lexsdat.s03"), 6);
  EXPECT_EQ(Kit({"status", room2}, &out), 0) << out;
  EXPECT_NE(out.find("03       complete   6       room1"), std::string::npos) << out;
  EXPECT_NE(out.find("subject 03, session 1 on room2 ("), std::string::npos) << out;
  // The report names the voided session.
  EXPECT_EQ(Kit({"summary", room2 + "/analysis/lexs-trials.csv", "--study", room2, "-o", root + "/report"}, &out), 0)
      << out;
  EXPECT_NE(ReadWholeFile(root + "/report/report.html").find("subject 03, session 1 on room2 ("), std::string::npos);
}

// What status tells across stations: who ran whom where, what waits here
// unsent, the lists' balance, a results file no log line names and one
// changed since its session.
TEST_F(Stations, StatusAcrossStations) {
  Share();
  if (HasFatalFailure()) return;
  const std::string room1 = AddStation("room1"), room2 = AddStation("room2");
  study = room2;
  ASSERT_EQ(PlaySession("01"), 0);
  study = room1;
  ASSERT_EQ(Kit({"sync", room1}), 0);
  ASSERT_EQ(rename(store.c_str(), (store + ".away").c_str()), 0);
  ASSERT_EQ(PlaySession("02"), 0);
  std::string out;
  EXPECT_EQ(Kit({"status", room1}, &out), 0) << out;
  EXPECT_NE(out.find("subject  state      trials  station detail"), std::string::npos) << out;
  EXPECT_NE(out.find("01       complete   6       room2   list 1, "), std::string::npos) << out;
  EXPECT_NE(out.find("02       complete   6       room1   list 2, "), std::string::npos) << out;
  EXPECT_NE(out.find("Lists     list 1: 1 subject, list 2: 1 subject"), std::string::npos) << out;
  EXPECT_NE(out.find("  room1 (this station): 1 session, last "), std::string::npos) << out;
  EXPECT_NE(out.find("; 1 commit not sent yet (`wordrt-kit sync " + room1 + "` sends them):\n    "),
            std::string::npos) << out;
  EXPECT_NE(out.find(" Session 1 of subject 02: 6 trials, status 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  room2: 1 session, last "), std::string::npos) << out;
  EXPECT_NE(out.find("; its last commit in the shared store 20"), std::string::npos) << out;

  ASSERT_EQ(rename((store + ".away").c_str(), store.c_str()), 0);
  ASSERT_EQ(Kit({"sync", room1}), 0);
  EXPECT_EQ(Kit({"status", room1}, &out), 0) << out;
  EXPECT_NE(out.find("; all sent to the shared store"), std::string::npos) << out;
  // A copy no session made, and a record changed by hand.
  ASSERT_EQ(Sh("cp '" + room1 + "/results/room1/lexsdat.s02' '" + room1 + "/results/room1/lexsdat.s04'"), 0);
  std::string bytes = ReadWholeFile(room1 + "/results/room2/lexsdat.s01");
  size_t digit = bytes.find_first_of("123456789", bytes.find("\r\n") + 2);
  bytes[digit] = bytes[digit] == '9' ? '8' : '9';
  WriteWholeFile(room1 + "/results/room2/lexsdat.s01", bytes);
  EXPECT_EQ(Kit({"status", room1}, &out), 1) << out;
  // Not "all sent": sync would commit and send both.
  EXPECT_NE(out.find("; 2 files of sessions not committed yet (`wordrt-kit sync " + room1 +
                     "` commits and sends them):\n"),
            std::string::npos) << out;
  for (const char* file : {"\n    results/room1/lexsdat.s04\n", "\n    results/room2/lexsdat.s01\n"}) {
    EXPECT_NE(out.find(file), std::string::npos) << out;
  }
  EXPECT_NE(out.find("04       UNLOGGED   6       room1   " + room1 + "/results/room1/lexsdat.s04 exists but the run "
                     "log does not know it"),
            std::string::npos) << out;
  EXPECT_NE(out.find("01       CHANGED    6       room2   " + room1 + "/results/room2/lexsdat.s01 differs from the file "
                     "the session left"),
            std::string::npos) << out;
}

// A session stopped with a break is committed like any other.
TEST_F(Stations, AStoppedSessionIsCommittedToo) {
  Play stop;
  stop.stopAt = 1;
  ASSERT_EQ(PlaySession("03", stop), 255);
  EXPECT_EQ(GitOut(lab, "status --porcelain --untracked-files=no"), " M study.toml\n");  // the lab's own edit
  std::string files = GitOut(lab, "show --name-only --format= HEAD");
  EXPECT_NE(files.find("results/lab/lexsdat.s03"), std::string::npos) << files;
  EXPECT_NE(GitOut(lab, "log -1 --format=%s").find("Session 1 of subject 03: 1 trial, status 255"),
            std::string::npos);
}

TEST_F(Stations, StationAddRefusals) {
  Share();
  if (HasFatalFailure()) return;
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } const cases[] = {
      {{"station", "add", store, root + "/r", "--name", ""}, "1 to 40 characters"},
      {{"station", "add", store, root + "/r", "--name", "room 2"}, "only letters, digits"},
      {{"station", "add", store, root + "/r", "--name", "../r"}, "only letters, digits"},
      {{"station", "add", store, root + "/r", "--name", ".r"}, "begins with"},
      {{"station", "add", store, lab, "--name", "r"}, "exists already"},
      {{"station", "add", root + "/none.git", root + "/r", "--name", "r"}, "cannot clone"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(Kit(c.args, &out), 2) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
  }
  EXPECT_FALSE(Exists(root + "/r"));
}

}  // namespace
