/*
 * Calls WriteResultsTable in-process on small results files and manifests written to a scratch
 * folder, then checks the returned status and findings against the CSV bytes. ResultsBytes turns
 * trials into a results file, Put writes that file and its manifest under the test's folder, Table
 * runs the join into a temporary stream, and Parsed reads the CSV back into cells. kManifest and
 * kRun agree row by row, so a test provokes a finding by changing one thing about that pair: its
 * order, length, folder, name or session. The manifest has to be in place before Table runs, as
 * that is when it is looked up.
 */
#include "kit/tables/resultstable.h"

#include <gtest/gtest.h>

#include "kit/base/csv.h"
#include "trialfiles/resultswriter.h"
#include "unit/scratchfolder.h"

namespace {

// One recorded trial without its number, which ResultsBytes takes from its position. An answer of
// 1 is the right hand and -1 the left; correct is 1 or 0.
struct Trial {
  double rt;
  int16_t correct, answer, condition, tag;
};

std::string ResultsBytes(const std::vector<Trial>& trials) {
  std::string out;
  char text[32];
  auto line = [&](int length) { out.append(text, static_cast<size_t>(length)) += "\r\n"; };
  for (size_t k = 0; k < trials.size(); ++k) {
    line(FormatIntegerText(static_cast<int16_t>(k + 1), text));
    line(FormatRealText(trials[k].rt, text));
    line(FormatIntegerText(trials[k].correct, text));
    line(FormatIntegerText(trials[k].answer, text));
    line(FormatIntegerText(trials[k].condition, text));
    line(FormatIntegerText(trials[k].tag, text));
    out += " \r\n";
  }
  return out;
}

// A manifest as `lists` writes it: trial, the item columns, list, seed, kit_version.
const char* const kManifest =
    "trial,stimulus,answer,condition,tag,frequency,list,seed,kit_version\r\n"
    "1,\"caf\xC3\xA9, au lait\",1,1,101,12.5,2,4711,1.0\r\n"
    "2,blorp,-1,2,201,,2,4711,1.0\r\n"
    "3,house,1,2,102,80,2,4711,1.0\r\n";
// Answer, condition and tag match kManifest row for row; changing them in one place alone turns
// the join into an item mismatch. The times carry more than one decimal so that rounding shows:
// 523.4567 is tabled as 523.5.
const std::vector<Trial> kRun = {{523.4567, 1, 1, 1, 101}, {612, 0, -1, 2, 201}, {389.96, 0, 1, 2, 102}};

// The run's status and findings beside the bytes it wrote, so that a test can check that a failed
// run left the CSV empty.
struct Output {
  ResultsTableRun run;
  std::string csv;
};

// Runs the table into an unnamed temporary file, which goes away at fclose. The rewind is needed
// between writing and reading the same stream, and the bytes are kept as they are, so line ends
// and a byte order mark can be checked.
Output Table(const ResultsTableOptions& options) {
  std::FILE* out = std::tmpfile();
  Output o;
  o.run = WriteResultsTable(options, out);
  std::rewind(out);
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, out)) > 0) o.csv.append(chunk, n);
  std::fclose(out);
  return o;
}

// EXPECT is used because ASSERT cannot stand in a function that returns a value. Text that does
// not parse gives an empty table, so a row count checked afterwards fails too.
CsvTable Parsed(const std::string& csv) {
  CsvError error;
  std::optional<CsvTable> t = ParseCsv(csv, error);
  EXPECT_TRUE(t.has_value()) << error.line << ": " << error.message;
  return t.value_or(CsvTable{});
}

std::string Joined(const std::vector<std::string>& findings) {
  std::string all;
  for (const std::string& f : findings) all += f + "\n";
  return all;
}

// Gives each test a folder of its own, so that a manifest left by one test cannot be found by
// another.
class ResultsTable : public ::testing::Test {
 protected:
  void SetUp() override { dir = MakeScratchFolder("results"); }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  // Creates the folders in name first, so "b/lexdedat.s05" works directly. The full path is
  // returned because findings and the source column are compared with it.
  std::string Put(const std::string& name, const std::string& bytes) {
    std::string path = dir + "/" + name;
    std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    WriteWholeFile(path, bytes);
    return path;
  }
  std::string dir;
};

TEST_F(ResultsTable, JoinsEachTrialToItsManifestRow) {
  Put("items-s07.manifest.csv", kManifest);
  // The file says s7 and the manifest s07: they are the same subject to the lookup, while the
  // subject column keeps the file's spelling, "7".
  std::string results = Put("lexdedat.s7", ResultsBytes(kRun));
  ResultsTableOptions options;
  options.files = {results};
  Output o = Table(options);
  ASSERT_EQ(o.run.status, 0) << Joined(o.run.findings);
  CsvTable t = Parsed(o.csv);
  EXPECT_EQ(t.header, (std::vector<std::string>{"experiment", "subject", "session", "list", "seed", "trial", "stimulus",
                                                 "second", "type", "split", "answer", "side", "condition", "tag",
                                                 "rt_ms", "correct", "response", "simulated", "frequency",
                                                 "kit_version", "source"}));
  ASSERT_EQ(t.rows.size(), 3u);
  // Second, type and split are empty because the manifest has no such columns, and session is 1
  // for the same reason. The manifest's extra column, frequency, lands between simulated and
  // kit_version.
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"lexde", "7", "1", "2", "4711", "1", "caf\xC3\xA9, au lait", "", "", "",
                                                  "1", "right", "1", "101", "523.5", "1", "right", "0", "12.5", "1.0",
                                                  results}));
  // A wrong answer: the other hand was pressed.
  EXPECT_EQ(t.rows[1][11], "left");
  EXPECT_EQ(t.rows[1][16], "right");
  // 389.96 rounds up across the decimal point and keeps its zero: 390.0, not 390.
  EXPECT_EQ(t.rows[2][14], "390.0");
  EXPECT_EQ(t.rows[2][16], "left");
  EXPECT_EQ(o.csv.substr(0, 10), "experiment");  // no byte order mark unless asked
  EXPECT_NE(o.csv.find("\r\n"), std::string::npos);

  options.excel = true;
  EXPECT_EQ(Table(options).csv.substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(ResultsTable, AFullDiskIsAFindingNotACutTable) {
  Put("items-s07.manifest.csv", kManifest);
  ResultsTableOptions options;
  options.files = {Put("lexdedat.s07", ResultsBytes(kRun))};
  // On Linux this device opens normally and fails writes with "no space left". A table this small
  // usually sits in the stream's buffer until it is flushed, and run is filled in before fclose,
  // so the failure has to be noticed inside WriteResultsTable.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  ResultsTableRun run = WriteResultsTable(options, full);
  std::fclose(full);
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(run.written);
  ASSERT_EQ(run.findings.size(), 1u);
  EXPECT_NE(run.findings[0].find("could not be written in full"), std::string::npos) << run.findings[0];
}

TEST_F(ResultsTable, AnotherListsCodesAreAnErrorAndNothingIsWritten) {
  Put("items-s01.manifest.csv", kManifest);
  Put("items-s02.manifest.csv", kManifest);
  // Trial 2 now carries the codes of trial 3: answer 1 and tag 102 where the manifest has -1 and
  // 201. Condition is 2 in both, so it alone would not tell them apart.
  std::vector<Trial> swapped = {kRun[0], kRun[2], kRun[1]};
  std::string good = Put("lexdedat.s01", ResultsBytes(kRun));
  std::string bad = Put("lexdedat.s02", ResultsBytes(swapped));
  ResultsTableOptions options;
  options.files = {good, bad};
  Output o = Table(options);
  EXPECT_EQ(o.run.status, 1);
  // Trial 3 is mismatched as well, yet the file yields a single finding, at its first bad record.
  ASSERT_EQ(o.run.findings.size(), 1u);
  EXPECT_EQ(o.run.findings[0].rfind(bad + ":8:1: error: trial 2 has answer 1, condition 2, tag 102", 0), 0u)
      << o.run.findings[0];
  EXPECT_NE(o.run.findings[0].find("[item-mismatch]"), std::string::npos);
  // The good file's rows are held back too: one bad file empties the whole table unless keepGoing
  // is set.
  EXPECT_EQ(o.csv, "");

  // --keep-going writes the files that hold, still with status 1.
  options.keepGoing = true;
  o = Table(options);
  EXPECT_EQ(o.run.status, 1);
  CsvTable t = Parsed(o.csv);
  ASSERT_EQ(t.rows.size(), 3u);
  for (const auto& row : t.rows) EXPECT_EQ(row.back(), good);
}

// A trial row twice in the manifest (the last one copied, after the records'
// end; or one in the middle) is an error at the second one's line, never a
// join nor an early end.
TEST_F(ResultsTable, AManifestTrialTwiceIsAnErrorAtItsLine) {
  // Two records against a manifest of three trials: the copied trial 3 is never joined, so finding
  // it takes reading the manifest past the last record.
  const std::string results = Put("lexdedat.s07", ResultsBytes({kRun[0], kRun[1]}));
  const std::string copiedLast = std::string(kManifest) + "3,house,1,2,102,80,2,4711,1.0\r\n";
  const std::string twiceInside = "trial,stimulus,answer,condition,tag\r\n1,a,1,1,101\r\n1,a,1,1,101\r\n2,b,-1,2,201\r\n";
  for (const auto& [manifest, line] : {std::pair{copiedLast, 5}, std::pair{twiceInside, 3}}) {
    const std::string path = Put("items-s07.manifest.csv", manifest);
    ResultsTableOptions options;
    options.files = {results};
    Output o = Table(options);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_EQ(o.csv, "");
    ASSERT_EQ(o.run.findings.size(), 1u) << Joined(o.run.findings);
    EXPECT_EQ(o.run.findings[0].rfind(path + ":" + std::to_string(line) + ":1: error: trial ", 0), 0u) << o.run.findings[0];
    EXPECT_NE(o.run.findings[0].find("[manifest]"), std::string::npos) << o.run.findings[0];
  }
}

TEST_F(ResultsTable, ACutRecordStopsTheTableOrKeepsTheWholeRecordsBeforeIt) {
  Put("items-s03.manifest.csv", kManifest);
  std::string bytes = ResultsBytes(kRun);
  // The ten bytes are the closing space line (3), "102" with its line end (5) and the line end
  // after the condition (2). The file thus breaks off in the third record's fifth line, 14 + 5 =
  // 19.
  std::string cut = Put("lexdedat.s03", bytes.substr(0, bytes.size() - 10));
  ResultsTableOptions options;
  options.files = {cut};
  Output o = Table(options);
  EXPECT_EQ(o.run.status, 1);
  ASSERT_EQ(o.run.findings.size(), 1u);
  EXPECT_NE(o.run.findings[0].find(cut + ":19:"), std::string::npos) << o.run.findings[0];
  EXPECT_EQ(o.csv, "");
  options.keepGoing = true;
  EXPECT_EQ(Parsed(Table(options).csv).rows.size(), 2u);
}

TEST_F(ResultsTable, FindsNoManifestOrTwoAndSaysSo) {
  std::string lonely = Put("a/lexdedat.s04", ResultsBytes(kRun));
  Put("b/items-s05.manifest.csv", kManifest);
  Put("b/other-s05.manifest.csv", kManifest);
  std::string twice = Put("b/lexdedat.s05", ResultsBytes(kRun));
  ResultsTableOptions options;
  options.files = {lonely, twice};
  Output o = Table(options);
  // Findings come in the order of options.files, and both files are reported rather than the first
  // alone.
  ASSERT_EQ(o.run.findings.size(), 2u) << Joined(o.run.findings);
  EXPECT_NE(o.run.findings[0].find("no manifest for subject \"04\""), std::string::npos);
  EXPECT_NE(o.run.findings[1].find("more than one manifest"), std::string::npos);

  // --manifest-dir looks elsewhere for every subject's own.
  Put("lists/items-s04.manifest.csv", kManifest);
  Put("lists/items-s05.manifest.csv", kManifest);
  options.manifestFolder = dir + "/lists";
  o = Table(options);
  EXPECT_EQ(o.run.status, 0) << Joined(o.run.findings);
  EXPECT_EQ(Parsed(o.csv).rows.size(), 6u);
  // Cleared so that the next run depends on the single named manifest.
  options.manifestFolder.clear();

  // --manifest names it for every file.
  options.manifest = dir + "/b/items-s05.manifest.csv";
  o = Table(options);
  EXPECT_EQ(o.run.status, 0) << Joined(o.run.findings);
  // Subject 05's manifest serves subject 04 as well, and naming it settles the choice between the
  // two in folder b.
  EXPECT_EQ(Parsed(o.csv).rows.size(), 6u);
}

TEST_F(ResultsTable, SimulatedRunsStayApartUnlessAsked) {
  Put("real/items-s01.manifest.csv", kManifest);
  Put("pilot/items-s02.manifest.csv", kManifest);
  // This file beside the results is what sets the pilot folder apart from the real one; the
  // manifests and records are the same.
  Put("pilot/SIMULATED", "seed 1\n");
  std::string real = Put("real/lexdedat.s01", ResultsBytes(kRun));
  std::string pilot = Put("pilot/lexdedat.s02", ResultsBytes(kRun));
  ResultsTableOptions options;
  options.files = {real, pilot};
  Output o = Table(options);
  EXPECT_EQ(o.run.status, 1);
  ASSERT_EQ(o.run.findings.size(), 1u);
  EXPECT_NE(o.run.findings[0].find(pilot + ":1:1: error:"), std::string::npos);
  EXPECT_NE(o.run.findings[0].find("[simulated]"), std::string::npos);
  EXPECT_EQ(o.csv, "");

  options.includeSimulated = true;
  CsvTable t = Parsed(Table(options).csv);
  ASSERT_EQ(t.rows.size(), 6u);
  size_t simulated = *t.Column("simulated");
  EXPECT_EQ(t.rows[0][simulated], "0");
  // Rows 0 to 2 are the real subject's and 3 to 5 the pilot's.
  EXPECT_EQ(t.rows[5][simulated], "1");

  // Simulated runs alone need no flag; their rows are marked all the same.
  options = {};
  options.files = {pilot};
  t = Parsed(Table(options).csv);
  EXPECT_EQ(t.rows[0][simulated], "1");
}

// A subject's sessions, given in any order, are one subject in the list's
// order; a trial recorded in two of them is a finding naming both.
TEST_F(ResultsTable, SessionsOfASubjectJoinInTheListsOrder) {
  Put("items-s07.manifest.csv",
      "trial,stimulus,answer,condition,tag,frequency,list,seed,kit_version\r\n"
      "1,\"caf\xC3\xA9, au lait\",1,1,101,12.5,2,4711,1.0\r\n");
  std::string first = Put("lexdedat.s07", ResultsBytes({kRun[0]}));
  Put("session2/items-s07.manifest.csv",
      "trial,stimulus,answer,condition,tag,frequency,list,seed,kit_version,list_trial,session\r\n"
      "1,blorp,-1,2,201,,2,4711,1.0,2,2\r\n"
      "2,house,1,2,102,80,2,4711,1.0,3,2\r\n");
  // The second session's file numbers its records from 1 again; list_trial in its manifest maps
  // them to trials 2 and 3 of the whole list.
  std::string second = Put("session2/lexdedat.s07", ResultsBytes({kRun[1], kRun[2]}));
  ResultsTableOptions options;
  // Session 2 is given first, so the order checked below cannot come from the order of the files.
  options.files = {second, first};
  Output o = Table(options);
  ASSERT_EQ(o.run.status, 0) << Joined(o.run.findings);
  CsvTable t = Parsed(o.csv);
  ASSERT_EQ(t.rows.size(), 3u);
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(t.rows[r][*t.Column("trial")], std::to_string(r + 1));
    EXPECT_EQ(t.rows[r][*t.Column("session")], r == 0 ? "1" : "2");
    // The tags 101, 201 and 102 show that the rows moved with their own records, not just that the
    // trial numbers were rewritten.
    EXPECT_EQ(t.rows[r][*t.Column("tag")], std::to_string(kRun[r].tag));
  }
  // list_trial is taken up into the trial column and not passed on as an item column.
  EXPECT_FALSE(t.Column("list_trial"));

  // Session 2 begun where session 1 had been already.
  Put("session2/items-s07.manifest.csv",
      "trial,stimulus,answer,condition,tag,frequency,list,seed,kit_version,list_trial,session\r\n"
      "1,\"caf\xC3\xA9, au lait\",1,1,101,12.5,2,4711,1.0,1,2\r\n");
  // The record matches its new manifest row, so the repeated list trial is the one thing left to
  // report. options.files still names the same two paths.
  Put("session2/lexdedat.s07", ResultsBytes({kRun[0]}));
  o = Table(options);
  ASSERT_EQ(o.run.findings.size(), 1u) << Joined(o.run.findings);
  EXPECT_NE(o.run.findings[0].find("[duplicate-trial]"), std::string::npos) << o.run.findings[0];
  EXPECT_NE(o.run.findings[0].find(first), std::string::npos) << o.run.findings[0];
  EXPECT_NE(o.run.findings[0].find(second), std::string::npos) << o.run.findings[0];
}

TEST_F(ResultsTable, NamesThatSayNothingAndSubjectsTwice) {
  Put("items-s01.manifest.csv", kManifest);
  std::string odd = Put("session1.txt", ResultsBytes(kRun));
  std::string first = Put("lexdedat.s01", ResultsBytes(kRun));
  std::string copy = Put("copy/lexdedat.s01", ResultsBytes(kRun));
  // Gives the copy a valid manifest, so its finding is about the subject and not about a missing
  // manifest.
  Put("copy/items-s01.manifest.csv", kManifest);
  ResultsTableOptions options;
  options.files = {odd, first, copy};
  Output o = Table(options);
  ASSERT_EQ(o.run.findings.size(), 2u) << Joined(o.run.findings);
  EXPECT_NE(o.run.findings[0].find("[file-name]"), std::string::npos);
  EXPECT_NE(o.run.findings[1].find("[duplicate-subject]"), std::string::npos);
  EXPECT_NE(o.run.findings[1].find("also in " + first), std::string::npos);

  // The same file is accepted once experiment and subject are given: "01" leads to
  // items-s01.manifest.csv beside it.
  options.files = {odd};
  options.experiment = "lexde";
  options.subject = "01";
  o = Table(options);
  EXPECT_EQ(o.run.status, 0) << Joined(o.run.findings);
  EXPECT_EQ(Parsed(o.csv).rows[0][1], "01");
}

}  // namespace
