// A study day as a lab lives it, with real git and the real wordrt in a
// pseudo-terminal: sessions killed, a sync while a session runs, voided
// subjects run again on a station that has run nothing yet, and a repository
// without a shared store: nothing of a session stays out of git, and no
// commit says a session ended that still runs.
#include <signal.h>
#include <stdlib.h>

#include "kit/analysis/plan.h"
#include "kit/analysis/planhistory.h"
#include "kit/analysis/report.h"
#include "kit/base/file.h"
#include "kit/study/runlog.h"
#include "kit/study/studyhistory.h"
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

// An early end is news at the session that made it: once a resume has
// completed the list, no later command says it again.
TEST_F(Rooms, AnEarlyEndIsSaidWhereItIsNews) {
  ASSERT_EQ(Sh("git -C '" + lab + "' -c user.name=lab -c user.email=lab@x commit -qam 'Short waits'"), 0);
  Play stop;
  stop.stopAt = 1;
  EXPECT_EQ(PlaySession("01", stop), 255);
  Play resume;
  resume.extra = {"--resume"};
  resume.session = 2;
  resume.breakAt = 2;
  ASSERT_EQ(PlaySession("01", resume), 0);
  ASSERT_EQ(PlaySession("02"), 0);
  std::string out;
  EXPECT_EQ(Kit({"sync", lab}, &out), 0) << out;
  EXPECT_NE(out.find("Study table: "), std::string::npos) << out;
  EXPECT_EQ(out.find("ended early"), std::string::npos) << out;
  EXPECT_EQ(Kit({"status", lab}, &out), 0) << out;
  EXPECT_NE(out.find("01       complete   6"), std::string::npos) << out;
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

// An items edit accepted in room 1 is one commit with its line: room 2 runs
// on it after one sync, with no flag and no commit by hand, and says once
// whose change it is; status keeps showing it.
TEST_F(Rooms, AnItemsEditAcceptedInOneRoomRunsInTheOtherAfterOneSync) {
  Share();
  if (HasFatalFailure()) return;
  const std::string room1 = AddStation("room1"), room2 = AddStation("room2");
  study = room1;
  ASSERT_EQ(PlaySession("01"), 0);
  std::string items = ReadWholeFile(room1 + "/items.csv");
  Replace(items, "garden,", "gardens,");
  WriteWholeFile(room1 + "/items.csv", items);
  Play accept;
  accept.extra = {"--accept-change", "a typo in the items"};
  ASSERT_EQ(PlaySession("02", accept), 0);
  EXPECT_EQ(GitOut(room1, "status --porcelain --untracked-files=no"), "");
  EXPECT_EQ(GitOut(store, "show HEAD:items.csv"), items);  // sent with the session after it

  std::string out;
  ASSERT_EQ(Kit({"sync", room2}, &out), 0) << out;
  EXPECT_NE(out.find("Note      items.csv changed by room1 at "), std::string::npos) << out;
  EXPECT_NE(out.find(": a typo in the items\n            items.csv: item edited on line 3: stimulus garden -> "
                     "gardens\n"),
            std::string::npos)
      << out;
  study = room2;
  ASSERT_EQ(PlaySession("03"), 0);
  const std::vector<RunLogEntry> log = Log();
  EXPECT_EQ(log.back().event, "session");
  EXPECT_EQ(log.back().itemsSha256, log[log.size() - 2].itemsSha256);  // the accepted items
  EXPECT_NE(log.back().itemsSha256, log.front().itemsSha256);
  ASSERT_EQ(Kit({"sync", room2}, &out), 0) << out;
  EXPECT_EQ(out.find("Note "), std::string::npos) << "said once\n" << out;
  EXPECT_EQ(Kit({"status", room2}, &out), 0) << out;
  EXPECT_NE(out.find("Accepted changes of the inputs (the sessions after each run on it):\n  items.csv changed by "
                     "room1 at "),
            std::string::npos)
      << out;
}

// A change committed by hand in room 1 and never accepted: room 2 is told
// where it was made and what to type there; once room 1 accepts it, room 2
// runs after its next sync.
TEST_F(Rooms, AChangeNotAcceptedNamesTheStationAndTheCommandToTypeThere) {
  Share();
  if (HasFatalFailure()) return;
  const std::string room1 = AddStation("room1"), room2 = AddStation("room2");
  study = room1;
  ASSERT_EQ(PlaySession("01"), 0);
  EditStudy("\"-pause\", \"3\"", "\"-pause\", \"4\"");
  ASSERT_EQ(Sh("git -C '" + room1 + "' -c user.name=room1 -c user.email=r@x commit -qam 'pause' && git -C '" + room1 +
               "' push -q origin HEAD"),
            0);
  std::string out;
  ASSERT_EQ(Kit({"sync", room2}, &out), 0) << out;
  EXPECT_EQ(Kit({"session", room2, "02", "--yes"}, &out), 1) << out;
  const std::string commit = GitOut(room1, "rev-parse --short HEAD");
  EXPECT_NE(out.find("study.toml was changed in commit " + commit.substr(0, commit.size() - 1) +
                     ", whose author calls itself room1, and not accepted there: on room1, `wordrt-kit accept STUDY "
                     "--why \"...\"`"),
            std::string::npos)
      << out;
  ASSERT_EQ(Kit({"accept", room1, "--why", "a longer break"}, &out), 0) << out;
  EXPECT_NE(out.find("Accepted  1 change of the study's inputs (logged):\n  study.toml: run.options"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Sent      to the shared store"), std::string::npos) << out;
  ASSERT_EQ(Kit({"sync", room2}, &out), 0) << out;
  EXPECT_NE(out.find("Note      study.toml changed by room1 at "), std::string::npos) << out;
  study = room2;
  Play later;
  later.breakAt = 4;
  EXPECT_EQ(PlaySession("02", later), 0);
}

// Blocks of subjects: a subject of room 2's block is refused in room 1,
// online as offline, unless --take; the same subject run on both stations
// shows as a conflict with each station's trials, never as complete.
TEST_F(Rooms, BlocksAndConflictsAreSaidPlainly) {
  EditStudy("# [stations]", "[stations]");
  EditStudy("# room1 = [\"01-20\"]\n# room2 = [\"21-40\"]", "room1 = [\"01-02\"]\nroom2 = [\"03-04\"]");
  Share();
  if (HasFatalFailure()) return;
  const std::string room1 = AddStation("room1"), room2 = AddStation("room2");
  std::string out;
  for (const bool online : {true, false}) {
    if (!online) {
      ASSERT_EQ(rename(store.c_str(), (store + ".away").c_str()), 0);
    }
    EXPECT_EQ(Kit({"session", room1, "03", "--yes"}, &out), 1) << out;
    EXPECT_NE(out.find("subject 03 is in room2's block of subjects (" + room1 +
                       "/study.toml, [stations]): it is room2's to run; --take runs it on this station all the same"),
              std::string::npos)
        << out;
  }
  study = room1;
  Play take;
  take.extra = {"--take"};
  ASSERT_EQ(PlaySession("03", take), 0);
  study = room2;
  ASSERT_EQ(PlaySession("03"), 0);
  ASSERT_EQ(rename((store + ".away").c_str(), store.c_str()), 0);
  for (const std::string& room : {room1, room2, room1}) ASSERT_EQ(Kit({"sync", room}, &out), 0) << out;
  EXPECT_EQ(Kit({"status", room1}, &out), 1) << out;
  EXPECT_NE(out.find("03       conflict   6+6     -       session 1 ran on 2 stations: room1 6 trials, room2 6 "
                     "trials (below)"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("03       complete"), std::string::npos) << out;
}

// check STUDY: the study file, the lists of every subject and the stimulus
// files the sessions made, the folder or the study file named.
TEST_F(Rooms, CheckTakesAStudy) {
  std::string out;
  for (const std::string& named : {lab, lab + "/study.toml"}) {
    EXPECT_EQ(Kit({"check", named}, &out), 0) << out;
    EXPECT_NE(out.find("study.toml: the study file, items.csv, the lists of 4 subjects and 0 stimulus files of its "
                       "sessions checked: nothing wrong"),
              std::string::npos)
        << out;
  }
  ASSERT_EQ(PlaySession("01"), 0);
  EXPECT_EQ(Kit({"check", lab}, &out), 0) << out;
  EXPECT_NE(out.find("and 1 stimulus file of its sessions checked"), std::string::npos) << out;
  // A fault of the items is the lists' finding, with its line.
  std::string items = ReadWholeFile(lab + "/items.csv");
  Replace(items, "garden,1,", "garden,x,");
  WriteWholeFile(lab + "/items.csv", items);
  EXPECT_EQ(Kit({"check", lab}, &out), 1) << out;
  EXPECT_NE(out.find("items.csv:3:"), std::string::npos) << out;
  EXPECT_NE(out.find("see the findings above"), std::string::npos) << out;
  // A study file that does not load is its findings.
  EditStudy("[study]", "[study]\nbogus = 1");
  EXPECT_EQ(Kit({"check", lab}, &out), 1) << out;
  EXPECT_NE(out.find("[unknown-key]"), std::string::npos) << out;
}

// A plan change made in room 2 midway (accepted there): room 1 names it line
// by line, and analyse refuses without the reason, naming both plans and the
// subjects of each.
TEST_F(Rooms, SubjectsUnderTwoPlansAreNamedAndNeedTheReason) {
  Share();
  if (HasFatalFailure()) return;
  const std::string room1 = AddStation("room1"), room2 = AddStation("room2");
  study = room1;
  ASSERT_EQ(PlaySession("01"), 0);
  std::string out;
  ASSERT_EQ(Kit({"sync", room2}, &out), 0) << out;
  study = room2;
  EditStudy("alpha = 0.05", "alpha = 0.01");
  ASSERT_EQ(Kit({"accept", room2, "--why", "a stricter alpha"}, &out), 0) << out;
  ASSERT_EQ(PlaySession("02"), 0);
  ASSERT_EQ(Kit({"sync", room1}, &out), 0) << out;
  EXPECT_EQ(Kit({"analyse", room1}, &out), 1) << out;
  EXPECT_NE(out.find("the sessions of the subjects analysed ran under 2 plans:\nplan "), std::string::npos) << out;
  EXPECT_NE(out.find("on room1: subjects 01\nplan "), std::string::npos) << out;
  EXPECT_NE(out.find("on room2: subjects 02\n  - alpha: 0.05\n  + alpha: 0.01\n"), std::string::npos) << out;
  EXPECT_NE(out.find("--deviation"), std::string::npos) << out;
  // The copies of both plans are in the store.
  EXPECT_NE(GitOut(store, "ls-tree -r --name-only HEAD -- kept").find("kept/room2/plan-"), std::string::npos);
  // The report names both plans, the subjects of each and the line that
  // changed (drawn here without R: the fixture's keys come too fast for the
  // plan's trimming to leave a trial).
  Study loaded;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(room1, loaded, findings));
  std::vector<RunLogEntry> log;
  std::string error;
  ASSERT_TRUE(ReadStudyRunLog(loaded, log, error)) << error;
  AnalysisData data;
  AnalysisReportInput input;
  input.study = &loaded;
  input.data = &data;
  input.drift = ComparePlanWithFirstSession(loaded, log);
  input.plans = PlansOfSessions(loaded, StudyHistories(loaded, log));
  input.deviation = "alpha made stricter after subject 01";
  const std::string report = AnalysisReportHtml(input);
  EXPECT_NE(report.find("The sessions analysed ran under 2 plans:"), std::string::npos) << report;
  EXPECT_NE(report.find(" on room1: subjects 01</li>"), std::string::npos) << report;
  EXPECT_NE(report.find(" on room2: subjects 02<pre>- alpha: 0.05\n+ alpha: 0.01\n</pre>"), std::string::npos)
      << report;
  EXPECT_NE(report.find("Reason given: alpha made stricter after subject 01"), std::string::npos) << report;
}

}  // namespace
