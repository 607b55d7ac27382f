// A study day as a lab lives it, with real git and the real wordrt in a
// pseudo-terminal: sessions killed, a sync while a session runs, voided
// subjects run again on a station that has run nothing yet, and a repository
// without a shared store: nothing of a session stays out of git, and no
// commit says a session ended that still runs.
#include <signal.h>
#include <stdlib.h>

#include "kit/base/file.h"
#include "kit/study/runlog.h"
#include "tests/kit/studyfixture.h"

namespace {

struct Rooms : StudyFixture {
  std::string store = root + "/store.git";
  std::string lab = study;

  bool Shared() const override { return true; }

  void SetUp() override {
    StudyFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Sh("git -C '" + lab + "' config wordrt-kit.station lab"), 0);
  }
  // The lab's study, its edits committed, as the shared store.
  void Share() {
    ASSERT_EQ(Sh("git -C '" + lab + "' -c user.name=lab -c user.email=lab@x commit -qam 'Short waits'"), 0);
    ASSERT_EQ(Sh("git clone -q --bare '" + lab + "' '" + store + "'"), 0);
  }
  std::string AddStation(const std::string& name) {
    std::string folder = root + "/" + name, out;
    EXPECT_EQ(Kit({"station", "add", store, folder, "--name", name}, &out), 0) << out;
    return folder;
  }
  // The trials of the subject's session from `from` to before `to` (0-based)
  // answered, the break screen passed where it comes.
  void Answer(PtySession& s, const std::string& subject, size_t from, size_t to, int breakAt = 3) {
    std::string err;
    std::optional<Manifest> m = ReadManifest(ManifestBesideResults(subject, 1), err);
    ASSERT_TRUE(m) << err;
    for (size_t r = from; r < to && r < m->rows.size(); ++r) {
      if (static_cast<int>(r) + 1 == breakAt) {
        ASSERT_TRUE(WaitForText(s, "short break")) << ScreenDump(s);
        ASSERT_TRUE(TypeKeys(s, "C"));
      }
      ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << r << "\n" << ScreenDump(s);
      ASSERT_TRUE(TypeKeys(s, " "));
      ASSERT_TRUE(Respond(s, 12, m->Value(r, "stimulus"), std::stoi(m->Value(r, "answer")) > 0 ? "l" : "a"));
    }
  }
};

Rooms::Play KilledAt(int trial) {
  Rooms::Play play;
  play.stopAt = trial;
  play.tableExpected = false;
  play.stop = [](PtySession& s) {
    kill(-s.pid, SIGKILL);
    return true;
  };
  return play;
}

// A study init made a repository of, with no shared store: a killed
// session's files are named by status and committed by the next session,
// and sync commits them too instead of refusing for want of a store.
TEST_F(Rooms, WithoutAStoreNoSessionFileStaysOutOfGit) {
  ASSERT_EQ(Sh("git -C '" + lab + "' -c user.name=lab -c user.email=lab@x commit -qam 'Short waits'"), 0);
  PlaySession("01", KilledAt(2));
  const std::string results01 = "results/lab/lexsdat.s01";
  ASSERT_EQ(CountResultRecords(lab + "/" + results01), 2);
  std::string out;
  Kit({"status", lab}, &out);
  EXPECT_NE(out.find("of sessions not committed yet (`wordrt-kit sync"), std::string::npos) << out;
  EXPECT_NE(out.find("    " + results01 + "\n"), std::string::npos) << out;

  ASSERT_EQ(PlaySession("02"), 0);
  EXPECT_NE(GitOut(lab, "ls-files -- results").find(results01), std::string::npos);
  EXPECT_EQ(GitOut(lab, "status --porcelain -- results stimuli runlogs"), "");
  EXPECT_NE(GitOut(lab, "log --format=%s").find("Files of sessions that ended before their commit"), std::string::npos);

  PlaySession("03", KilledAt(1));
  EXPECT_EQ(Kit({"sync", lab}, &out), 0) << out;
  EXPECT_NE(out.find("Committed the files of sessions that ended before their commit"), std::string::npos) << out;
  EXPECT_NE(out.find("no shared store"), std::string::npos) << out;
  EXPECT_EQ(GitOut(lab, "status --porcelain -- results stimuli runlogs"), "");
}

// sync while a session runs on the station: the running session's files
// wait for its own end, whose commit is the one that says it ended.
TEST_F(Rooms, ASyncDuringARunningSessionCommitsNothingOfIt) {
  Share();
  if (HasFatalFailure()) return;
  study = AddStation("room1");
  PtySession s;
  StartAtPrompt(s, "01");
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(TypeKeys(s, "\r"));
  Answer(s, "01", 0, 3);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitUntil(s, [&] { return CountResultRecords(study + "/results/room1/lexsdat.s01") >= 3; }));
  std::string out;
  EXPECT_EQ(Kit({"sync", study}, &out), 0) << out;
  EXPECT_NE(out.find("Running   subject 01's session on this station"), std::string::npos) << out;
  Answer(s, "01", 3, 6);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitForExit(s)) << s.out << s.err;
  EXPECT_EQ(ExitCode(s), 0) << s.out << s.err;
  const std::string subjects = GitOut(store, "log --format=%s");
  EXPECT_EQ(subjects.find("Files of sessions that ended before their commit"), std::string::npos) << subjects;
  EXPECT_NE(subjects.find("Session 1 of subject 01: 6 trials, status 0"), std::string::npos) << subjects;
  EXPECT_EQ(GitOut(study, "status --porcelain -- results stimuli runlogs"), "");
}

// A voided subject run again on a station that has run nothing yet: its
// session 2 folders are made with every folder on their way.
TEST_F(Rooms, ASecondSessionOnAFreshStationMakesItsFolders) {
  Share();
  if (HasFatalFailure()) return;
  const std::string room1 = AddStation("room1"), room2 = AddStation("room2");
  study = room1;
  ASSERT_EQ(PlaySession("01"), 0);
  std::string out;
  ASSERT_EQ(Kit({"void", room1, "01", "--why", "wrong subject"}, &out), 0) << out;
  ASSERT_EQ(Kit({"sync", room2}, &out), 0) << out;
  study = room2;
  Play second;
  second.session = 2;
  ASSERT_EQ(PlaySession("01", second), 0);
  EXPECT_EQ(CountResultRecords(room2 + "/results/room2/session2/lexsdat.s01"), 6);
}

// A study table that cannot be written after a session (a full disk; here
// a folder in its place) is said as not made, never as holding the valid
// records, and status names the session it lacks until it is made again.
TEST_F(Rooms, ATableNotMadeAfterASessionIsNamedByStatus) {
  ASSERT_EQ(Sh("mkdir -p '" + lab + "/analysis/lexs-trials.csv'"), 0);
  Play play;
  play.tableExpected = false;
  EXPECT_EQ(PlaySession("01", play), 1);
  std::string out;
  EXPECT_EQ(Kit({"status", lab}, &out), 1) << out;
  EXPECT_NE(out.find("Study table " + lab + "/analysis/lexs-trials.csv was made before the results it lacks: subject "
                     "01 session 1"),
            std::string::npos)
      << out;
  ASSERT_EQ(Sh("rmdir '" + lab + "/analysis/lexs-trials.csv'"), 0);
  EXPECT_EQ(Kit({"sync", lab}, &out), 0) << out;
  EXPECT_NE(out.find("Study table: "), std::string::npos) << out;
  EXPECT_EQ(Kit({"status", lab}, &out), 0) << out;
}

}  // namespace
