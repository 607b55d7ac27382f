// The bookkeeping of re-runs as `wordrt-kit status` shows it, from a run log
// and results files laid down by hand: a session stopped and resumed, a
// voided session, a subject run again after a void, a results file cut in the
// middle of a record, and a log of the columns the first kits wrote.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "kit/kitrun.h"
#include "kit/study/runlog.h"
#include "unit/scratchfolder.h"

namespace {

namespace fs = std::filesystem;

std::string Record(int trial) {
  return std::to_string(trial) + "\r\n 523.5\r\n1\r\n1\r\n1\r\n" + std::to_string(100 + trial) + "\r\n \r\n";
}

// Records first .. first + count - 1.
std::string Records(int first, int count) {
  std::string text;
  for (int t = first; t < first + count; ++t) text += Record(t);
  return text;
}

class RerunBookkeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeScratchFolder("rerun");
    ASSERT_NE(root, "");
    study = root + "/st";
    ASSERT_LE(RunKit({"init", "st"}, root).status, 1);
    fs::remove_all(study + "/.git");  // one station: the folders as they are
    std::string toml = ReadWholeFile(study + "/study.toml");
    const std::string ids = "ids = [\"01-40\"]";
    toml.replace(toml.find(ids), ids.size(), "ids = [\"01-05\"]");
    const std::string planned = "subjects = 40";
    toml.replace(toml.find(planned), planned.size(), "subjects = 5");
    WriteWholeFile(study + "/study.toml", toml);
    fs::create_directories(study + "/stimuli");
    fs::create_directories(study + "/results/session2");
    // Every subject's list: six trials.
    std::string manifest = "trial,stimulus,answer,condition,tag\r\n";
    for (int t = 1; t <= 6; ++t) manifest += std::to_string(t) + ",w" + std::to_string(t) + ",1,1," +
                                             std::to_string(100 + t) + "\r\n";
    for (const char* s : {"01", "02", "03", "04", "05"}) {
      WriteWholeFile(study + "/stimuli/st-s" + std::string(s) + ".manifest.csv", manifest);
    }
  }
  void TearDown() override { fs::remove_all(root); }

  // A session's line; its results file written with records.
  RunLogEntry Session(const std::string& subject, int session, int firstTrial, int exitStatus,
                      const std::string& records) {
    RunLogEntry e;
    e.startTime = "2026-12-25T10:0" + std::to_string(session) + ":00+0000";
    e.endTime = e.startTime;
    e.subject = subject;
    e.list = "1";
    e.session = session;
    e.firstTrial = firstTrial;
    e.exitStatus = exitStatus;
    e.resultsFile = std::string("results/") + (session > 1 ? "session" + std::to_string(session) + "/" : "") +
                    "stdat.s" + subject;
    e.stimulusFile = "stimuli/st-s" + subject + ".dat";
    e.trialsRecorded = static_cast<int>(records.size() / Record(1).size());
    e.resultsSha256 = std::string(64, 'a');
    WriteWholeFile(study + "/" + e.resultsFile, records);
    return e;
  }
  void Log(const RunLogEntry& e) { ASSERT_TRUE(AppendRunLog(study + "/runlog.csv", e)); }

  // status's line for subject, its blanks run together.
  std::string StatusLine(const std::string& subject) {
    KitRun run = RunKit({"status", "st"}, root);
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(subject + " ", 0) != 0) continue;
      std::string squeezed;
      for (char c : line) {
        if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
      }
      return squeezed;
    }
    return "(no line for " + subject + ") " + run.out + run.err;
  }

  std::string root, study;
};

TEST_F(RerunBookkeeping, ResumedVoidedAndRunAgain) {
  // 01: stopped after 3 trials, resumed from trial 4 to the end.
  Log(Session("01", 1, 1, 255, Records(1, 3)));
  Log(Session("01", 2, 4, 0, Records(1, 3)));
  // 02: stopped with a record cut in the middle (a power cut): 2 whole ones.
  Log(Session("02", 1, 1, 255, Records(1, 2) + "3\r\n 40"));
  // 03: run to the end, then voided.
  Log(Session("03", 1, 1, 0, Records(1, 6)));
  RunLogEntry voided;
  voided.event = kEventVoid;
  voided.subject = "03";
  voided.session = 1;
  voided.note = "wrong hand";
  voided.startTime = voided.endTime = "2026-12-25T11:00:00+0000";
  Log(voided);
  // 04: voided, then run again from trial 1 as session 2.
  Log(Session("04", 1, 1, 0, Records(1, 6)));
  voided.subject = "04";
  Log(voided);
  Log(Session("04", 2, 1, 0, Records(1, 6)));
  // 05: stopped after trial 4; resumed from trial 5 but stopped again at once.
  Log(Session("05", 1, 1, 255, Records(1, 4)));
  Log(Session("05", 2, 5, 255, ""));

  struct Case {
    const char* subject;
    const char* line;
  } const cases[] = {
      {"01", "01 complete 6 list 1, 2026-12-25T10:02:00+0000, 2 sessions"},
      {"02", "02 stopped 2 break stop (status 255), list 1, 2026-12-25T10:01:00+0000; --resume runs trials 3-6"},
      {"03", "03 not yet - session 1 was voided: wrong hand"},
      {"04", "04 complete 6 list 1, 2026-12-25T10:02:00+0000"},
      {"05", "05 stopped 4 break stop (status 255), list 1, 2026-12-25T10:02:00+0000, 2 sessions; --resume runs "
             "trials 5-6"},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusLine(c.subject), c.line);
}

// A log of the fourteen columns the first kits wrote: no session numbers,
// first trials or results file names; each line is its subject's next
// session, of the one results file name there was.
TEST_F(RerunBookkeeping, AnOlderLogOfTheFirstColumns) {
  std::string log =
      "start_time,end_time,host,subject,list,seed,stimulus_file,stimulus_sha256,wordrt_command,wordrt_sha256,"
      "wordrt_version,kit_version,exit_status,trials_recorded\r\n"
      "2026-01-01T10:00:00+0000,b,vm,01,1,1,stimuli/st-s01.dat,x,wordrt,y,1.0,1.0,0,6\r\n"
      "2026-01-01T11:00:00+0000,d,vm,02,1,1,stimuli/st-s02.dat,x,wordrt,y,1.0,1.0,255,2\r\n";
  WriteWholeFile(study + "/runlog.csv", log);
  WriteWholeFile(study + "/results/stdat.s01", Records(1, 6));
  WriteWholeFile(study + "/results/stdat.s02", Records(1, 2));
  EXPECT_EQ(StatusLine("01"), "01 complete 6 list 1, 2026-01-01T10:00:00+0000");
  EXPECT_EQ(StatusLine("02"),
            "02 stopped 2 break stop (status 255), list 1, 2026-01-01T11:00:00+0000; --resume runs trials 3-6");
  EXPECT_EQ(StatusLine("03"), "03 not yet - ");
}

}  // namespace
