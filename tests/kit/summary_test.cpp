#include "kit/tables/summary.h"

#include <gtest/gtest.h>

#include <cmath>

#include "kit/tables/summarystats.h"

namespace {

// Hand-worked fixture. Subject 01: condition 1 holds four correct times
// (400, 500, 600, 700: an even count, median 550, SD sqrt(50000/3) = 129.099)
// and an error; condition 2 one correct time (no SD) and an error; condition
// 3 only errors. Subject 02: condition 1 only times outside 200 to 2000;
// condition 2 500 and 700. Subject 03: one time, below 200.
const char* const kFixture =
    "experiment,subject,condition,side,tag,stimulus,rt_ms,correct,simulated\r\n"
    "ex,01,1,right,11,a,400.0,1,0\r\n"
    "ex,01,1,right,12,b,500.0,1,0\r\n"
    "ex,01,1,left,13,c,600.0,1,0\r\n"
    "ex,01,1,left,14,d,700.0,1,0\r\n"
    "ex,01,1,left,15,e,300.0,0,0\r\n"
    "ex,01,2,right,21,f,450.0,1,0\r\n"
    "ex,01,2,right,22,g,900.0,0,0\r\n"
    "ex,01,3,left,31,h,800.0,0,0\r\n"
    "ex,01,3,left,32,i,810.0,0,0\r\n"
    "ex,02,1,right,11,a,100.0,1,0\r\n"
    "ex,02,1,right,12,b,3000.0,1,0\r\n"
    "ex,02,2,right,21,f,500.0,1,0\r\n"
    "ex,02,2,right,22,g,700.0,1,0\r\n"
    "ex,03,2,right,21,f,150.0,1,1\r\n";

Summary MustSummarise(const std::string& csv, const std::vector<std::string>& trims) {
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(csv, csvError);
  EXPECT_TRUE(table.has_value()) << csvError.message;
  std::string error;
  std::optional<std::vector<TrimRule>> rules = ParseTrimRules(trims, error);
  EXPECT_TRUE(rules.has_value()) << error;
  std::optional<Summary> s = Summarise(*table, *rules, error);
  EXPECT_TRUE(s.has_value()) << error;
  return s.value_or(Summary{});
}

// trimmed.csv of the summary of csv, as the summary writes it, read back.
CsvTable Trimmed(const std::string& csv, const Summary& s) {
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(csv, csvError);
  std::string text = CsvRow(TrimmedHeader(table->header));
  for (const DroppedRow& d : s.dropped) {
    const std::vector<std::string>& row = table->rows[d.row];
    text += TrimmedRowCsv(std::vector<std::string_view>(row.begin(), row.end()), s, d);
  }
  std::optional<CsvTable> trimmed = ParseCsv(text, csvError);
  EXPECT_TRUE(trimmed.has_value()) << csvError.message;
  return trimmed.value_or(CsvTable{});
}

// The row of t whose first cells are key.
std::vector<std::string> Row(const TextTable& t, const std::vector<std::string>& key) {
  for (const auto& row : t.rows) {
    if (std::equal(key.begin(), key.end(), row.begin())) return row;
  }
  ADD_FAILURE() << "no row " << testing::PrintToString(key) << " in " << t.name;
  return {};
}

std::vector<std::string> Tail(const std::vector<std::string>& row, size_t from) {
  return row.size() < from ? row : std::vector<std::string>(row.begin() + static_cast<long>(from), row.end());
}

TEST(Summary, HandWorkedNumbersPerSubjectAndCondition) {
  Summary s = MustSummarise(kFixture, {"abs:200:2000"});
  const TextTable& t = s.bySubjectCondition;
  ASSERT_EQ(t.header, (std::vector<std::string>{"experiment", "subject", "condition", "trials", "errors", "accuracy",
                                                 "trimmed", "kept", "mean_rt", "median_rt", "sd_rt"}));
  EXPECT_EQ(Tail(Row(t, {"ex", "01", "1"}), 3),
            (std::vector<std::string>{"5", "1", "0.8000", "0", "4", "550.000", "550.000", "129.099"}));
  EXPECT_EQ(Tail(Row(t, {"ex", "01", "2"}), 3),
            (std::vector<std::string>{"2", "1", "0.5000", "0", "1", "450.000", "450.000", "NA"}));
  EXPECT_EQ(Tail(Row(t, {"ex", "01", "3"}), 3),
            (std::vector<std::string>{"2", "2", "0.0000", "0", "0", "NA", "NA", "NA"}));
  EXPECT_EQ(Tail(Row(t, {"ex", "02", "1"}), 3),
            (std::vector<std::string>{"2", "0", "1.0000", "2", "0", "NA", "NA", "NA"}));
  EXPECT_EQ(Tail(Row(t, {"ex", "02", "2"}), 3),
            (std::vector<std::string>{"2", "0", "1.0000", "0", "2", "600.000", "600.000", "141.421"}));
  EXPECT_EQ(Tail(Row(t, {"ex", "03", "2"}), 3),
            (std::vector<std::string>{"1", "0", "1.0000", "1", "0", "NA", "NA", "NA"}));
  // By answer side: subject 01's condition 1 splits into two and two.
  EXPECT_EQ(Tail(Row(s.bySubjectConditionSide, {"ex", "01", "1", "left"}), 4),
            (std::vector<std::string>{"3", "1", "0.6667", "0", "2", "650.000", "650.000", "70.711"}));

  // Subject 01 as a whole: 9 trials, 4 errors, five kept (400 ... 700, 450):
  // mean 530, median 500, SD sqrt(58000 / 4) = 120.416.
  EXPECT_EQ(Tail(Row(s.bySubject, {"ex", "01"}), 2),
            (std::vector<std::string>{"9", "4", "0.5556", "0", "5", "530.000", "500.000", "120.416", "0.5", "1", "0"}));
  EXPECT_EQ(Row(s.bySubject, {"ex", "03"}).back(), "1");  // simulated
  EXPECT_EQ(s.simulatedRows, 1);
}

TEST(Summary, ConditionsAcrossSubjectsWeighEachSubjectOnce) {
  Summary s = MustSummarise(kFixture, {"abs:200:2000"});
  const TextTable& t = s.byCondition;
  ASSERT_EQ(t.header, (std::vector<std::string>{"experiment", "condition", "subjects", "subjects_with_rt", "mean_rt",
                                                 "se_rt", "mean_accuracy", "se_accuracy", "trials", "errors",
                                                 "trimmed", "kept"}));
  // Condition 1: only subject 01 has a mean left.
  EXPECT_EQ(Row(t, {"ex", "1"}),
            (std::vector<std::string>{"ex", "1", "2", "1", "550.000", "NA", "0.9000", "0.1000", "7", "1", "2", "4"}));
  // Condition 2: means 450 and 600 (subject 03 has none): 525, SE 106.066 / sqrt 2 = 75;
  // accuracies 0.5, 1, 1.
  EXPECT_EQ(Row(t, {"ex", "2"}),
            (std::vector<std::string>{"ex", "2", "3", "2", "525.000", "75.000", "0.8333", "0.1667", "5", "1", "1", "3"}));
  EXPECT_EQ(Row(t, {"ex", "3"})[4], "NA");
}

TEST(Summary, EveryDroppedTrialIsLoggedWithItsRule) {
  Summary s = MustSummarise(kFixture, {"abs:200:2000"});
  CsvTable trimmed = Trimmed(kFixture, s);
  ASSERT_EQ(trimmed.rows.size(), 3u);
  EXPECT_EQ(trimmed.header.back(), "trim_rule");
  for (const auto& row : trimmed.rows) EXPECT_EQ(row.back(), "abs:200:2000");
  EXPECT_EQ(trimmed.rows[0][6], "100.0");
  EXPECT_EQ(s.trimCounts.header,
            (std::vector<std::string>{"experiment", "subject", "condition", "correct", "abs:200:2000", "kept"}));
  EXPECT_EQ(Row(s.trimCounts, {"ex", "02", "1"}), (std::vector<std::string>{"ex", "02", "1", "2", "2", "0"}));
  // Errors are never trimmed: subject 01's 300 ms error stays an error.
  EXPECT_EQ(Row(s.bySubjectCondition, {"ex", "01", "1"})[4], "1");

  Summary none = MustSummarise(kFixture, {"none"});
  EXPECT_TRUE(none.dropped.empty());
  EXPECT_EQ(Row(none.bySubjectCondition, {"ex", "02", "1"})[8], "1550.000");
}

TEST(Summary, SdCutPerSubjectAndConditionAfterTheAbsoluteCut) {
  // Nine times of 500 and one of 1000: mean 550, SD sqrt(250000 / 9 * 0.9)
  // = 158.1; 2.5 SD reach 945 and drop the 1000, 3 SD reach 1024 and keep it.
  // A 5000 ms time goes by the absolute cut first, so it never enters the SD.
  std::string csv = "subject,condition,rt_ms,correct\n";
  for (int k = 0; k < 9; ++k) csv += "s,1,500,1\n";
  csv += "s,1,1000,1\ns,1,5000,1\ns,1,1200,0\n";
  Summary tight = MustSummarise(csv, {"sd:2.5", "abs:200:2000"});
  CsvTable trimmed = Trimmed(csv, tight);
  ASSERT_EQ(trimmed.rows.size(), 2u);
  // In the table's order, each with the rule that dropped it.
  EXPECT_EQ(trimmed.rows[0][2], "1000");
  EXPECT_EQ(trimmed.rows[0].back(), "sd:2.5");
  EXPECT_EQ(trimmed.rows[1][2], "5000");
  EXPECT_EQ(trimmed.rows[1].back(), "abs:200:2000");
  EXPECT_EQ(Row(tight.bySubjectCondition, {"", "s", "1"})[8], "500.000");
  Summary loose = MustSummarise(csv, {"abs:200:2000,sd:3"});
  EXPECT_EQ(loose.dropped.size(), 1u);
  EXPECT_EQ(Row(loose.bySubjectCondition, {"", "s", "1"})[8], "550.000");
}

TEST(Summary, ASubjectAtChanceIsFlagged) {
  // 8 of 10 correct happens by guessing with p = 56/1024 = 0.0547; 9 of 10 with 11/1024.
  std::string csv = "subject,condition,rt_ms,correct\n";
  for (int k = 0; k < 10; ++k) csv += std::string("a,1,500,") + (k < 8 ? "1" : "0") + "\n";
  for (int k = 0; k < 10; ++k) csv += std::string("b,1,500,") + (k < 9 ? "1" : "0") + "\n";
  Summary s = MustSummarise(csv, {});
  ASSERT_EQ(s.flags.size(), 2u);
  EXPECT_TRUE(s.flags[0].atChance);
  EXPECT_NEAR(s.flags[0].pChance, 56.0 / 1024, 1e-12);
  EXPECT_FALSE(s.flags[1].atChance);
  EXPECT_NEAR(s.flags[1].pChance, 11.0 / 1024, 1e-12);
  EXPECT_EQ(Row(s.bySubject, {"", "a"})[11], "1");
}

TEST(Summary, TrimRulesAreNamedExactly) {
  struct Case {
    std::vector<std::string> values;
    bool ok;
    size_t rules;
  };
  for (const Case& c : std::vector<Case>{{{}, true, 0},
                                         {{"none"}, true, 0},
                                         {{"abs:200:2000"}, true, 1},
                                         {{"abs:200:2000", "sd:2.5"}, true, 2},
                                         {{"sd:2.5,abs:150.5:3000"}, true, 2},
                                         {{"abs:2000:200"}, false, 0},
                                         {{"abs:200"}, false, 0},
                                         {{"sd:0"}, false, 0},
                                         {{"sd:two"}, false, 0},
                                         {{"sd:2", "sd:3"}, false, 0},
                                         {{"none", "sd:2"}, false, 0},
                                         {{"iqr:1.5"}, false, 0}}) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    std::string error;
    std::optional<std::vector<TrimRule>> rules = ParseTrimRules(c.values, error);
    EXPECT_EQ(rules.has_value(), c.ok) << error;
    if (rules) {
      EXPECT_EQ(rules->size(), c.rules);
      if (c.rules == 2) {
        EXPECT_EQ((*rules)[0].kind, TrimRule::kAbsolute);  // the absolute cut first
      }
    }
  }
}

TEST(Summary, CellsThatAreNoNumbersAreErrorsWithTheirLine) {
  struct Case {
    const char* csv;
    const char* place;  // LINE:COL of the finding
  } const cases[] = {{"subject,condition,rt_ms,correct\na,1,500,1\na,1,fast,1\n", "3:3: error: "},
                     {"subject,condition,rt_ms,correct\na,1,500,1\na,1,500,yes\n", "3:4: error: "},
                     {"subject,rt_ms,correct\na,500,1\n", "1:1: error: "}};
  for (const Case& c : cases) {
    CsvError csvError;
    std::optional<CsvTable> table = ParseCsv(c.csv, csvError);
    ASSERT_TRUE(table.has_value());
    std::string error;
    EXPECT_FALSE(Summarise(*table, {}, error).has_value());
    EXPECT_EQ(error.substr(0, std::string(c.place).size()), c.place) << error;
  }
}

TEST(SummaryStats, EdgeCases) {
  EXPECT_FALSE(MeanOf({}).has_value());
  EXPECT_EQ(*MedianOf({3, 1, 2, 10}), 2.5);
  EXPECT_EQ(*MedianOf({3, 1, 2}), 2);
  EXPECT_FALSE(SdOf({5}).has_value());
  EXPECT_FALSE(SeOf({5}).has_value());
  EXPECT_DOUBLE_EQ(*SdOf({2, 4}), std::sqrt(2.0));
  EXPECT_EQ(BinomialUpperTailHalf(0, 0), 1);
  EXPECT_NEAR(BinomialUpperTailHalf(10, 10), 1.0 / 1024, 1e-15);
  EXPECT_NEAR(BinomialUpperTailHalf(600, 1000), 1.364e-10, 1e-12);
  EXPECT_EQ(NumberText(std::nullopt, 3), "NA");
  EXPECT_EQ(NumberText(-0.0001, 3), "0.000");
}

}  // namespace

namespace {

// In a primed set the item is the target: by_item keys its rows by the word
// the subject answered, with the prime (the stimulus line) beside it.
TEST(Summary, ItemsOfPairsAreTheirTargets) {
  const char* const pairs =
      "experiment,subject,condition,side,tag,stimulus,second,rt_ms,correct\r\n"
      "mp,01,1,right,1,nurse,doctor,500.0,1\r\n"
      "mp,01,2,right,2,table,doctor,560.0,1\r\n"
      "mp,02,1,right,1,nurse,doctor,520.0,1\r\n"
      "mp,02,1,right,3,nurse,doctor,700.0,1\r\n";
  Summary s = MustSummarise(pairs, {"none"});
  ASSERT_EQ(s.byItem.header.size() > 4, true);
  EXPECT_EQ(std::vector<std::string>(s.byItem.header.begin(), s.byItem.header.begin() + 5),
            (std::vector<std::string>{"experiment", "condition", "target", "stimulus", "tag"}));
  ASSERT_EQ(s.byItem.rows.size(), 3u);
  for (const std::vector<std::string>& row : s.byItem.rows) {
    EXPECT_EQ(row[2], "doctor");
    EXPECT_EQ(row[3], row[1] == "1" ? "nurse" : "table");
  }
}

}  // namespace

namespace {

// --by a lab's column: per subject and value, and across subjects the mean
// of the subject means; the other tables as without it.
TEST(Summary, GroupsByALabsColumnToo) {
  const char* const csv =
      "experiment,subject,condition,side,tag,stimulus,rt_ms,correct,lexicality\r\n"
      "ex,01,1,right,1,house,400.0,1,word\r\n"
      "ex,01,1,right,2,garden,600.0,1,word\r\n"
      "ex,01,2,left,3,blorp,700.0,1,nonword\r\n"
      "ex,02,1,right,1,house,500.0,1,word\r\n"
      "ex,02,2,left,3,blorp,900.0,0,nonword\r\n";
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(csv, csvError);
  ASSERT_TRUE(table);
  std::string error;
  std::optional<std::vector<TrimRule>> rules = ParseTrimRules({"none"}, error);
  SummaryBuilder builder(table->header, *rules, "lexicality");
  ASSERT_EQ(builder.Error(), "");
  for (size_t r = 0; r < table->rows.size(); ++r) {
    ASSERT_TRUE(builder.Add(std::vector<std::string_view>(table->rows[r].begin(), table->rows[r].end()), 2, r));
  }
  Summary s = builder.Finish();
  EXPECT_EQ(s.byColumn.name, "by_lexicality.csv");
  ASSERT_EQ(s.byColumn.rows.size(), 2u);
  // Ordered by value: nonword, word. Words: subject means 500 and 500.
  EXPECT_EQ(s.byColumn.rows[1][1], "word");
  EXPECT_EQ(s.byColumn.rows[1][2], "2");
  EXPECT_EQ(s.byColumn.rows[1][4], Summarise(*table, *rules, error)->byCondition.rows[0][4]);
  EXPECT_EQ(s.byColumn.rows[0][3], "1");  // only subject 01 has a correct nonword
  EXPECT_EQ(s.bySubjectColumn.header[2], "lexicality");
  EXPECT_EQ(s.byCondition.rows, Summarise(*table, *rules, error)->byCondition.rows);

  SummaryBuilder missing(table->header, *rules, "frequency");
  EXPECT_NE(missing.Error().find("--by frequency"), std::string::npos);
}

// The cuts at their edges: a time exactly at a bound of the absolute cut is
// kept, one a tenth beyond it dropped; the SD cut drops on the fast side as
// on the slow; a range without width is refused; conditions come in numeric
// order (10 after 9, not after 1).
TEST(Summary, TrimmingAtItsEdgesAndConditionsInNumericOrder) {
  std::string csv = "subject,condition,rt_ms,correct\n";
  for (const char* rt : {"199.9", "200.0", "2000.0", "2000.1"}) csv += std::string("a,1,") + rt + ",1\n";
  Summary s = MustSummarise(csv, {"abs:200:2000"});
  CsvTable trimmed = Trimmed(csv, s);
  ASSERT_EQ(trimmed.rows.size(), 2u);
  EXPECT_EQ(trimmed.rows[0][2], "199.9");
  EXPECT_EQ(trimmed.rows[1][2], "2000.1");
  EXPECT_EQ(Row(s.bySubjectCondition, {"", "a", "1"})[8], "1100.000");

  // Nine times of 500 and one of 100: mean 460, SD 126.5; 2.5 SD reach down
  // to 143.8, so the fast one goes.
  csv = "subject,condition,rt_ms,correct\n";
  for (int k = 0; k < 9; ++k) csv += "b,1,500,1\n";
  csv += "b,1,100,1\n";
  s = MustSummarise(csv, {"sd:2.5"});
  trimmed = Trimmed(csv, s);
  ASSERT_EQ(trimmed.rows.size(), 1u);
  EXPECT_EQ(trimmed.rows[0][2], "100");

  std::string error;
  EXPECT_FALSE(ParseTrimRules({"abs:200:200"}, error).has_value());

  csv = "subject,condition,rt_ms,correct\n";
  for (const char* condition : {"10", "2", "9", "1"}) csv += std::string("c,") + condition + ",500,1\n";
  s = MustSummarise(csv, {});
  std::vector<std::string> order;
  for (const auto& row : s.bySubjectCondition.rows) order.push_back(row[2]);
  EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "9", "10"}));
}

}  // namespace
