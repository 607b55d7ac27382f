// Simulated studies: the planned design drawn reproducibly with the effect
// planted where the plan puts it, the sizes a table shows recovered from it,
// and `power` giving the same curve from the same seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kit/tables/summarystats.h"
#include "kit/base/csv.h"
#include "kit/analysis/run.h"
#include "kit/analysis/simulation.h"
#include "kit/study/study.h"
#include "tests/kit/kitrun.h"
#include "tests/unit/scratchfolder.h"

namespace {

// Each test gets its own study folder, written and loaded by SetUp: 20 targets, each with a
// related and an unrelated row, split over two lists. SetUp's assertions are fatal, so a test body
// runs only when items holds a table and may dereference it unchecked.
struct PowerStudy : testing::Test {
  std::string dir = MakeScratchFolder("power");
  Study study;
  std::optional<CsvTable> items;

  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    std::string csv = "stimulus,second,answer,condition,tag,list,target\n";
    // The parity of k swaps the lists: t1 is related in list 1 and unrelated in list 2, t2 the
    // reverse. Each list so holds every target once, ten per condition. Tags 1-20 and 101-120 keep
    // the two rows of a target apart.
    for (int k = 1; k <= 20; ++k) {
      std::string t = "t" + std::to_string(k);
      csv += "a" + t + "," + t + ",1,1," + std::to_string(k) + "," + (k % 2 ? "1" : "2") + "," + t + "\n";
      csv += "b" + t + "," + t + ",1,2," + std::to_string(100 + k) + "," + (k % 2 ? "2" : "1") + "," + t + "\n";
    }
    WriteWholeFile(dir + "/items.csv", csv);
    WriteWholeFile(dir + "/study.toml",
                   "[study]\nname = \"pw\"\nitems = \"items.csv\"\n[lists]\nlists = 2\nseed = 3\n"
                   "[subjects]\nids = [\"01-99\"]\n[analysis]\nitem = \"target\"\ntrim = [\"abs:100:3000\"]\n"
                   "random = \"intercepts\"\nsubjects = 12\n"
                   "[analysis.conditions]\n1 = \"related\"\n2 = \"unrelated\"\n"
                   "[[analysis.effects]]\nname = \"priming\"\ncompare = \"unrelated\"\nagainst = \"related\"\n"
                   "[analysis.sizes]\nmu = 550\nsigma = 40\ntau = 120\nsubject_sd = 60\nitem_sd = 25\n"
                   "subject_slope_sd = 0\nitem_slope_sd = 0\naccuracy = 0.9\n");
    std::vector<StudyFinding> findings;
    ASSERT_TRUE(LoadStudy(dir, study, findings)) << findings[0].message;
    std::string error;
    items = ReadItemsForSimulation(study, error);
    ASSERT_TRUE(items) << error;
  }
  // Runs even when SetUp failed; the quotes then leave rm an empty name, which removes nothing.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
};

TEST_F(PowerStudy, SimulationFollowsTheDesignAndItsSeed) {
  SimulationSizes sizes;
  sizes.sizes = study.plan.sizes;
  sizes.effectMs = 40;
  CsvTable a = SimulateStudy(study, *items, sizes, 4, 9);
  EXPECT_EQ(a.rows, SimulateStudy(study, *items, sizes, 4, 9).rows);
  EXPECT_NE(a.rows, SimulateStudy(study, *items, sizes, 4, 10).rows);
  ASSERT_EQ(a.rows.size(), 4u * 20u);  // each subject sees every target once, in its list's condition
  // These positions, taken from the small table, also index the big one below, so both must have
  // the same column order.
  size_t subject = *a.Column("subject"), list = *a.Column("list"), condition = *a.Column("condition"),
         target = *a.Column("target");
  std::map<std::string, std::map<std::string, std::string>> conditionOf;  // subject -> target -> condition
  for (const auto& row : a.rows) {
    // Subjects alternate between the lists: 1 gives 1, 2 gives 2, 3 gives 1 again. That is why 01
    // and 03 agree on t1 below while 02 differs.
    EXPECT_EQ(row[list], std::to_string((std::stoi(row[subject]) - 1) % 2 + 1));
    conditionOf[row[subject]][row[target]] = row[condition];
  }
  EXPECT_NE(conditionOf["01"]["t1"], conditionOf["02"]["t1"]);
  EXPECT_EQ(conditionOf["01"]["t1"], conditionOf["03"]["t1"]);

  // Over many subjects the planted effect shows in the means.
  CsvTable big = SimulateStudy(study, *items, sizes, 400, 9);
  // 400 subjects with ten targets per condition give about 4000 times on each side. The seed is
  // fixed, so the tolerances below don't pass or fail by chance from run to run.
  std::vector<double> related, unrelated;
  for (const auto& row : big.rows) {
    (row[condition] == "2" ? unrelated : related).push_back(std::stod(row[*big.Column("rt_ms")]));
  }
  EXPECT_NEAR(*MeanOf(unrelated) - *MeanOf(related), 40, 6);
  // An ex-Gaussian's mean is mu + tau, here 670 ms. Holding the related mean to it shows that the
  // 40 ms were added to the unrelated condition.
  EXPECT_NEAR(*MeanOf(related), 550 + 120, 20);  // 20 items of SD 25: their mean varies
}

TEST_F(PowerStudy, SizesComeBackFromATableOfTheirOwn) {
  SimulationSizes sizes;
  sizes.sizes = study.plan.sizes;
  // The plan has this at 0; a value above it shows that the spread of the subjects' effects is
  // recovered too. Only the copy changes, not the study's plan.
  sizes.sizes.subjectSlopeSdMs = 30;
  CsvTable table = SimulateStudy(study, *items, sizes, 300, 4);
  std::string error;
  std::optional<PlannedSizes> z = SizesFromTable(study, table, error);
  ASSERT_TRUE(z) << error;
  EXPECT_NEAR(z->tauMs, 120, 15);
  EXPECT_NEAR(z->sigmaMs, 40, 15);
  EXPECT_NEAR(z->muMs, 550, 20);
  EXPECT_NEAR(z->subjectSdMs, 60, 10);
  EXPECT_NEAR(z->itemSdMs, 25, 10);
  EXPECT_NEAR(z->subjectSlopeSdMs, 30, 10);
  EXPECT_NEAR(z->accuracy, 0.9, 0.01);
}

TEST_F(PowerStudy, SameSeedSameCurve) {
  if (FindRscript().empty()) GTEST_SKIP() << "no Rscript (scripts/install-deps installs it)";
  // No seed is passed, so the command must arrive at the same one by itself, and two jobs must not
  // let the order of finishing change the curve.
  std::vector<std::string> args = {"power", ".", "--effect", "150", "--subjects", "6,8", "--simulations", "2",
                                   "--jobs", "2"};
  KitRun first = RunKit(args, dir);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  // Read before the second run, which writes to the same path.
  std::string curve = ReadWholeFile(dir + "/analysis/power.csv");
  KitRun second = RunKit(args, dir);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(ReadWholeFile(dir + "/analysis/power.csv"), curve);
  CsvError error;
  std::optional<CsvTable> table = ParseCsv(curve, error);
  ASSERT_TRUE(table && table->rows.size() == 2u) << curve;
  for (const auto& row : table->rows) {
    // Both simulations of each size must have been fitted, so a power of 1.0000 means 2 of 2.
    EXPECT_EQ(row[*table->Column("fitted")], "2") << curve;
    EXPECT_EQ(row[*table->Column("power")], "1.0000") << curve;  // 150 ms is never missed
  }
  EXPECT_NE(ReadWholeFile(dir + "/analysis/power.svg").find("<circle"), std::string::npos);
  EXPECT_NE(first.out.find("4 simulated studies, 2 at a time"), std::string::npos) << first.out;
}

}  // namespace
