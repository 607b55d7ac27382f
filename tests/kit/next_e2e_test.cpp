// `session STUDY next` and `release` between two stations of one bare store:
// offline only the station's block, told where the reservation waits; a
// session that never starts gives its subject back; an old reservation is
// noted and released only by the command that names it.
#include <stdlib.h>

#include <ctime>

#include "kit/base/file.h"
#include "kit/study/reservations.h"
#include "tests/kit/stationsrace.h"
#include "tests/kit/studyfixture.h"

namespace {

struct NextStations : StudyFixture {
  std::string store = root + "/store.git";
  std::string roomA = root + "/roomA", roomB = root + "/roomB";

  bool Shared() const override { return true; }

  void SetUp() override {
    StudyFixture::SetUp();
    if (HasFatalFailure()) return;
    // The pilot's quick subject plays these options; roomA may take 03 and
    // 04 offline.
    EditStudy("options = [\"-iti\", \"0\", \"-delay\", \"0\", \"-nodots\", \"-pause\", \"3\"]",
              "options = [\"-iti\", \"0\", \"-delay\", \"0\", \"-nodots\"]");
    std::string toml = ReadWholeFile(study + "/study.toml") + "\n[stations]\nroomA = [\"03-04\"]\n";
    WriteWholeFile(study + "/study.toml", toml);
    ASSERT_EQ(Sh("git -C '" + study + "' -c user.name=lab -c user.email=lab@x commit -qam 'Blocks' && git clone -q "
                 "--bare '" + study + "' '" + store + "'"), 0);
    for (const char* name : {"roomA", "roomB"}) {
      std::string out;
      ASSERT_EQ(Kit({"station", "add", store, root + "/" + name, "--name", name}, &out), 0) << out;
    }
  }

  // A session of the next subject played to its end by the pilot's subject.
  stationsrace::PlayedSession PlayNext(const std::string& folder) {
    ApplyModeOptions(stationsrace::kOptions);
    return stationsrace::PlayNextSession(WORDRT_KIT_BINARY, folder, CopyScreenSettings(), 3, 1);
  }

  std::vector<RunLogEntry> LogOf(const std::string& folder) {
    study = folder;
    return Log();
  }
};

TEST_F(NextStations, OfflineAStationTakesOnlyFromItsBlock) {
  ASSERT_EQ(rename(store.c_str(), (store + ".away").c_str()), 0);
  std::string out;
  EXPECT_EQ(Kit({"session", roomB, "next"}, &out), 1) << out;
  EXPECT_NE(out.find("no subject reserved: the shared store cannot be reached, and station roomB has no block"),
            std::string::npos) << out;
  EXPECT_TRUE(LogOf(roomB).empty());

  stationsrace::PlayedSession a = PlayNext(roomA);
  EXPECT_EQ(a.exitStatus, 0) << a.out << a.problem;
  EXPECT_EQ(a.subject, "03");
  EXPECT_NE(a.out.find("Reserved  subject 03 (list 1) of roomA's block; the reservation waits on this station"),
            std::string::npos) << a.out;
  ASSERT_EQ(rename((store + ".away").c_str(), store.c_str()), 0);
  EXPECT_EQ(Kit({"sync", roomA}, &out), 0) << out;

  // Online, roomB sees roomA's subject in list 1 and takes list 2's first
  // subject; it never takes 04, roomA's.
  stationsrace::PlayedSession b = PlayNext(roomB);
  EXPECT_EQ(b.exitStatus, 0) << b.out << b.problem;
  EXPECT_EQ(b.subject, "02");
  EXPECT_NE(b.out.find("Reserved  subject 02 (list 2), sent to the shared store"), std::string::npos) << b.out;
  b = PlayNext(roomB);
  EXPECT_EQ(b.subject, "01");
  EXPECT_EQ(Kit({"session", roomB, "next"}, &out), 1) << out;
  EXPECT_NE(out.find("every subject this station may take has run, runs or is reserved"), std::string::npos) << out;

  std::vector<RunLogEntry> log = LogOf(roomB);
  EXPECT_TRUE(OpenReservations(log).empty());
  std::map<std::string, SubjectUse> uses = SubjectUses(log);
  for (const char* subject : {"01", "02", "03"}) EXPECT_EQ(uses[subject], SubjectUse::kComplete) << subject;
}

// Not started (nobody pressed Enter): the subject is given back at once, in
// a release line of the station that is sent like the reservation.
TEST_F(NextStations, ASessionThatDoesNotStartGivesItsSubjectBack) {
  std::string out;
  EXPECT_EQ(Kit({"session", roomA, "next"}, &out), 1) << out;
  EXPECT_NE(out.find("Reserved  subject 01 (list 1), sent to the shared store"), std::string::npos) << out;
  EXPECT_NE(out.find("Released  subject 01's reservation (its session did not start), sent to the shared store"),
            std::string::npos) << out;
  EXPECT_EQ(Sh("git -C '" + store + "' log -1 --format=%an:%s", &out), 0);
  EXPECT_EQ(out, "roomA:Release subject 01: its session did not start\n");
  EXPECT_EQ(Kit({"sync", roomB}, &out), 0) << out;
  std::vector<RunLogEntry> log = LogOf(roomB);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].event, kEventRelease);
  EXPECT_EQ(log[1].station, "roomA");
  EXPECT_TRUE(OpenReservations(log).empty());
}

TEST_F(NextStations, AnOldReservationIsNotedAndReleasedOnlyByName) {
  // roomA reserved 01 thirty hours ago and 02 just now, and never ran them.
  const long long now = static_cast<long long>(std::time(nullptr));
  ASSERT_TRUE(AppendRunLog(roomA + "/runlogs/roomA.csv", ReserveLine("01", "roomA", Iso8601(now - 30 * 3600))));
  ASSERT_TRUE(AppendRunLog(roomA + "/runlogs/roomA.csv", ReserveLine("02", "roomA", Iso8601(now))));
  ASSERT_EQ(Sh("git -C '" + roomA + "' add runlogs && git -C '" + roomA +
               "' -c user.name=roomA -c user.email=a@x commit -qm Reserve && git -C '" + roomA + "' push -q"), 0);

  struct Refusal {
    const char* subject;
    const char* message;
  } const refusals[] = {
      {"03", "subject 03 has no open reservation; nothing released"},
      {"02", "the study releases only reservations older than 24.0 h (reservation_hours); nothing released"},
  };
  std::string out;
  for (const Refusal& r : refusals) {
    EXPECT_EQ(Kit({"release", roomB, r.subject}, &out), 1) << out;
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
  }
  // status shows both, and how to release the old one.
  Kit({"status", roomB}, &out);
  EXPECT_NE(out.find("Reserved:\n  subject 01 is reserved by roomA since " + Iso8601(now - 30 * 3600) +
                     " (30.0 h, over the study's limit of 24.0 h): `wordrt-kit release " + roomB +
                     " 01` releases it\n  subject 02 is reserved by roomA since " + Iso8601(now) + " (0.0 h)\n"),
            std::string::npos) << out;
  // next tells of the old one, and takes neither (nor 03 and 04, roomA's).
  EXPECT_EQ(Kit({"session", roomB, "next"}, &out), 1) << out;
  EXPECT_NE(out.find("Note      subject 01 is reserved by roomA since " + Iso8601(now - 30 * 3600) +
                     " (30.0 h, over the study's limit of 24.0 h): `wordrt-kit release " + roomB + " 01`"),
            std::string::npos) << out;
  EXPECT_NE(out.find("every subject this station may take has run, runs or is reserved"), std::string::npos) << out;

  EXPECT_EQ(Kit({"release", roomB, "01", "--why", "the laptop of room A broke"}, &out), 0) << out;
  EXPECT_NE(out.find("Released  subject 01, reserved by roomA at " + Iso8601(now - 30 * 3600) +
                     " (30.0 h old); sent to the shared store"),
            std::string::npos) << out;
  EXPECT_EQ(Sh("git -C '" + store + "' log -1 --format=%an", &out), 0);
  EXPECT_EQ(out, "roomB\n");
  EXPECT_EQ(Kit({"release", roomB, "01"}, &out), 1) << out;  // once
  EXPECT_EQ(Kit({"session", roomB, "next"}, &out), 1) << out;
  EXPECT_NE(out.find("Reserved  subject 01"), std::string::npos) << out;
  EXPECT_EQ(out.find("Note"), std::string::npos) << out;
}

}  // namespace
