// Faults of the network, the disk and the station itself during `session`
// and `sync`: the shared store gone at each step, a station killed at each
// of its git steps (the kit alone, or its whole process group), a full disk
// at the commit, a station offline for ten sessions. After each: nothing of
// a finished session is lost, status tells what is there, and a rerun of
// sync finishes the job.
#include <algorithm>

#include "tests/kit/stationsfaults.h"

namespace {

struct Faults : StationsFixture {
  std::string room1, room2;

  void SetUp() override {
    StationsFixture::SetUp();
    if (HasFatalFailure()) return;
    EditStudy("ids = [\"01-12\"]", "ids = [\"01-60\"]");
    EditStudy("subjects = 12", "subjects = 60");
    Share();
    if (HasFatalFailure()) return;
    room1 = AddStation("room1");
    room2 = AddStation("room2");
  }

  void StoreAway() { ASSERT_EQ(rename(store.c_str(), (store + ".away").c_str()), 0); }
  void StoreBack() {
    if (Exists(store + ".away")) {
      ASSERT_EQ(rename((store + ".away").c_str(), store.c_str()), 0);
    }
  }

  // The subject's results file in room, where the station's session left
  // it: "" when there is none.
  static std::string ResultsOf(const std::string& room, const std::string& subject) {
    for (const std::string& file : ResultsFilesIn(room, false)) {
      if (file.size() >= 2 && file.compare(file.size() - 2, 2, subject) == 0) return file;
    }
    return "";
  }

  // The line of subject in status's output out.
  static std::string LineOf(const std::string& out, const std::string& subject) {
    size_t at = out.find("\n" + subject + " ");
    return at == std::string::npos ? out : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  }
  // What status says of subject in room (the kit as the lab runs it).
  static std::string StateIn(const std::string& room, const std::string& subject) {
    std::string out;
    Kit({"status", room}, &out);
    return LineOf(out, subject);
  }

  // After a fault: each subject in ran has its results file on room's disk
  // or in its repository, and status says it is complete with its 6 trials.
  void ExpectKept(const std::string& room, const std::vector<std::string>& ran) {
    std::string out;
    Kit({"status", room}, &out);
    for (const std::string& subject : ran) {
      SCOPED_TRACE(subject);
      EXPECT_NE(ResultsOf(room, subject), "");
      const std::string complete = subject + "       complete   6 ";
      EXPECT_EQ(LineOf(out, subject).substr(0, complete.size()), complete) << out;
    }
  }

  // After the rerun of sync: the store holds every one of them byte for byte
  // with its log line, status from the store says so, and room has nothing
  // of a session left to commit.
  void ExpectStored(const std::string& room, const std::vector<std::string>& ran, bool statusFromStore = true) {
    std::string out;
    ASSERT_EQ(KitWith("", {"sync", room}, &out), 0) << out;
    std::string log = GitOut(store, "show HEAD:runlogs/" + BaseName(room) + ".csv");
    for (const std::string& subject : ran) {
      SCOPED_TRACE(subject);
      const std::string file = ResultsOf(room, subject);
      ASSERT_NE(file, "");
      EXPECT_EQ(GitOut(store, "cat-file blob HEAD:" + file), ReadWholeFile(room + "/" + file));
      EXPECT_NE(log.find("," + file + ","), std::string::npos) << log;
    }
    EXPECT_EQ(GitOut(room, "status --porcelain -- results stimuli runlogs"), "");
    Kit({"status", room}, &out);
    EXPECT_NE(out.find("(this station): "), std::string::npos) << out;
    EXPECT_NE(out.find("; all sent to the shared store"), std::string::npos) << out;
    if (!statusFromStore) return;
    const std::string status = StatusFromStore();
    for (const std::string& subject : ran) {
      EXPECT_NE(status.find(subject + "       complete   6"), std::string::npos) << status;
    }
    EXPECT_EQ(status.find("MISSING"), std::string::npos) << status;
    EXPECT_EQ(status.find("CHANGED"), std::string::npos) << status;
  }

  // The git calls a fault-free run of args makes: "1 config", "2 status" ...
  int CountCalls(const std::vector<std::string>& args) {
    std::string out;
    KitWith("count", args, &out);
    const std::string calls = Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), '\n'));
  }
};

std::string Subject(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// The store unreachable before a session, at its push (hanging: ended by
// our limit), and before sync's fetch, at it, between fetch and push and at
// the push.
TEST_F(Faults, TheStoreUnreachableAtEachStep) {
  // Our limit, short for the test; a store that answers does so well within.
  ASSERT_EQ(Sh("git -C '" + room1 + "' config --local wordrt-kit.timeout 2"), 0);
  std::string out;
  StoreAway();
  ASSERT_EQ(KitWith("", {"session", room1, "01", "--yes"}, &out), 0) << out;
  EXPECT_NE(out.find("Waiting   the session's data wait on this station"), std::string::npos) << out;
  StoreBack();
  ASSERT_EQ(KitWith("hang:push", {"session", room1, "02", "--yes"}, &out), 0) << out;
  EXPECT_NE(out.find("Waiting   the session's data wait on this station (commit "), std::string::npos) << out;
  EXPECT_NE(out.find("the shared store did not answer within 2 s"), std::string::npos) << out;
  ExpectKept(room1, {"01", "02"});
  Kit({"status", room1}, &out);
  EXPECT_NE(out.find("; 2 commits not sent yet"), std::string::npos) << out;

  // Other news waits in the store, so that sync has to fetch, merge and push.
  ASSERT_EQ(KitWith("", {"session", room2, "03", "--yes"}, &out), 0) << out;
  struct Step {
    const char* fault;
    const char* said;
  } const steps[] = {
      {"away:fetch", "cannot reach the shared store"},
      {"hang:fetch", "cannot reach the shared store: the shared store did not answer within 2 s"},
      {"away:push", "cannot reach the shared store"},
      {"hang:push", "did not answer within 2 s"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.fault);
    EXPECT_EQ(KitWith(step.fault, {"sync", room1}, &out), 1) << out;
    EXPECT_NE(out.find(step.said), std::string::npos) << out;
    StoreBack();
    ExpectKept(room1, {"01", "02"});
  }
  ASSERT_EQ(Sh("git -C '" + room1 + "' config --local --unset wordrt-kit.timeout"), 0);
  ExpectStored(room1, {"01", "02"});
  ExpectStored(room2, {"03"});
}

// A station killed at each git step of a session, and of a sync that has
// to commit, receive and send: every other one the kit alone (its git goes
// on), the others with its whole process group.
TEST_F(Faults, AStationKilledAtEachGitStepOfSessionAndSync) {
  std::string out;
  const int sessionCalls = CountCalls({"session", room1, "01", "--yes"});
  ASSERT_GT(sessionCalls, 3) << Calls();
  ASSERT_EQ(KitWith("", {"sync", room1}, &out), 0) << out;
  std::vector<std::string> ran = {"01"};
  int subject = 2;
  for (int call = 1; call <= sessionCalls; ++call, ++subject) {
    const std::string fault = std::string(call % 2 ? "kill-kit:" : "kill-group:") + std::to_string(call);
    SCOPED_TRACE("session, " + fault);
    KitWith(fault, {"session", room1, Subject(subject), "--yes"}, &out);
    if (ResultsOf(room1, Subject(subject)).empty()) {
      // Killed before wordrt ran: the subject is still to run, and runs.
      const std::string waiting = Subject(subject) + "       not yet ";
      EXPECT_EQ(StateIn(room1, Subject(subject)).substr(0, waiting.size()), waiting) << out;
      ASSERT_EQ(KitWith("", {"session", room1, Subject(subject), "--yes"}, &out), 0) << out;
    }
    ran.push_back(Subject(subject));
    ExpectKept(room1, ran);
    ExpectStored(room1, ran, call == sessionCalls);
  }

  // A sync with everything to do: a session of room1 waiting, another whose
  // commit failed, news from room2 in the store.
  ASSERT_EQ(KitWith("", {"session", room2, Subject(subject++), "--yes"}, &out), 0) << out;
  ASSERT_EQ(KitWith("", {"sync", room2}, &out), 0) << out;  // room2 was behind: now the store has it
  StoreAway();
  ASSERT_EQ(KitWith("", {"session", room1, Subject(subject), "--yes"}, &out), 0) << out;
  ran.push_back(Subject(subject++));
  StoreBack();
  ASSERT_EQ(KitWith("fail:commit", {"session", room1, Subject(subject), "--yes"}, &out), 1) << out;
  ran.push_back(Subject(subject++));
  const int syncCalls = CountCalls({"sync", room1});
  ASSERT_NE(Calls().find(" merge\n"), std::string::npos) << Calls();  // every step: it has news to take in
  for (int call = 1; call <= syncCalls; ++call, ++subject) {
    const std::string fault = std::string(call % 2 ? "kill-kit:" : "kill-group:") + std::to_string(call);
    SCOPED_TRACE("sync, " + fault);
    // Again news from room2 and a session of room1 waiting.
    ASSERT_EQ(KitWith("", {"session", room2, Subject(subject), "--yes"}, &out), 0) << out;
    ASSERT_EQ(KitWith("", {"sync", room2}, &out), 0) << out;
    StoreAway();
    ASSERT_EQ(KitWith("", {"session", room1, Subject(++subject), "--yes"}, &out), 0) << out;
    ran.push_back(Subject(subject));
    StoreBack();
    KitWith(fault, {"sync", room1}, &out);
    ExpectKept(room1, ran);
    ExpectStored(room1, ran, call == syncCalls);
  }
}

// A full disk at the commit of a session and of sync: the session says its
// files wait uncommitted, status shows the subject complete, and sync
// commits them once the disk has room.
TEST_F(Faults, AFullDiskAtTheCommit) {
  std::string out;
  EXPECT_EQ(KitWith("fail:commit", {"session", room1, "01", "--yes"}, &out), 1) << out;
  EXPECT_NE(out.find("the session's files are not committed: unable to write new index file: No space left "
                     "on device; `wordrt-kit sync " + room1 + "` commits and sends them"),
            std::string::npos)
      << out;
  ExpectKept(room1, {"01"});
  EXPECT_EQ(KitWith("fail:commit", {"sync", room1}, &out), 1) << out;
  EXPECT_NE(out.find("cannot commit the files sessions left: unable to write new index file"),
            std::string::npos)
      << out;
  ExpectKept(room1, {"01"});
  ExpectStored(room1, {"01"});
}

// Ten sessions with the store away, while another station sends two: one
// sync sends them all and receives the others.
TEST_F(Faults, AStationOfflineForTenSessionsThenSyncing) {
  std::string out;
  std::vector<std::string> offline;
  StoreAway();
  for (int n = 1; n <= 10; ++n) {
    ASSERT_EQ(KitWith("", {"session", room1, Subject(n), "--yes"}, &out), 0) << out;
    EXPECT_NE(out.find("Waiting   the session's data wait on this station"), std::string::npos) << out;
    offline.push_back(Subject(n));
  }
  ExpectKept(room1, offline);
  Kit({"status", room1}, &out);
  EXPECT_NE(out.find("; 10 commits not sent yet (`wordrt-kit sync " + room1 + "` sends them)"), std::string::npos)
      << out;
  StoreBack();
  for (const char* subject : {"11", "12"}) ASSERT_EQ(KitWith("", {"session", room2, subject, "--yes"}, &out), 0);
  ASSERT_EQ(KitWith("", {"sync", room1}, &out), 0) << out;
  EXPECT_NE(out.find("Received  2 commits from other stations"), std::string::npos) << out;
  EXPECT_NE(out.find("Sent      11 commits to the shared store"), std::string::npos) << out;  // and the merge
  ExpectStored(room1, offline);
  ExpectStored(room2, {"11", "12"});
  EXPECT_NE(StatusFromStore().find("12 complete, 0 stopped, 48 not yet run"), std::string::npos);
}

}  // namespace
