// `wordrt-kit analyse` on a simulated study table: R's models run from the
// script the kit writes, labels and names reach R only as literals (a label
// that is R code stays a label), the kit's cell means are R's, a plan changed
// after the first session is refused until given a reason, and a machine
// without R gets one message and the script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kit/base/csv.h"
#include "kit/analysis/data.h"
#include "kit/analysis/plan.h"
#include "kit/analysis/run.h"
#include "kit/analysis/script.h"
#include "kit/analysis/simulation.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "tests/kit/kitrun.h"
#include "tests/unit/scratchfolder.h"

namespace {

TEST(RStringLiteral, EscapesEverythingThatCouldEndTheString) {
  // Each row pairs a raw text with the R source expected for it. Quotes and backslashes get a
  // backslash, other control characters a short or hex escape, and characters beyond ASCII a code
  // point escape. A lead byte with no continuation becomes the replacement character, and the
  // space after it is kept. Backticks, dollar signs and single quotes stay as they are, since none
  // of them can end a double-quoted R string.
  struct Case {
    const char* text;
    const char* literal;
  } const cases[] = {
      {"related", "\"related\""},
      {"\"); system(\"touch PWNED\")", "\"\\\"); system(\\\"touch PWNED\\\")\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"line\nend\r\tx\x7f", "\"line\\nend\\x0D\\tx\\x7F\""},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\\u00E9 \\U0001F600\""},
      {"bad \xC3 byte", "\"bad \\uFFFD byte\""},
      {"`x` ${y} 'z'", "\"`x` ${y} 'z'\""},
  };
  for (const Case& c : cases) EXPECT_EQ(RStringLiteral(c.text), c.literal) << c.text;
}

// The label every test below gives the unrelated condition: R code that
// would make a file if it were spliced into the script.
const char kHostileLabel[] = "\"); system(\"touch PWNED\"); x <- (\"";

// Each of the 16 targets has two rows, one in condition 1 and one in condition 2, placed on
// opposite lists, so that one list holds a target once. For k = 3 these are p3a with tag 6 on list
// 1 and p3b with tag 7 on list 2; for even k the lists swap. Both lists thus get eight targets in
// each condition.
std::string Items() {
  std::string items = "stimulus,second,answer,condition,tag,list,target\n";
  for (int k = 1; k <= 16; ++k) {
    std::string target = "t" + std::to_string(k);
    bool odd = k % 2 == 1;
    items += "p" + std::to_string(k) + "a," + target + ",1,1," + std::to_string(2 * k) + "," + (odd ? "1" : "2") + "," +
             target + "\n";
    items += "p" + std::to_string(k) + "b," + target + ",1,2," + std::to_string(2 * k + 1) + "," + (odd ? "2" : "1") +
             "," + target + "\n";
  }
  // Eight rows with answer 0 and no list. Their tags, 101 to 108, keep clear of the 2 to 33 used
  // above.
  for (int k = 1; k <= 8; ++k) items += "x,n" + std::to_string(k) + ",0,3," + std::to_string(100 + k) + ",,n" +
                                        std::to_string(k) + "\n";
  return items;
}

// The hostile label stands in single quotes because TOML takes such strings literally: its double
// quotes need no escape, but it must not contain a single quote. Condition 3 gets no label, and
// the effect is limited to rows with answer 1, which leaves that condition out of the fit.
std::string StudyToml(const std::string& model) {
  return std::string("[study]\nname = \"prime\"\nitems = \"items.csv\"\n[run]\noptions = [\"-prime\", \"50\"]\n"
                     "[lists]\nlists = 2\nseed = 5\n[subjects]\nids = [\"01-12\"]\n"
                     "[analysis]\nitem = \"target\"\ntrim = [\"abs:200:2000\"]\nmin_subject_accuracy = 0.8\n"
                     "model = \"") + model + "\"\nsubjects = 12\n"
                     "[analysis.conditions]\n1 = \"related\"\n2 = '" + kHostileLabel + "'\n"
                     "[[analysis.effects]]\nname = '" + kHostileLabel + "'\ncompare = '" + kHostileLabel +
                     "'\nagainst = \"related\"\nonly = 'answer=1'\n";
}

// Every test gets its own scratch folder holding the items, the study file and a simulated trial
// table, laid out so that the kit can be run there with just "." as the study.
struct AnalyseStudy : testing::Test {
  std::string dir = MakeScratchFolder("analyse");
  Study study;

  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    // The items must be on disk before Load and the simulation, and Load must come before the
    // simulation because it fills study.
    WriteWholeFile(dir + "/items.csv", Items());
    Load("lmer-log");
    std::string error;
    std::optional<CsvTable> items = ReadItemsForSimulation(study, error);
    ASSERT_TRUE(items) << error;
    SimulationSizes sizes;
    // The effect put into the data, which the first test looks for again in the fitted estimate.
    sizes.effectMs = 40;
    // Well above the plan's min_subject_accuracy of 0.8, so that all twelve subjects can be
    // expected to stay in.
    sizes.sizes.accuracy = 0.93;
    CsvTable table = SimulateStudy(study, *items, sizes, 12, 11);
    std::string csv = CsvRow(table.header);
    for (const std::vector<std::string>& row : table.rows) csv += CsvRow(row);
    // The folder has to exist before the table is written into it.
    ASSERT_EQ(system(("mkdir -p '" + dir + "/analysis'").c_str()), 0);
    WriteWholeFile(dir + "/analysis/prime-trials.csv", csv);
  }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }

  // Rewrites study.toml and reads it back, so the file the kit will see and the study held by the
  // test agree. A failed ASSERT leaves only this function; the caller goes on.
  void Load(const std::string& model) {
    WriteWholeFile(dir + "/study.toml", StudyToml(model));
    std::vector<StudyFinding> findings;
    ASSERT_TRUE(LoadStudy(dir, study, findings)) << findings[0].line << ":" << findings[0].message;
  }

  static bool HaveR() { return !FindRscript().empty(); }
};

TEST_F(AnalyseStudy, FitsThePlanWithTheHostileLabelKeptAsALabel) {
  if (!HaveR()) GTEST_SKIP() << "no Rscript (scripts/install-deps installs it)";
  KitRun run = RunKit({"analyze", "."}, dir);  // the other spelling
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  // The label's code would make the file in R's working directory, so both the study folder and
  // its analysis folder are looked at.
  EXPECT_EQ(access((dir + "/PWNED").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir + "/analysis/PWNED").c_str(), F_OK), -1);
  std::string script = ReadWholeFile(dir + "/analysis/analysis.R");
  // In the escaped form a backslash stands between the parenthesis and the quote, so this search
  // matches only a label that was spliced in raw.
  EXPECT_EQ(script.find("system(\"touch"), std::string::npos) << "the label reached the script unescaped";
  EXPECT_NE(script.find(RStringLiteral(kHostileLabel)), std::string::npos);

  CsvError error;
  std::optional<CsvTable> results = ParseCsv(ReadWholeFile(dir + "/analysis/model_results.csv"), error);
  ASSERT_TRUE(results) << error.message;
  ASSERT_EQ(results->rows.size(), 2u);  // the times and the accuracy
  const std::vector<std::string>& rt = results->rows[0];
  EXPECT_EQ(rt[*results->Column("effect")], kHostileLabel);
  EXPECT_EQ(rt[*results->Column("subjects")], "12");
  EXPECT_EQ(rt[*results->Column("items")], "16");  // words only, each target one item across lists
  double estimate = std::stod(rt[*results->Column("estimate")]);
  // The simulated effect is 40 ms; the bounds lie 30 to each side, as an estimate from sampled
  // trials will not hit it exactly.
  EXPECT_GT(estimate, 10);
  EXPECT_LT(estimate, 70);
  EXPECT_LT(std::stod(rt[*results->Column("ci_low")]), estimate);
  EXPECT_EQ(results->rows[1][*results->Column("model")], "glmer-binomial");

  // The kit's cell means are R's aggregate of the same rows.
  std::optional<CsvTable> kit = ParseCsv(ReadWholeFile(dir + "/analysis/cell_means.csv"), error);
  std::optional<CsvTable> r = ParseCsv(ReadWholeFile(dir + "/analysis/r_cell_means.csv"), error);
  ASSERT_TRUE(kit && r);
  // Twelve subjects by three conditions gives 36 cells. Condition 3 is among them, though the
  // fitted effect leaves it out.
  ASSERT_EQ(kit->rows.size(), 12u * 3u);
  ASSERT_EQ(r->rows.size(), kit->rows.size());
  // Keyed by the first two columns, so the two files may list their cells in different orders.
  std::map<std::pair<std::string, std::string>, double> means;
  for (const auto& row : kit->rows) means[{row[0], row[1]}] = std::stod(row[2]);
  for (const auto& row : r->rows) {
    // Checked before the lookup below, because operator[] would insert a mean of 0 for a missing
    // cell.
    ASSERT_TRUE(means.count({row[0], row[1]})) << row[0] << " " << row[1];
    double kitMean = means[{row[0], row[1]}];
    EXPECT_NEAR(kitMean, std::stod(row[2]), 1e-9);
  }
  std::string html = ReadWholeFile(dir + "/analysis/analysis.html");
  EXPECT_NE(html.find("&quot;); system(&quot;touch PWNED&quot;)"), std::string::npos);
  EXPECT_NE(html.find(" ms, 95 % CI ["), std::string::npos);
}

// A plan changed after the first session: refused with the change named,
// then run with a reason that the report shows.
TEST_F(AnalyseStudy, ChangedPlanIsRefusedUntilGivenAReason) {
  ASSERT_TRUE(KeepPlan(study));
  RunLogEntry first;
  first.subject = "01";
  first.startTime = "2026-12-22T10:00:00+0000";
  first.trialsRecorded = 40;
  first.planSha256 = PlanSha256(study);
  ASSERT_TRUE(AppendRunLog(RunLogFor(study), first));
  Load("lmer-inverse");

  KitRun run = RunKit({"analyse", "."}, dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("- model: lmer-log\n  + model: lmer-inverse"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("--deviation"), std::string::npos) << run.err;
  EXPECT_EQ(access((dir + "/analysis/analysis.R").c_str(), F_OK), -1);
  // Without the kept copy of the first session's plan the change cannot be
  // named, and is refused all the same.
  const std::string kept = KeptPlanFile(study, first.planSha256);
  const std::string keptBytes = ReadWholeFile(kept);
  ASSERT_EQ(unlink(kept.c_str()), 0);
  run = RunKit({"analyse", "."}, dir);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("--deviation"), std::string::npos) << run.err;
  EXPECT_EQ(access((dir + "/analysis/analysis.R").c_str(), F_OK), -1);
  WriteWholeFile(kept, keptBytes);
  if (!HaveR()) GTEST_SKIP() << "no Rscript";
  run = RunKit({"analyse", ".", "--deviation", "reviewers asked for <inverse> RT"}, dir);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string html = ReadWholeFile(dir + "/analysis/analysis.html");
  EXPECT_NE(html.find("Reason given: reviewers asked for &lt;inverse&gt; RT"), std::string::npos);
  EXPECT_NE(html.find("+ model: lmer-inverse"), std::string::npos);
  EXPECT_NE(ReadWholeFile(dir + "/analysis/model_results.csv").find("I(-1000/rt) ~ contrast"), std::string::npos);
}

TEST_F(AnalyseStudy, WithoutROneMessageAndTheScript) {
  // A path that does not exist stands in for a machine without R. It is unset right after the run
  // so that later tests can find the real one.
  setenv("WORDRT_RSCRIPT", "/nonexistent/Rscript", 1);
  KitRun run = RunKit({"analyse", "."}, dir);
  unsetenv("WORDRT_RSCRIPT");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("R is not installed: install the Debian packages r-base-core r-cran-lme4 r-cran-lmertest"),
            std::string::npos) << run.err;
  // One newline means that the message is a single line with nothing after it.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(ReadWholeFile(dir + "/analysis/analysis.R").find("library(lme4)"), std::string::npos);

  // The files of the first run are removed so that the checks below show what --script-only itself
  // writes: the script, but not the trials.
  std::system(("rm -f '" + dir + "/analysis/analysis.R' '" + dir + "/analysis/trials.csv'").c_str());
  run = RunKit({"analyse", ".", "--script-only"}, dir);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(access((dir + "/analysis/analysis.R").c_str(), F_OK), 0);
  EXPECT_EQ(access((dir + "/analysis/trials.csv").c_str(), F_OK), -1);
}

}  // namespace

namespace {

// The plan on a small table: a subject at chance and an item below its
// accuracy excluded before trimming, a time beyond the absolute bounds
// trimmed, the label in place of the code, and a subject's second session
// told from the run log's trial counts.
TEST(AnalysisData, ExclusionsTrimmingLabelsAndSessions) {
  std::string dir = MakeScratchFolder("analysisdata");
  WriteWholeFile(dir + "/items.csv", "stimulus,answer,condition,tag,target\na,1,1,1,a\nb,1,2,2,b\n");
  WriteWholeFile(dir + "/study.toml",
                 "[study]\nname = \"ad\"\nitems = \"items.csv\"\n[subjects]\nids = [\"01-03\"]\n"
                 "[analysis]\nitem = \"target\"\ntrim = [\"abs:200:2000\"]\nmin_item_accuracy = 0.5\n"
                 "[analysis.conditions]\n1 = \"related\"\n"
                 "[[analysis.effects]]\nname = \"e\"\ncompare = \"related\"\nagainst = \"2\"\n");
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(dir, study, findings)) << findings[0].message;
  CsvTable table;
  table.header = {"subject", "condition", "rt_ms", "correct", "target"};
  // Subject 01: 12 trials, all correct, one of them 2500 ms; its first six in
  // its first session. Subject 02: at chance (6 of 12). Item c: wrong for all.
  for (int k = 0; k < 12; ++k) {
    // Odd k gives condition 2 and item b, so the 2500 ms trial at k = 7 is one of item b, in the
    // second session.
    table.rows.push_back({"01", k % 2 ? "2" : "1", k == 7 ? "2500" : "500", "1", k % 2 ? "b" : "a"});
    table.rows.push_back({"02", k % 2 ? "2" : "1", "600", k < 6 ? "1" : "0", k % 2 ? "b" : "a"});
  }
  table.rows.push_back({"01", "1", "700", "0", "c"});
  table.rows.push_back({"02", "1", "700", "0", "c"});
  for (size_t r = 0; r < table.rows.size(); ++r) table.rowLines.push_back(static_cast<int>(r) + 2);
  RunLogEntry first, second;
  first.subject = second.subject = "01";
  first.trialsRecorded = 6;
  // A running total, not the size of the session: of subject 01's 13 rows the first 6 belong to
  // session 1 and the other 7 to session 2.
  second.trialsRecorded = 13;
  std::string error;
  std::optional<AnalysisData> data = PrepareAnalysisData(study, table, {first, second}, error);
  ASSERT_TRUE(data) << error;
  ASSERT_EQ(data->excluded.size(), 2u);
  EXPECT_EQ(data->excluded[0].name, "02");
  EXPECT_EQ(data->excluded[0].reason, "subject at chance");
  EXPECT_EQ(data->excluded[1].name, "c");
  // Only the 2500 ms trial lies outside 200 to 2000.
  EXPECT_EQ(data->trimmedTrials, 1);
  std::map<std::string, int> sessions;
  for (const AnalysisTrial& t : data->trials) {
    if (t.subject == "01" && t.rt == 2500) {
      EXPECT_EQ(t.trimmed, "abs:200:2000");
    }
    if (t.subject == "02") {
      EXPECT_EQ(t.excluded, "subject at chance");
    }
    if (t.subject == "01" && t.item == "c") {
      EXPECT_EQ(t.excluded, "item accuracy");
    }
    // Trimmed and excluded trials are counted too: session 2 holds k = 6 to 11 and the row of item
    // c.
    if (t.subject == "01") ++sessions[t.session];
    // Condition 2 has no label in this plan, so its code stands in place of one.
    EXPECT_TRUE(t.condition == "related" || t.condition == "2") << t.condition;
  }
  EXPECT_EQ(sessions["1"], 6);
  EXPECT_EQ(sessions["2"], 7);
  EXPECT_NE(AnalysisTrialsCsv(*data).find("01,a,,1,related,500,1,,,1\r\n"), std::string::npos);
  std::system(("rm -rf '" + dir + "'").c_str());
}

// A subject or an item exactly at its accuracy minimum is kept; one below is
// excluded, and its trials never reach the trimming: an excluded subject's
// 3000 ms trial is neither trimmed nor counted among the trimmed.
TEST(AnalysisData, AtTheMinimumKeptAndExcludedTrialsNeverTrimmed) {
  std::string dir = MakeScratchFolder("analysisedges");
  WriteWholeFile(dir + "/items.csv", "stimulus,answer,condition,tag,target\na,1,1,1,a\nb,1,2,2,b\nc,1,1,3,c\n");
  WriteWholeFile(dir + "/study.toml",
                 "[study]\nname = \"ae\"\nitems = \"items.csv\"\n[subjects]\nids = [\"01-03\"]\n"
                 "[analysis]\nitem = \"target\"\ntrim = [\"abs:200:2000\"]\nmin_subject_accuracy = 0.75\n"
                 "min_item_accuracy = 0.5\n"
                 "[[analysis.effects]]\nname = \"e\"\ncompare = \"1\"\nagainst = \"2\"\n");
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(dir, study, findings)) << findings[0].message;
  CsvTable table;
  table.header = {"subject", "condition", "rt_ms", "correct", "target"};
  // 01: 20 of 20 correct, one trial of 2500 ms. 03: 15 of 20, exactly at the
  // minimum. 02: 14 of 20, below it, with a trial of 3000 ms. Item c: one of
  // its two trials (01's) correct, exactly at its minimum.
  for (int k = 0; k < 20; ++k) {
    const std::string condition = k % 2 ? "2" : "1", item = k % 2 ? "b" : "a";
    table.rows.push_back({"01", condition, k == 7 ? "2500" : "500", "1", item});
    table.rows.push_back({"02", condition, k == 3 ? "3000" : "600", k < 14 ? "1" : "0", item});
    table.rows.push_back({"03", condition, "550", k < 15 ? "1" : "0", item});
  }
  table.rows.push_back({"01", "1", "700", "1", "c"});
  table.rows.push_back({"01", "1", "700", "0", "c"});
  for (size_t r = 0; r < table.rows.size(); ++r) table.rowLines.push_back(static_cast<int>(r) + 2);
  std::string error;
  std::optional<AnalysisData> data = PrepareAnalysisData(study, table, {}, error);
  ASSERT_TRUE(data) << error;
  ASSERT_EQ(data->excluded.size(), 1u);
  EXPECT_EQ(data->excluded[0].name, "02");
  EXPECT_EQ(data->excluded[0].reason, "subject accuracy");
  EXPECT_EQ(data->trimmedTrials, 1);
  int kept03 = 0, keptC = 0;
  for (const AnalysisTrial& t : data->trials) {
    if (t.subject == "02") {
      EXPECT_EQ(t.excluded, "subject accuracy");
      EXPECT_EQ(t.trimmed, "") << t.rt;
    }
    if (t.subject == "01" && t.rt == 2500) {
      EXPECT_EQ(t.trimmed, "abs:200:2000");
    }
    kept03 += t.subject == "03" && t.excluded.empty();
    keptC += t.item == "c" && t.excluded.empty();
  }
  EXPECT_EQ(kept03, 20);
  EXPECT_EQ(keptC, 2);
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace

namespace {

// The plan's drop rules: exactly the trials whose frames were wrong, and
// those of busy timing, left out and counted; the hash of a plan without
// them as before; a table without the columns a rule needs refused.
TEST(AnalysisData, ThePlansDropRulesLeaveOutTheirTrials) {
  std::string dir = MakeScratchFolder("analysisdrop");
  WriteWholeFile(dir + "/items.csv", "stimulus,answer,condition,tag\na,1,1,1\nb,1,2,2\n");
  // (a lower trim: a log model cannot take times at or below 0 ms)
  const std::string head =
      "[study]\nname = \"ad\"\nitems = \"items.csv\"\n[subjects]\nids = [\"01-03\"]\n[analysis]\n"
      "trim = [\"abs:100:3000\"]\n";
  const std::string tail = "[[analysis.effects]]\nname = \"e\"\ncompare = \"1\"\nagainst = \"2\"\n";
  CsvTable table;
  table.header = {"subject", "condition", "rt_ms", "correct", "stimulus", "timing_verdict", "frame_verdict"};
  const char* verdicts[][2] = {{"ok", "ok"}, {"ok", "wrong"}, {"contended", "ok"}, {"delayed", "wrong"},
                               {"ok", ""},   {"ok", "ok"}};
  for (int k = 0; k < 12; ++k) {
    table.rows.push_back({"01", k % 2 ? "2" : "1", "500", "1", k % 2 ? "b" : "a", verdicts[k % 6][0], verdicts[k % 6][1]});
    table.rowLines.push_back(k + 2);
  }
  struct Case {
    const char* rules;
    size_t trials;
    long long frames, contended;
  } const cases[] = {
      {"", 12, 0, 0},
      {"drop_frame_errors = true\n", 8, 4, 0},
      {"drop_contended = true\n", 8, 0, 4},
      {"drop_frame_errors = true\ndrop_contended = true\n", 6, 4, 2},
  };
  std::string plainSha;
  for (const Case& c : cases) {
    WriteWholeFile(dir + "/study.toml", head + c.rules + tail);
    Study study;
    std::vector<StudyFinding> findings;
    ASSERT_TRUE(LoadStudy(dir, study, findings)) << c.rules << findings[0].message;
    std::string error;
    std::optional<AnalysisData> data = PrepareAnalysisData(study, table, {}, error);
    ASSERT_TRUE(data) << c.rules << error;
    EXPECT_EQ(data->trials.size(), c.trials) << c.rules;
    EXPECT_EQ(data->droppedFrameErrors, c.frames) << c.rules;
    EXPECT_EQ(data->droppedContended, c.contended) << c.rules;
    if (plainSha.empty()) plainSha = PlanSha256(study);
    if (*c.rules != '\0') {
      EXPECT_NE(PlanSha256(study), plainSha) << c.rules;
    }
    CsvTable without = table;
    without.header[6] = "other";
    EXPECT_EQ(PrepareAnalysisData(study, without, {}, error).has_value(), std::string(c.rules).find("frame") == std::string::npos)
        << c.rules;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
