// `wordrt-kit results` and `summary` as a user runs them: the real binary on files.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "kit/base/csv.h"
#include "trialfiles/resultswriter.h"
#include "unit/scratchfolder.h"

namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

// Runs wordrt-kit with args (already shell-quoted where needed) in dir.
Ran Kit(const std::string& dir, const std::string& args) {
  std::string command = "cd '" + dir + "' && '" WORDRT_KIT_BINARY "' " + args + " >'" + dir + "/.out' 2>'" + dir +
                        "/.err'";
  Ran r;
  int status = std::system(command.c_str());
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadWholeFile(dir + "/.out");
  r.err = ReadWholeFile(dir + "/.err");
  return r;
}

std::string Record(int trial, const char* rt, int correct, int answer, int condition, int tag) {
  return std::to_string(trial) + "\r\n" + rt + "\r\n" + std::to_string(correct) + "\r\n" + std::to_string(answer) +
         "\r\n" + std::to_string(condition) + "\r\n" + std::to_string(tag) + "\r\n \r\n";
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

CsvTable Parsed(const std::string& csv) {
  CsvError error;
  std::optional<CsvTable> t = ParseCsv(csv, error);
  EXPECT_TRUE(t.has_value()) << error.line << ": " << error.message;
  return t.value_or(CsvTable{});
}

class ResultsCommand : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeScratchFolder("resultscmd"); }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

// The stimulus file it ran, read with wordrt's own mode options given among
// the kit's: a compound set in code page 437 ("café" holds byte 0x82).
TEST_F(ResultsCommand, JoinsTheStimulusFileReadWithWordrtsModeOptions) {
  WriteWholeFile(dir + "/comp.dat", "caf\x82noir\r\n1\r\n4\r\n1\r\n2\r\n7\r\ndoghouse\r\n0\r\n3\r\n-1\r\n1\r\n8\r\n");
  WriteWholeFile(dir + "/compodat.s01", Record(1, " 612.3", 1, 1, 2, 7) + Record(2, " 488.0", 0, -1, 1, 8));
  Ran r = Kit(dir, "results -compound --stimuli comp.dat compodat.s01 -cond 2 5");
  ASSERT_EQ(r.status, 0) << r.err;
  CsvTable t = Parsed(r.out);
  ASSERT_EQ(t.rows.size(), 2u);
  auto cell = [&](size_t row, const char* column) { return t.rows[row][*t.Column(column)]; };
  EXPECT_EQ(cell(0, "stimulus"), "caf\xC3\xA9noir");
  EXPECT_EQ(cell(0, "type"), "1");
  EXPECT_EQ(cell(0, "split"), "4");  // as read, before the -cond offset
  EXPECT_EQ(cell(1, "second"), "");
  EXPECT_EQ(cell(1, "rt_ms"), "488.0");
  EXPECT_EQ(cell(1, "response"), "right");
  EXPECT_EQ(cell(1, "source"), "compodat.s01");

  // Without -compound the same file reads as other trials, whose codes differ.
  r = Kit(dir, "results --stimuli comp.dat compodat.s01");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("compodat.s01:1:1: error: trial 1 has answer 1, condition 2, tag 7"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ResultsCommand, WritesOutputOnlyWhenComplete) {
  WriteWholeFile(dir + "/items-s01.manifest.csv", "trial,stimulus,answer,condition,tag\r\n1,house,1,1,5\r\n");
  WriteWholeFile(dir + "/items-s02.manifest.csv", "trial,stimulus,answer,condition,tag\r\n1,house,1,1,5\r\n");
  WriteWholeFile(dir + "/lexdedat.s01", Record(1, " 523.5", 1, 1, 1, 5));
  WriteWholeFile(dir + "/lexdedat.s02", Record(1, "523.5", 1, 1, 1, 5));  // not right-aligned
  Ran r = Kit(dir, "results lexdedat.s01 lexdedat.s02 -o table.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("lexdedat.s02:2:1: error:"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir + "/table.csv"));
  EXPECT_FALSE(FileExists(dir + "/table.csv.partial"));

  r = Kit(dir, "results lexdedat.s01 -o table.csv");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Parsed(ReadWholeFile(dir + "/table.csv")).rows.size(), 1u);
  // Never over a results file.
  r = Kit(dir, "results lexdedat.s01 -o lexdedat.s01");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(ReadWholeFile(dir + "/lexdedat.s01"), Record(1, " 523.5", 1, 1, 1, 5));
  // Nor over one that is not among the files tabled: another subject's, or a
  // results file under another name (its records show what it is).
  WriteWholeFile(dir + "/lexdedat.s03", Record(1, " 401.2", 0, 1, 1, 5));
  WriteWholeFile(dir + "/backup.txt", Record(1, " 401.2", 0, 1, 1, 5));
  for (const char* target : {"lexdedat.s03", "backup.txt"}) {
    r = Kit(dir, std::string("results lexdedat.s01 -o ") + target);
    EXPECT_EQ(r.status, 2) << target;
    EXPECT_NE(r.err.find("would write over a results file"), std::string::npos) << r.err;
    EXPECT_EQ(ReadWholeFile(dir + "/" + target), Record(1, " 401.2", 0, 1, 1, 5)) << target;
  }
  // A folder that does not exist: the system's reason.
  r = Kit(dir, "results lexdedat.s01 -o nosuch/table.csv");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write a file beside nosuch/table.csv: No such file or directory"), std::string::npos)
      << r.err;
  // An existing table is replaced, as before, and left as it was by a run
  // with a finding (whose rows went to the temporary table only).
  r = Kit(dir, "results lexdedat.s01 -o table.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string before = ReadWholeFile(dir + "/table.csv");
  r = Kit(dir, "results lexdedat.s01 lexdedat.s02 -o table.csv");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(ReadWholeFile(dir + "/table.csv"), before);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().rfind("table.csv.tmp", 0), std::string::npos) << entry.path();
  }
  // What an earlier kit's killed run left under the one temporary name it
  // used blocks nothing: the table is written, the file named and left alone.
  WriteWholeFile(dir + "/mine.csv.partial", "half a table\n");
  r = Kit(dir, "results lexdedat.s01 -o mine.csv");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("note: mine.csv.partial is left from an interrupted run"), std::string::npos) << r.err;
  EXPECT_EQ(ReadWholeFile(dir + "/mine.csv.partial"), "half a table\n");
  EXPECT_EQ(Parsed(ReadWholeFile(dir + "/mine.csv")).rows.size(), 1u);
}

TEST_F(ResultsCommand, SummaryWritesItsTablesAndReportOrNothing) {
  WriteWholeFile(dir + "/t.csv", "subject,condition,rt_ms,correct\na,1,150.0,1\na,1,500.0,1\na,2,600.0,0\n");
  Ran r = Kit(dir, "summary --trim iqr:1.5 t.csv -o out");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--trim iqr:1.5"), std::string::npos) << r.err;
  EXPECT_FALSE(FileExists(dir + "/out"));
  // A rule right before the table, not taken for a second rule.
  r = Kit(dir, "summary --trim abs:200:2000 t.csv -o out");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* file : {"by_subject.csv", "by_subject_condition.csv", "by_subject_condition_side.csv",
                           "by_condition.csv", "by_item.csv", "trimmed.csv", "trim_counts.csv", "report.html"}) {
    EXPECT_TRUE(FileExists(dir + "/out/" + file)) << file;
  }
  EXPECT_NE(r.err.find("abs:200:2000 dropped 1 correct trials"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("subject a is at chance"), std::string::npos) << r.err;
  EXPECT_EQ(Parsed(ReadWholeFile(dir + "/out/trimmed.csv")).rows.size(), 1u);

  // A table that cannot be summarised: the place in compiler form, or the
  // system's reason, and what to do; nothing written.
  WriteWholeFile(dir + "/semi.csv", "subject;condition;rt_ms;correct\na;1;150.0;1\n");
  WriteWholeFile(dir + "/badrt.csv", "subject,condition,rt_ms,correct\na,1,150.0,1\na,1,fast,1\n");
  WriteWholeFile(dir + "/nort.csv", "subject,condition,rt,correct\na,1,150.0,1\n");
  struct Case {
    const char* table;
    const char* says;
  } const cases[] = {
      {"semi.csv", "semi.csv:1:1: error: the table is separated by semicolons"},
      {"badrt.csv", "badrt.csv:3:3: error: rt_ms \"fast\" is not a number [bad-cell]"},
      {"nort.csv", "nort.csv:1:1: error: the table has no column \"rt_ms\""},
      {"missing.csv", "cannot read missing.csv: No such file or directory"},
  };
  for (const Case& c : cases) {
    r = Kit(dir, std::string("summary ") + c.table + " -o fails");
    EXPECT_EQ(r.status, 2) << c.table;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(FileExists(dir + "/fails"));
  }
}

}  // namespace
