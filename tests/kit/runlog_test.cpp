// The run log read and appended to, also a log written before the results
// file's SHA-256 was recorded, and a study's logs read as one.
#include <gtest/gtest.h>

#include "kit/study/runlog.h"
#include "tests/unit/scratchfolder.h"

namespace {

RunLogEntry Entry(const std::string& subject) {
  RunLogEntry e;
  e.startTime = "2026-12-22T10:00:00+0000";
  e.endTime = "2026-12-22T10:05:00+0000";
  e.subject = subject;
  e.exitStatus = 255;
  e.trialsRecorded = 3;
  e.resultsSha256 = std::string(64, 'a');
  return e;
}

TEST(RunLog, KeepsTheResultsFilesSha256AndReadsAnOlderLog) {
  std::string dir = MakeScratchFolder("runlog");
  ASSERT_FALSE(dir.empty());
  std::string path = dir + "/runlog.csv";
  ASSERT_TRUE(AppendRunLog(path, Entry("01")));
  std::vector<RunLogEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadRunLog(path, entries, error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].resultsSha256, std::string(64, 'a'));
  EXPECT_EQ(entries[0].exitStatus, 255);

  // A log of fourteen columns, as sessions wrote it before: read (its lines
  // numbered as sessions of their subjects in turn), and written again with
  // today's columns at the next append, its lines' cells unchanged.
  std::string older =
      "start_time,end_time,host,subject,list,seed,stimulus_file,stimulus_sha256,wordrt_command,wordrt_sha256,"
      "wordrt_version,kit_version,exit_status,trials_recorded\r\n"
      "a,b,vm,01,1,1,s.dat,x,wordrt,y,1.0,1.0,0,6\r\n"
      "c,d,vm,01,1,1,s.dat,x,wordrt,y,1.0,1.0,255,2\r\n";
  WriteWholeFile(path, older);
  ASSERT_TRUE(ReadRunLog(path, entries, error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].session, 2);
  EXPECT_EQ(entries[1].event, "session");
  EXPECT_EQ(entries[1].firstTrial, 1);
  EXPECT_FALSE(entries[0].resultsSha256Logged);  // unknown, not "no results file"
  RunLogEntry voided = Entry("01");
  voided.event = kEventVoid;
  voided.session = 1;
  voided.note = "wrong subject, \"really\"";
  voided.exitStatusKnown = false;
  ASSERT_TRUE(AppendRunLog(path, voided));
  ASSERT_TRUE(ReadRunLog(path, entries, error)) << error;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].trialsRecorded, 6);
  EXPECT_EQ(entries[1].session, 2);
  EXPECT_EQ(entries[1].exitStatus, 255);
  EXPECT_EQ(entries[2].event, "void");
  EXPECT_EQ(entries[2].session, 1);
  EXPECT_EQ(entries[2].note, "wrong subject, \"really\"");
  EXPECT_FALSE(entries[2].exitStatusKnown);
  std::string text = ReadWholeFile(path);
  EXPECT_EQ(text.find("a,b,vm,01,1,1,s.dat,x,wordrt,y,1.0,1.0,0,6,"), text.find("\r\n") + 2) << text;

  WriteWholeFile(path, "subject,trials\r\n01,6\r\n");
  EXPECT_FALSE(ReadRunLog(path, entries, error));
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A shared study: the log from before stations had their own, then one per
// station, read as one by start time whatever the offsets; a station's
// first line makes its folder.
TEST(RunLog, AStudysLogsReadAsOneByStartTime) {
  Study study;
  study.folder = MakeScratchFolder("runlogs");
  ASSERT_FALSE(study.folder.empty());
  std::string header;
  for (size_t k = 0; k + 1 < kRunLogColumns.size(); ++k) header += (k ? "," : "") + kRunLogColumns[k];
  ASSERT_EQ(kRunLogColumns.back(), "station");
  WriteWholeFile(study.folder + "/runlog.csv", header + "\r\n2026-12-22T10:00:00+0000,,vm,01" + std::string(kRunLogColumns.size() - 5, ',') + "\r\n");
  RunLogEntry b = Entry("02"), a = Entry("03");
  b.startTime = "2026-12-22T10:30:00+0100";  // 09:30 in UTC
  b.station = "room-b";
  a.startTime = "2026-12-22T10:00:00+0000";  // as early as the older log's line, read after it
  a.station = "room.a";
  ASSERT_TRUE(AppendRunLog(study.folder + "/runlogs/room-b.csv", b));
  ASSERT_TRUE(AppendRunLog(study.folder + "/runlogs/room.a.csv", a));
  std::vector<RunLogEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadStudyRunLog(study, entries, error)) << error;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].subject + entries[0].station, "02room-b");
  EXPECT_EQ(entries[1].subject + entries[1].station, "01");
  EXPECT_EQ(entries[2].subject + entries[2].station, "03room.a");

  // Another station's log costs its own lines only: one that is no run log,
  // and a line in room-b's log that names room.a, are named, not counted.
  WriteWholeFile(study.folder + "/runlogs/room-c.csv", "subject\r\n01\r\n");
  RunLogEntry forged = Entry("04");
  forged.station = "room.a";
  ASSERT_TRUE(AppendRunLog(study.folder + "/runlogs/room-b.csv", forged));
  std::vector<std::string> findings;
  ASSERT_TRUE(ReadStudyRunLog(study, entries, error, &findings)) << error;
  EXPECT_EQ(entries.size(), 3u);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_NE(findings[0].find("runlogs/room-b.csv: a session line of subject 04 at "), std::string::npos) << findings[0];
  EXPECT_NE(findings[0].find("names station 'room.a', not room-b, whose log this is; it is not counted"),
            std::string::npos)
      << findings[0];
  EXPECT_NE(findings[1].find("runlogs/room-c.csv:1: not a run log of this kit"), std::string::npos) << findings[1];
  std::system(("rm -rf '" + study.folder + "'").c_str());
}

TEST(RunLog, TimesReadBackAcrossOffsets) {
  long long a = 0, b = 0;
  ASSERT_TRUE(ParseIso8601("2026-12-22T10:00:00+0100", a));
  ASSERT_TRUE(ParseIso8601("2026-12-22T09:30:00+0000", b));
  EXPECT_EQ(a + 30 * 60, b);
  ASSERT_TRUE(ParseIso8601(Iso8601(1798000000), a));
  EXPECT_EQ(a, 1798000000);
  EXPECT_FALSE(ParseIso8601("yesterday", a));
}

// Each cell of a line lands in the field its column names: a log written by
// another kit, its columns in today's order, reads field for field.
TEST(RunLog, EachCellReadsIntoTheFieldItsColumnNames) {
  std::string dir = MakeScratchFolder("runlogcells");
  ASSERT_FALSE(dir.empty());
  std::string header, line;
  for (const std::string& column : kRunLogColumns) {
    header += (header.empty() ? "" : ",") + column;
    const bool number = column == "exit_status" || column == "trials_recorded" || column == "session" ||
                        column == "first_trial";
    line += (line.empty() ? "" : ",") + (number ? std::to_string(line.size() % 200 + 2) : column + "-cell");
  }
  WriteWholeFile(dir + "/runlog.csv", header + "\r\n" + line + "\r\n");
  std::vector<RunLogEntry> entries;
  std::string error;
  ASSERT_TRUE(ReadRunLog(dir + "/runlog.csv", entries, error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  const RunLogEntry& e = entries[0];
  const std::pair<std::string, std::string> texts[] = {
      {"start_time", e.startTime},         {"end_time", e.endTime},           {"host", e.host},
      {"subject", e.subject},              {"list", e.list},                  {"seed", e.seed},
      {"stimulus_file", e.stimulusFile},   {"stimulus_sha256", e.stimulusSha256},
      {"wordrt_command", e.wordrtCommand}, {"wordrt_sha256", e.wordrtSha256}, {"wordrt_version", e.wordrtVersion},
      {"kit_version", e.kitVersion},       {"results_sha256", e.resultsSha256}, {"plan_sha256", e.planSha256},
      {"results_file", e.resultsFile},     {"study_sha256", e.studySha256},   {"items_sha256", e.itemsSha256},
      {"lists_settings", e.listsSettings}, {"note", e.note},                  {"station", e.station},
  };
  for (const auto& [column, field] : texts) EXPECT_EQ(field, column + "-cell") << column;
  EXPECT_EQ(e.event, "event-cell");
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
