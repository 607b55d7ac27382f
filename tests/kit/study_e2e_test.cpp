// A whole study end to end: init, two sessions with keys typed in the
// pseudo-terminal the kit runs wordrt in, a third refused because its results
// exist, one stopped with Ctrl-\, status, and the study table.
#include "tests/kit/studyfixture.h"

namespace {

using StudyE2E = StudyFixture;

TEST_F(StudyE2E, SessionsRefusalStopStatusAndTable) {
  EXPECT_EQ(PlaySession("01"), 0);
  EXPECT_EQ(PlaySession("02"), 0);

  std::string out;
  EXPECT_EQ(Kit({"session", study, "01"}, &out), 1);
  EXPECT_NE(out.find("subject 01 has run already"), std::string::npos) << out;
  EXPECT_NE(out.find("lexsdat.s01"), std::string::npos) << out;
  EXPECT_EQ(Kit({"session", study, "07"}, &out), 1);
  EXPECT_NE(out.find("'07' is not one"), std::string::npos) << out;

  Play stop;
  stop.stopAt = 3;  // three trials done, stopped at the fourth fixation
  EXPECT_EQ(PlaySession("03", stop), 255);

  std::vector<RunLogEntry> log = Log();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].subject, "01");
  EXPECT_EQ(log[0].exitStatus, 0);
  EXPECT_EQ(log[0].trialsRecorded, 6);
  EXPECT_EQ(log[0].list, "1");
  EXPECT_EQ(log[1].list, "2");
  EXPECT_EQ(log[2].subject, "03");
  EXPECT_EQ(log[2].exitStatus, 255);
  EXPECT_EQ(log[2].trialsRecorded, 3);
  EXPECT_EQ(log[0].stimulusSha256.size(), 64u);
  EXPECT_NE(log[0].wordrtCommand.find("-subject 01 -input ../stimuli/lexs-s01.dat"), std::string::npos)
      << log[0].wordrtCommand;

  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("01       complete   6"), std::string::npos) << out;
  EXPECT_NE(out.find("03       stopped    3       break stop (status 255)"), std::string::npos) << out;
  EXPECT_NE(out.find("04       not yet"), std::string::npos) << out;
  EXPECT_NE(out.find("2 complete, 1 stopped, 1 not yet run"), std::string::npos) << out;

  // Every session ran under the plan of study.toml; a plan changed since is
  // named by status, line by line.
  EXPECT_EQ(log[0].planSha256.size(), 64u);
  EXPECT_EQ(log[2].planSha256, log[0].planSha256);
  std::string toml = ReadWholeFile(study + "/study.toml");
  Replace(toml, "model = \"lmer-log\"", "model = \"lmer-inverse\"");
  WriteWholeFile(study + "/study.toml", toml);
  EXPECT_EQ(Kit({"status", study}, &out), 1) << out;
  EXPECT_NE(out.find("the plan has changed since the first session (subject 01"), std::string::npos) << out;
  EXPECT_NE(out.find("- model: lmer-log\n  + model: lmer-inverse"), std::string::npos) << out;

  // The table: exactly the trials typed, every one correct.
  CsvError error;
  std::optional<CsvTable> table = ParseCsv(ReadWholeFile(study + "/analysis/lexs-trials.csv"), error);
  ASSERT_TRUE(table) << error.message;
  ASSERT_EQ(table->rows.size(), 6u + 6u + 3u);
  std::optional<size_t> correct = table->Column("correct");
  std::optional<size_t> subject = table->Column("subject");
  ASSERT_TRUE(correct && subject);
  int perSubject[4] = {};
  for (const std::vector<std::string>& row : table->rows) {
    EXPECT_EQ(row[*correct], "1");
    ++perSubject[std::stoi(row[*subject])];
  }
  EXPECT_EQ(perSubject[1], 6);
  EXPECT_EQ(perSubject[2], 6);
  EXPECT_EQ(perSubject[3], 3);

  // A results file edited after its session, with as many records as before,
  // is flagged by its SHA-256.
  std::string second = ReadWholeFile(study + "/results/lexsdat.s02");
  EXPECT_EQ(log[1].resultsSha256.size(), 64u);
  size_t rt = second.find("\r\n", 0) + 2;  // the first reaction time line
  second[rt + 1] = second[rt + 1] == '9' ? '8' : '9';
  WriteWholeFile(study + "/results/lexsdat.s02", second);
  EXPECT_EQ(Kit({"status", study}, &out), 1) << out;
  EXPECT_NE(out.find("02       complete   6"), std::string::npos) << out;
  EXPECT_NE(out.find("02       CHANGED    6       " + study + "/results/lexsdat.s02 differs"), std::string::npos)
      << out;

  // A results file the log does not know is flagged.
  WriteWholeFile(study + "/results/lexsdat.s04", ReadWholeFile(study + "/results/lexsdat.s01"));
  EXPECT_EQ(Kit({"status", study}, &out), 1) << out;
  EXPECT_NE(out.find("run log does not know it"), std::string::npos) << out;
}

// A session whose program ends before any results file exists (a refusal,
// no terminal): logged, and the subject is still to run, not flagged as a
// results file gone missing.
TEST_F(StudyE2E, ASessionThatMadeNoResultsFileLeavesTheSubjectToRun) {
  UseWordrt("/bin/false");
  std::string out;
  EXPECT_EQ(Kit({"session", study, "01", "--yes"}, &out), 1) << out;
  EXPECT_NE(out.find("wordrt ended with status 1 and wrote no results file"), std::string::npos) << out;
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("01       not yet    -       the session on "), std::string::npos) << out;
  EXPECT_NE(out.find("0 complete, 0 stopped, 4 not yet run (4 allowed)"), std::string::npos) << out;
}

}  // namespace
