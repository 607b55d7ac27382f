// The next subject and the reservations, from run log lines of several
// stations: the lists' balance, blocks online and offline, the race's
// release, and lines whose order two stations' logs mix.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/study/reservations.h"

namespace {

// Subjects 01-08 in two lists (odd numbers list 1, even list 2).
Study TwoLists() {
  Study study;
  study.lists = 2;
  for (int k = 1; k <= 8; ++k) study.subjects.push_back((k < 10 ? "0" : "") + std::to_string(k));
  return study;
}

std::string At(int minute) { return "2026-12-25T10:" + std::string(minute < 10 ? "0" : "") + std::to_string(minute) + ":00+0000"; }

RunLogEntry Reserve(const std::string& subject, const std::string& station, int minute) {
  return ReserveLine(subject, station, At(minute));
}
RunLogEntry Release(const std::string& subject, const std::string& by, const std::string& station, int minute) {
  return ReleaseLine({subject, by, At(minute)}, station, At(minute + 1), "test");
}
// A session of subject on station: trials recorded and wordrt's status.
RunLogEntry Session(const std::string& subject, const std::string& station, int minute, int trials = 6,
                    int status = 0) {
  RunLogEntry e;
  e.subject = subject;
  e.station = station;
  e.startTime = At(minute);
  e.endTime = At(minute + 5);
  e.trialsRecorded = trials;
  e.exitStatus = status;
  e.resultsFile = "results/" + station + "/s" + subject;
  return e;
}
RunLogEntry Void(const RunLogEntry& session, int minute) {
  RunLogEntry e = session;
  e.event = kEventVoid;
  e.startTime = e.endTime = At(minute);
  return e;
}

TEST(NextSubject, ChoosesTheLowestFreeSubjectOfTheListWithFewest) {
  Study study = TwoLists();
  study.stationBlocks = {{"room2", {"01", "02", "03"}}, {"room3", {"07", "08"}}};
  struct Case {
    const char* what;
    std::vector<RunLogEntry> log;
    std::string station;
    bool online;
    std::string subject;  // "" for a refusal
    const char* refusal = "";
  } const cases[] = {
      {"first of all", {}, "room1", true, "04"},
      {"own block online", {}, "room2", true, "01"},
      {"reserved elsewhere: the other list", {Reserve("04", "room9", 1)}, "room1", true, "05"},
      {"released: free again", {Reserve("04", "room9", 1), Release("04", "room9", "room9", 1)}, "room1", true, "04"},
      {"complete ones count", {Session("04", "room1", 1), Session("05", "room1", 9)}, "room1", true, "06"},
      {"voided: free again", {Session("04", "room1", 1), Void(Session("04", "room1", 1), 9)}, "room1", true, "04"},
      {"void read before its run", {Void(Session("04", "room1", 1), 1), Session("04", "room1", 1)}, "room1", true,
       "04"},
      {"another station's run of the number stays", {Session("04", "room2", 1), Void(Session("04", "room1", 1), 9)},
       "room1", true, "05"},
      {"another station's run voided from here: free again",
       {Session("04", "room2", 1),
        [] {
          RunLogEntry v = Void(Session("04", "room2", 1), 9);
          v.station = "room1";  // the station that voids it
          return v;
        }()},
       "room1", true, "04"},
      {"nothing recorded: free again", {Session("04", "room1", 1, 0, 1)}, "room1", true, "04"},
      {"stopped: not taken again", {Session("04", "room1", 1, 2, 255)}, "room1", true, "05"},
      {"offline: own block only", {}, "room3", false, "07"},
      {"offline block used up", {Session("07", "room3", 1), Reserve("08", "room3", 9)}, "room3", false, "",
       "room3's block"},
      {"offline without a block", {}, "room1", false, "", "has no block"},
      {"all taken",
       {Session("04", "room1", 1), Session("05", "room1", 2), Session("06", "room1", 3), Reserve("01", "room2", 4),
        Reserve("02", "room2", 4), Reserve("03", "room2", 4)},
       "room2",
       true,
       "",
       "has run, runs or is reserved"},
  };
  for (const Case& c : cases) {
    NextChoice choice = ChooseNextSubject(study, c.log, c.station, c.online);
    EXPECT_EQ(choice.subject, c.subject) << c.what << ": " << choice.refusal;
    if (!choice.subject.empty()) {
      EXPECT_EQ(choice.list, ListOfStudySubject(study, choice.subject)) << c.what;
    }
    EXPECT_NE(choice.refusal.find(c.refusal), std::string::npos) << c.what << ": " << choice.refusal;
  }
}

TEST(NextSubject, StoppedSubjectsKeepTheirListWhenTheStudySaysSo) {
  Study study = TwoLists();
  const std::vector<RunLogEntry> log = {Session("01", "room1", 1), Session("02", "room1", 9, 3, 255)};
  EXPECT_EQ(ListCounts(study, log), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(ChooseNextSubject(study, log, "room1", true).subject, "04");
  study.keepStopped = true;
  EXPECT_EQ(ListCounts(study, log), (std::vector<int>{0, 1, 1}));
  EXPECT_EQ(ChooseNextSubject(study, log, "room1", true).subject, "03");
  // A stopped subject resumed to the end is complete; one running here by
  // hand counts although no line reserves it.
  const std::vector<RunLogEntry> resumed = {Session("02", "room1", 1, 3, 255), Session("02", "room1", 9, 3, 0)};
  EXPECT_EQ(SubjectUses(resumed).at("02"), SubjectUse::kComplete);
  EXPECT_EQ(ChooseNextSubject(TwoLists(), {}, "room1", true, {"01"}).subject, "02");
}

// Two stations reserved one subject; the one the store took first keeps it,
// the other releases its own. The lines come in any order, as two stations'
// logs mix by their times, also in the same second.
TEST(NextSubject, TheRaceLoserReleasesOnlyItsOwnReservation) {
  const RunLogEntry won = Reserve("05", "room1", 3), lost = Reserve("05", "room2", 3);
  const RunLogEntry release = Release("05", "room2", "room2", 3);
  EXPECT_TRUE(TakenByAnother({won, lost}, "05", "room2"));
  for (const std::vector<RunLogEntry>& log :
       {std::vector<RunLogEntry>{won, lost, release}, std::vector<RunLogEntry>{release, lost, won}}) {
    std::vector<Reservation> open = OpenReservations(log);
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(open[0].station, "room1");
    EXPECT_FALSE(TakenByAnother(log, "05", "room1"));
    EXPECT_TRUE(TakenByAnother(log, "05", "room2"));
    EXPECT_EQ(SubjectUses(log).at("05"), SubjectUse::kReserved);
  }
  // Another station's release by hand names the reservation it ends.
  EXPECT_TRUE(OpenReservations({won, Release("05", "room1", "lab", 3)}).empty());
  EXPECT_EQ(OpenReservations({won, Release("05", "room1", "lab", 4)}).size(), 1u);  // another time: not this one
}

// The session's own line ends its station's reservation; a session of the
// same subject on another station (typed by hand) ends none, and is seen.
TEST(NextSubject, ASessionEndsOnlyItsOwnStationsReservation) {
  const std::vector<RunLogEntry> log = {Reserve("05", "room1", 1), Session("05", "room1", 2, 6, 0),
                                        Reserve("06", "room1", 3), Session("06", "room2", 4)};
  std::vector<Reservation> open = OpenReservations(log);
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].subject, "06");
  EXPECT_TRUE(TakenByAnother(log, "06", "room1"));
  EXPECT_EQ(SubjectUses(log).at("05"), SubjectUse::kComplete);
  long long now = 0;
  ASSERT_TRUE(ParseIso8601(At(3), now));
  EXPECT_DOUBLE_EQ(ReservationHours(open[0], now + 5400), 1.5);
  // A reservation made in the very second its station's session ended is
  // ended by it (the session reserved, ran and ended within that second).
  EXPECT_TRUE(OpenReservations({Reserve("07", "room1", 7), Session("07", "room1", 2)}).empty());
}

}  // namespace
