// The run log read and appended to, also a log written before the results
// file's SHA-256 was recorded.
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

  // A log of fourteen columns, as sessions wrote it before: read, and a new
  // line appended in its columns so that it stays one table.
  std::string older =
      "start_time,end_time,host,subject,list,seed,stimulus_file,stimulus_sha256,wordrt_command,wordrt_sha256,"
      "wordrt_version,kit_version,exit_status,trials_recorded\r\n"
      "a,b,vm,01,1,1,s.dat,x,wordrt,y,1.0,1.0,0,6\r\n";
  WriteWholeFile(path, older);
  ASSERT_TRUE(AppendRunLog(path, Entry("02")));
  ASSERT_TRUE(ReadRunLog(path, entries, error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].trialsRecorded, 6);
  EXPECT_EQ(entries[0].resultsSha256, "");
  EXPECT_EQ(entries[1].subject, "02");
  EXPECT_EQ(entries[1].resultsSha256, "");
  EXPECT_FALSE(entries[0].resultsSha256Logged);  // unknown, not "no results file"
  EXPECT_FALSE(entries[1].resultsSha256Logged);
  EXPECT_EQ(ReadWholeFile(path).substr(0, older.size()), older);

  WriteWholeFile(path, "subject,trials\r\n01,6\r\n");
  EXPECT_FALSE(ReadRunLog(path, entries, error));
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
