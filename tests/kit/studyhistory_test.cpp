// Subjects' histories from a shared study's merged log: a void takes back
// the run whose results file it names, whatever order lines of one second
// were read in, and a session of one number that counts on two stations is
// a conflict until one is voided.
#include <gtest/gtest.h>

#include "kit/study/studyhistory.h"

namespace {

RunLogEntry Line(const std::string& event, const std::string& station, const std::string& file) {
  RunLogEntry e;
  e.event = event;
  e.station = station;
  e.subject = "03";
  e.session = 1;
  e.resultsFile = file;
  e.resultsSha256 = event == kEventSession ? std::string(64, 'a') : "";  // it made its file
  e.startTime = "2026-12-22T10:00:00+0000";
  return e;
}

TEST(StudyHistory, AVoidTakesBackTheRunItNamesAndEndsTheConflict) {
  Study study;
  study.folder = "/nonexistent/study";
  study.name = "lexs";
  study.resultsFolder = study.folder + "/results";
  const RunLogEntry one = Line(kEventSession, "room1", "results/room1/lexsdat.s03"),
                    two = Line(kEventSession, "room2", "results/room2/lexsdat.s03"),
                    voidTwo = Line(kEventVoid, "room1", "results/room2/lexsdat.s03"),
                    voidAny = Line(kEventVoid, "room1", "");
  struct Case {
    std::vector<RunLogEntry> log;
    std::vector<bool> voided;  // room1's run, room2's
    size_t conflicts;
  } const cases[] = {
      {{one, two}, {false, false}, 1},
      {{one, two, voidTwo}, {false, true}, 0},
      {{one, voidTwo, two}, {false, true}, 0},  // read before the run of the same second
      {{one, two, voidAny}, {true, true}, 0},   // a line that names no file: every run of its number
  };
  for (const Case& c : cases) {
    std::map<std::string, SubjectHistory> histories = StudyHistories(study, c.log);
    const SubjectHistory& h = histories["03"];
    ASSERT_EQ(h.sessions.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(h.sessions[k].station, k == 0 ? "room1" : "room2");
      EXPECT_EQ(h.sessions[k].voided, c.voided[k]) << &c - cases << " " << k;
    }
    EXPECT_EQ(SessionConflicts(histories).size(), c.conflicts) << &c - cases;
  }
}

}  // namespace
