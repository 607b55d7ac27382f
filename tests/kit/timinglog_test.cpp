// wordrt's timing log in the kit: joined beside its results file by
// `wordrt-kit results`, counted, judged and dropped by `wordrt-kit summary`.
// The logs are written with wordrt's own line formatting.
#include "kit/tables/timinglog.h"

#include <gtest/gtest.h>

#include "kit/tables/resultstable.h"
#include "kit/tables/timingsummary.h"
#include "kit/base/csv.h"
#include "tests/kit/kitrun.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/timinglog.h"
#include "unit/scratchfolder.h"

namespace {

// Writes seven lines a trial: its number, its reaction time, three ones, a tag and a blank. The
// tag is 100 plus the trial number, so it meets the tags 101 to 103 in the stimuli that Table puts
// down; a fourth trial would have no stimulus there.
std::string ResultsBytes(const std::vector<double>& rts) {
  std::string out;
  char text[32];
  // The formatter runs as the argument, so text is filled before the body appends length
  // characters of it.
  auto line = [&](int length) { out.append(text, static_cast<size_t>(length)) += "\r\n"; };
  for (size_t k = 0; k < rts.size(); ++k) {
    line(FormatIntegerText(static_cast<int16_t>(k + 1), text));
    line(FormatRealText(rts[k], text));
    out += "1\r\n1\r\n1\r\n" + std::to_string(100 + k + 1) + "\r\n \r\n";
  }
  return out;
}

// A timing log for the results file called name: per trial its reaction
// time, run-queue delay and stall time in microseconds (-1 unknown).
struct LogTrial {
  double rt;
  int64_t runqUs, stallUs;
};
std::string LogBytes(const std::string& name, const std::vector<LogTrial>& trials) {
  TimingLogStart start;
  start.version = "1.0";
  start.kernel = "6.1.0";
  start.clockSource = "tsc";
  start.resultsName = reinterpret_cast<const uint8_t*>(name.data());
  start.resultsNameLength = static_cast<int16_t>(name.size());
  char line[512];
  FormatTimingHeader(line, sizeof line, start);
  std::string out = std::string(line) + "\r\n" + TimingColumns() + "\r\n";
  for (size_t k = 0; k < trials.size(); ++k) {
    TrialTiming t;
    t.taken = true;
    // The counters start at zero, so those in after are the trial's differences. Run-queue time
    // goes in as nanoseconds: 2000 becomes 2000000 and comes back as 2000 in the runq_us column.
    // An unknown stall is -1 on both sides, not a difference from zero.
    t.before = {0, 0, trials[k].stallUs < 0 ? -1 : 0, 10};
    t.after = {trials[k].runqUs * 1000, 0, trials[k].stallUs, 10};
    FormatTimingLine(line, sizeof line, static_cast<int16_t>(k + 1), trials[k].rt, t);
    out += std::string(line) + "\r\n";
  }
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& f : lines) all += f + "\n";
  return all;
}

class TimingJoin : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeScratchFolder("timing"); }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string Put(const std::string& name, const std::string& bytes) {
    WriteWholeFile(dir + "/" + name, bytes);
    return dir + "/" + name;
  }
  // The table of `results` for the files with the stimuli of three trials.
  std::pair<ResultsTableRun, CsvTable> Table(const std::vector<std::string>& files) {
    Put("stimuli.dat", "a\r\n1\r\n1\r\n101\r\nb\r\n1\r\n1\r\n102\r\nc\r\n1\r\n1\r\n103\r\n");
    ResultsTableOptions options;
    options.files = files;
    options.stimuli = dir + "/stimuli.dat";
    std::FILE* out = std::tmpfile();
    ResultsTableRun run = WriteResultsTable(options, out);
    // The table was written through the same stream, so it must go back to the start before
    // reading; the temporary file vanishes at fclose.
    std::rewind(out);
    std::string csv;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) csv.append(chunk, n);
    std::fclose(out);
    CsvError error;
    // A table that does not parse comes back empty, so a caller sees it as missing columns or rows
    // and not as a crash.
    return {run, ParseCsv(csv, error).value_or(CsvTable{})};
  }
  std::string dir;
};

TEST_F(TimingJoin, TheLogBesideAResultsFileFillsThreeColumns) {
  std::string a = Put("expdat.s01", ResultsBytes({400.04, 512.3, 610}));
  std::string b = Put("expdat.s02", ResultsBytes({450, 460}));  // no log: empty cells
  Put("run01.csv", LogBytes("expdat.s01", {{400.04, 0, 10}, {512.3, 0, 1900}, {610, 2000, 0}}));
  // Both logs lie in the same folder under names unlike the results files. The results name inside
  // a log decides where it belongs, so this one must touch neither file's rows.
  Put("other.csv", LogBytes("expdat.s09", {{1, 0, 0}}));  // another results file's log
  auto [run, table] = Table({a, b});
  ASSERT_EQ(run.status, 0) << Joined(run.findings);
  std::optional<size_t> verdict = table.Column("timing_verdict"), runq = table.Column("runq_us"),
                        stall = table.Column("cpu_stall_us");
  ASSERT_TRUE(verdict && runq && stall);
  ASSERT_EQ(table.rows.size(), 5u);
  // Rows come in the order of the files: three from expdat.s01, then two from expdat.s02. Cells
  // without a log are empty and not "0", which would read as a measured zero.
  const std::vector<std::vector<std::string>> expected = {
      {"ok", "0", "10"}, {"contended", "0", "1900"}, {"delayed", "2000", "0"}, {"", "", ""}, {"", "", ""}};
  for (size_t r = 0; r < expected.size(); ++r)
    EXPECT_EQ((std::vector<std::string>{table.rows[r][*verdict], table.rows[r][*runq], table.rows[r][*stall]}),
              expected[r])
        << "row " << r;
}

TEST_F(TimingJoin, ALogOfAnotherRunOrTwoLogsAreFindings) {
  std::string a = Put("expdat.s01", ResultsBytes({400, 512.3}));
  // Trial 2 says 777.7 where the results say 512.3, so the log names this file but cannot be of
  // the same run.
  Put("run01.csv", LogBytes("expdat.s01", {{400, 0, 0}, {777.7, 0, 0}}));
  auto [run, table] = Table({a});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(Joined(run.findings).find("[timing-mismatch]"), std::string::npos) << Joined(run.findings);

  Put("run01.csv", LogBytes("expdat.s01", {{400, 0, 0}}));  // one trial short: a note, cells empty
  auto [shortRun, shortTable] = Table({a});
  EXPECT_EQ(shortRun.status, 0) << Joined(shortRun.findings);
  EXPECT_NE(Joined(shortRun.notes).find("holds 1 of its 2 trials"), std::string::npos) << Joined(shortRun.notes);

  // run01.csv is still there, so two logs now name expdat.s01. They are identical, yet neither is
  // picked.
  Put("again.csv", LogBytes("expdat.s01", {{400, 0, 0}}));
  auto [twoRun, twoTable] = Table({a});
  EXPECT_EQ(twoRun.status, 1);
  EXPECT_NE(Joined(twoRun.findings).find("more than one timing log"), std::string::npos) << Joined(twoRun.findings);
}

// Subject 01 has one busy trial of three, 02 has two of three, 03 an unknown verdict and 04 an
// empty one. Contended and delayed rows both count as busy: three rows in all.
const char* const kVerdictTable =
    "experiment,subject,condition,rt_ms,correct,timing_verdict\r\n"
    "ex,01,1,400.0,1,ok\r\n"
    "ex,01,1,410.0,1,contended\r\n"
    "ex,01,1,420.0,1,ok\r\n"
    "ex,02,1,500.0,1,contended\r\n"
    "ex,02,1,510.0,1,delayed\r\n"
    "ex,02,1,520.0,0,ok\r\n"
    "ex,03,1,600.0,1,unknown\r\n"
    "ex,04,1,700.0,1,\r\n";

TEST(TimingSummary, VerdictsPerSubjectInASentenceAndTheDrop) {
  CsvError error;
  CsvTable table = ParseCsv(kVerdictTable, error).value();
  // Counting comes before the drop, as the dropped rows would no longer be there to count.
  // DropContendedRows takes them out of table itself, 8 rows becoming 5, and enters the number
  // dropped in counts, which the sentences below give.
  std::vector<TimingVerdictCounts> counts = CountTimingVerdicts(table);
  ASSERT_EQ(counts.size(), 4u);
  CsvTable dropped = DropContendedRows(table, counts);
  EXPECT_EQ(dropped.rows.size(), 3u);
  EXPECT_EQ(table.rows.size(), 5u);
  EXPECT_EQ(TimingSentence(counts[0]),
            "subject 01 of ex: 1 of 3 trials were timed while the machine was busy (1 contended, 0 delayed); their "
            "reaction times may carry delays of several ms, though the log cannot tell which; 1 dropped by "
            "--drop-contended.");
  EXPECT_NE(TimingSentence(counts[1]).find("Most were: repeat this run"), std::string::npos) << TimingSentence(counts[1]);
  EXPECT_NE(TimingSentence(counts[2]).find("no CPU pressure figures"), std::string::npos);
  EXPECT_NE(TimingSentence(counts[3]).find("no timing log"), std::string::npos);
  // Half of them busy is not most of them; one more is.
  TimingVerdictCounts half;
  half.subject = "05";
  half.trials = 4;
  half.ok = 2;
  half.contended = 2;
  EXPECT_EQ(TimingSentence(half).find("Most were"), std::string::npos) << TimingSentence(half);
  // The share is of all trials: 2 of 4 is exactly half, 3 of 5 is over it.
  half.trials = 5;
  half.contended = 3;
  EXPECT_NE(TimingSentence(half).find("Most were"), std::string::npos) << TimingSentence(half);
  // After the names come 3 trials, then 1 ok, 1 contended and 1 delayed; the last 2 is what the
  // drop took from subject 02.
  EXPECT_EQ(TimingTable(counts).rows[1],
            (std::vector<std::string>{"ex", "02", "3", "1", "1", "1", "0", "0", "2"}));
}

TEST_F(TimingJoin, SummaryDropContendedRefusesATableWithoutVerdicts) {
  std::string table = Put("table.csv", "experiment,subject,condition,rt_ms,correct\r\nex,01,1,400.0,1\r\n");
  KitRun run = RunKit({"summary", "--drop-contended", "-o", dir + "/out", table});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("no timing_verdict column"), std::string::npos) << run.err;

  std::string verdicts = Put("verdicts.csv", kVerdictTable);
  run = RunKit({"summary", "--drop-contended", "-o", dir + "/out", verdicts});
  // Busy trials are told on stderr but do not fail the run, even for a subject that was mostly
  // busy.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("subject 02 of ex: 2 of 3 trials were timed while the machine was busy"), std::string::npos)
      << run.err;
  CsvError error;
  EXPECT_EQ(ParseCsv(ReadWholeFile(dir + "/out/timing_dropped.csv"), error).value_or(CsvTable{}).rows.size(), 3u);
  EXPECT_NE(ReadWholeFile(dir + "/out/timing_by_subject.csv").find("ex,01,3,2,1,0,0,0,1"), std::string::npos);
}

}  // namespace
