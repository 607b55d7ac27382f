// Factorial plans: their keys checked at load, times a log model cannot take
// refused by the plan or trimmed by min_rt, what leaves a model without data
// named; the kit's F tests, df and simple effects equal to a direct lmerTest
// and emmeans script of the same model on simulated 2 x 2 and 2 x 3 studies
// with planted effects; the report independent of the table's row order; a
// singular accuracy fit marked unstable with the simpler fit beside.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kit/analysis/data.h"
#include "kit/analysis/run.h"
#include "kit/analysis/simulation.h"
#include "kit/base/csv.h"
#include "kit/study/study.h"
#include "tests/kit/kitrun.h"
#include "tests/unit/scratchfolder.h"

namespace {

// 40 targets (an item each, the same in both lists), prime related or
// unrelated by list, frequency of the target as an items column (levels
// low, high, or low, mid, high), and 20 nonwords outside every factor.
std::string Items(int frequencies) {
  const char* names[] = {"low", "mid", "high"};
  const char* used[3] = {names[0], frequencies == 3 ? names[1] : names[2], names[2]};
  std::string items = "stimulus,second,answer,condition,tag,list,target,freq\n";
  for (int k = 1; k <= 40; ++k) {
    int band = (k - 1) * frequencies / 40;
    std::string freq = used[band];
    int related = 1 + 2 * band, unrelated = 2 + 2 * band;
    std::string target = "t" + std::to_string(k), first = k % 2 ? "1" : "2", second = k % 2 ? "2" : "1";
    items += "p" + std::to_string(k) + "a," + target + ",1," + std::to_string(related) + "," + std::to_string(2 * k) +
             "," + first + "," + target + "," + freq + "\n";
    items += "p" + std::to_string(k) + "b," + target + ",1," + std::to_string(unrelated) + "," +
             std::to_string(2 * k + 1) + "," + second + "," + target + "," + freq + "\n";
  }
  for (int k = 1; k <= 20; ++k) items += "x" + std::to_string(k) + ",n" + std::to_string(k) + ",0,9," +
                                         std::to_string(200 + k) + ",,n" + std::to_string(k) + ",\n";
  return items;
}

std::string FactorialToml(int frequencies, const std::string& analysis, const std::string& effects) {
  std::string related = frequencies == 3 ? "[1, 3, 5]" : "[1, 3]", unrelated = frequencies == 3 ? "[2, 4, 6]" : "[2, 4]";
  return "[study]\nname = \"fact\"\nitems = \"items.csv\"\n[run]\noptions = [\"-prime\", \"50\"]\n"
         "[lists]\nlists = 2\nseed = 3\n[subjects]\nids = [\"01-40\"]\n"
         "[analysis]\nitem = \"target\"\n" + analysis + "\n[analysis.factors]\nprime = {related = " + related +
         ", unrelated = " + unrelated + "}\nfrequency = \"item column freq\"\n" + effects;
}

std::string Effect(const std::string& name, const std::string& term) {
  return "[[analysis.effects]]\nname = \"" + name + "\"\nterm = \"" + term + "\"\n";
}

struct Folder {
  std::string dir = MakeScratchFolder("factorial");
  ~Folder() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

bool HaveR() { return !FindRscript().empty(); }

TEST(FactorialPlan, EveryMistakeIsFoundWhereItIsWritten) {
  struct Case {
    const char* what;
    std::string analysis, effects;
    const char* message;  // "" : the plan loads
  } const cases[] = {
      {"a good plan", "trim = [\"abs:200:2000\"]", Effect("p", "prime") + Effect("pf", "prime:frequency") +
                                                       Effect("pl", "prime at frequency = low"), ""},
      {"min_rt instead of a lower trim", "min_rt = 1", Effect("p", "prime"), ""},
      {"no lower trim for a log model", "trim = [\"sd:2.5\"]", Effect("p", "prime"),
       "cannot take reaction times at or below 0 ms"},
      {"a lower trim at 0", "trim = [\"abs:0:2000\"]", Effect("p", "prime"), "at or below 0 ms"},
      {"no trim at all", "", Effect("p", "prime"), "at or below 0 ms"},
      {"an unknown factor", "min_rt = 1", Effect("p", "prime:length"), "'length' is no factor"},
      {"an unknown level", "min_rt = 1", Effect("p", "prime at frequency = mid"), "has no level 'mid'"},
      {"a factor twice", "min_rt = 1", Effect("p", "prime:prime"), "names the factor 'prime' twice"},
      {"a correction no one knows", "min_rt = 1\ncorrection = \"tukey\"", Effect("p", "prime"),
       "'correction' is none, holm or bonferroni"},
      {"only in a factorial plan", "min_rt = 1",
       "[[analysis.effects]]\nname = \"c\"\ncompare = \"2\"\nagainst = \"1\"\nonly = \"answer=1\"\n",
       "'only' has no place"},
      {"a pairwise contrast outside the factors", "min_rt = 1",
       "[[analysis.effects]]\nname = \"c\"\ncompare = \"9\"\nagainst = \"1\"\n", "which no level of the factor 'prime'"},
  };
  for (const Case& c : cases) {
    Folder f;
    WriteWholeFile(f.dir + "/items.csv", Items(2));
    WriteWholeFile(f.dir + "/study.toml", FactorialToml(2, c.analysis, c.effects));
    Study study;
    std::vector<StudyFinding> findings;
    bool loaded = LoadStudy(f.dir, study, findings);
    std::string all;
    for (const StudyFinding& finding : findings) all += std::to_string(finding.line) + ": " + finding.message + "\n";
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(loaded) << c.what << "\n" << all;
    } else {
      EXPECT_FALSE(loaded) << c.what;
      EXPECT_NE(all.find(c.message), std::string::npos) << c.what << "\n" << all;
    }
  }
  // A factor by condition codes with a code in two levels, and a factor name R cannot use.
  Folder f;
  WriteWholeFile(f.dir + "/items.csv", Items(2));
  std::string toml = FactorialToml(2, "min_rt = 1", Effect("p", "prime"));
  toml.replace(toml.find("unrelated = [2, 4]"), 18, "unrelated = [2, 3]");
  toml.replace(toml.find("frequency = "), 9, "rt");
  WriteWholeFile(f.dir + "/study.toml", toml);
  Study study;
  std::vector<StudyFinding> findings;
  EXPECT_FALSE(LoadStudy(f.dir, study, findings));
  std::string all;
  for (const StudyFinding& finding : findings) all += finding.message + "\n";
  EXPECT_NE(all.find("condition 3 is in two levels of 'prime'"), std::string::npos) << all;
  EXPECT_NE(all.find("the factor 'rt' needs a name"), std::string::npos) << all;
}

// A table with a key before the onset (-5.3 ms) and one at 0 ms: min_rt trims
// both before the other rules, trials.csv writes -5.3 as the table does, and a
// plan whose exclusions leave a cell empty says so before R runs.
TEST(FactorialPlan, TimesAtOrBelowZeroAreTrimmedAndAnEmptyCellIsNamed) {
  Folder f;
  WriteWholeFile(f.dir + "/items.csv", Items(2));
  WriteWholeFile(f.dir + "/study.toml",
                 FactorialToml(2, "min_rt = 1\ntrim = [\"sd:2.5\"]\nexclude_at_chance = false", Effect("p", "prime")));
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(f.dir, study, findings)) << findings[0].message;
  CsvTable table;
  table.header = {"subject", "condition", "rt_ms", "correct", "target", "freq"};
  const char* rows[][6] = {{"01", "1", "-5.3", "1", "t1", "low"},   {"01", "2", "0", "1", "t2", "low"},
                           {"01", "3", "512.25", "1", "t21", "high"}, {"01", "4", "530", "1", "t22", "high"},
                           {"01", "1", "498", "1", "t3", "low"},    {"01", "2", "520", "0", "t4", "low"}};
  for (const auto& row : rows) {
    table.rows.push_back(std::vector<std::string>(row, row + 6));
    table.rowLines.push_back(static_cast<int>(table.rows.size()) + 1);
  }
  std::string error;
  std::optional<AnalysisData> data = PrepareAnalysisData(study, table, {}, error);
  ASSERT_TRUE(data) << error;
  EXPECT_EQ(data->trials[0].trimmed, "min_rt:1");
  EXPECT_EQ(data->trials[1].trimmed, "min_rt:1");
  EXPECT_EQ(data->trials[0].levels, (std::vector<std::string>{"related", "low"}));
  std::string csv = AnalysisTrialsCsv(*data);
  EXPECT_NE(csv.find(",-5.3,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",512.25,"), std::string::npos) << csv;
  // The cell unrelated, low lost its one correct time to min_rt and the other trial is an error.
  EXPECT_EQ(MissingModelData(study, *data),
            "the cell prime = unrelated, frequency = low of the factorial model has no reaction time left (of its 2 "
            "trials, 1 errors, 1 trimmed by min_rt:1): the model needs every cell");
}

// The simulated study of subjects subjects with the planted terms, written
// as the study table, analysed by `wordrt-kit analyse`.
CsvTable AnalyseSimulated(const std::string& dir, const std::vector<PlantedTerm>& planted, int subjects, uint64_t seed,
                          Study& study) {
  std::vector<StudyFinding> findings;
  EXPECT_TRUE(LoadStudy(dir, study, findings)) << (findings.empty() ? "" : findings[0].message);
  std::string error;
  std::optional<CsvTable> items = ReadItemsForSimulation(study, error);
  SimulationSizes sizes;
  sizes.planted = planted;
  CsvTable table = SimulateStudy(study, *items, sizes, subjects, seed);
  std::string csv = CsvRow(table.header);
  for (const std::vector<std::string>& row : table.rows) csv += CsvRow(row);
  std::system(("mkdir -p '" + dir + "/analysis'").c_str());
  WriteWholeFile(dir + "/analysis/fact-trials.csv", csv);
  KitRun run = RunKit({"analyse", "."}, dir);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  CsvError csvError;
  std::optional<CsvTable> results = ParseCsv(ReadWholeFile(dir + "/analysis/model_results.csv"), csvError);
  return results.value_or(CsvTable{});
}

double Number(const CsvTable& table, size_t row, const char* column) {
  return std::strtod(table.rows[row][*table.Column(column)].c_str(), nullptr);
}

// The same model written out by hand in lmerTest and emmeans, from the
// kit's trials.csv: its numbers in the kit's row order.
const char kDirectScript[] = R"R(
suppressPackageStartupMessages({ library(lmerTest); library(emmeans) })
d <- read.csv("trials.csv", colClasses = "character")
d$rt <- as.numeric(d$rt)
d <- d[d$excluded == "" & d$kept_rt == "1" & d$prime != "" & d$frequency != "", ]
d <- d[order(d$subject, d$item, seq_len(nrow(d)), method = "radix"), ]
d$prime <- factor(d$prime, levels = c("related", "unrelated"))
d$frequency <- factor(d$frequency, levels = LEVELS)
options(contrasts = c("contr.sum", "contr.poly"))
fit <- lmer(log(rt) ~ prime * frequency + (1 + prime * frequency | subject) + (1 + prime | item), data = d)
a <- anova(fit, type = 3)
out <- c(a["prime", "F value"], a["prime", "DenDF"], a["frequency", "F value"], a["frequency", "DenDF"],
         a["prime:frequency", "F value"], a["prime:frequency", "DenDF"], a["prime:frequency", "Pr(>F)"])
s <- summary(pairs(emmeans(fit, ~ prime | frequency, lmer.df = "satterthwaite"), reverse = TRUE))
s <- s[s$frequency == "low", ]
out <- c(out, s$estimate, s$SE, s$df)
if (nlevels(d$frequency) == 3) {
  j <- joint_tests(fit, by = "prime", lmer.df = "satterthwaite")
  j <- j[j$`model term` == "frequency" & j$prime == "related", ]
  # Its df as lmerTest's table has them for a term of several df (emmeans'
  # joint_tests approximates them otherwise).
  emm <- emmeans(fit, ~ prime * frequency)
  cells <- summary(emm)
  at <- function(level) as.numeric(cells$prime == "related" & cells$frequency == level)
  l <- rbind(at("mid") - at("low"), at("high") - at("mid")) %*% emm@linfct
  out <- c(out, j$F.ratio, contestMD(fit, l)[["DenDF"]])
} else {
  s <- summary(pairs(emmeans(fit, ~ frequency | prime, lmer.df = "satterthwaite"), reverse = TRUE))
  s <- s[s$prime == "related", ]
  out <- c(out, s$t.ratio^2, s$df)
}
writeLines(sprintf("%.17g", out), "direct.txt")
)R";

TEST(FactorialAnalysis, EqualsADirectLmerTestAndEmmeansScriptIn2x2And2x3) {
  if (!HaveR()) GTEST_SKIP() << "no Rscript (scripts/install-deps installs it)";
  for (int frequencies : {2, 3}) {
    Folder f;
    WriteWholeFile(f.dir + "/items.csv", Items(frequencies));
    WriteWholeFile(f.dir + "/study.toml",
                   FactorialToml(frequencies, "trim = [\"abs:200:2500\"]\naccuracy = false\nsubjects = 24",
                                 Effect("priming", "prime") + Effect("frequency", "frequency") +
                                     Effect("interaction", "prime:frequency") +
                                     Effect("priming at low", "prime at frequency = low") +
                                     Effect("frequency at related", "frequency at prime = related")));
    Study study;
    PlannedEffect priming, interaction;
    priming.term = "prime";
    priming.termFactors = {"prime"};
    interaction.term = "prime:frequency";
    interaction.termFactors = {"prime", "frequency"};
    CsvTable kit = AnalyseSimulated(f.dir, {{priming, 60}, {interaction, 30}}, 24, 17 + frequencies, study);
    ASSERT_EQ(kit.rows.size(), 5u) << frequencies;
    ASSERT_EQ(kit.rows[0][*kit.Column("structure")], "maximal") << kit.rows[0][*kit.Column("steps")];

    std::string script = kDirectScript;
    script.replace(script.find("LEVELS"), 6, frequencies == 3 ? "c(\"low\", \"mid\", \"high\")" : "c(\"low\", \"high\")");
    WriteWholeFile(f.dir + "/analysis/direct.R", script);
    ASSERT_EQ(std::system(("cd '" + f.dir + "/analysis' && Rscript direct.R").c_str()), 0);
    std::vector<double> direct;
    std::string text = ReadWholeFile(f.dir + "/analysis/direct.txt");
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      direct.push_back(std::strtod(text.substr(at, end - at).c_str(), nullptr));
      at = end + 1;
    }
    ASSERT_EQ(direct.size(), 12u);
    struct Compared {
      size_t row;
      const char* column;
      double value;
    } const compared[] = {
        {0, "statistic", direct[0]}, {0, "df", direct[1]},          {1, "statistic", direct[2]},
        {1, "df", direct[3]},        {2, "statistic", direct[4]},   {2, "df", direct[5]},
        {2, "p", direct[6]},         {3, "coefficient", direct[7]}, {3, "se", direct[8]},
        {3, "df", direct[9]},        {4, "statistic", direct[10]},  {4, "df", direct[11]},
    };
    for (const Compared& c : compared) {
      double kitValue = Number(kit, c.row, c.column);
      // emmeans' joint_tests gives F to 3 decimals: the kit's own F of the
      // simple effect of three levels is held to that.
      double tolerance = c.row == 4 && frequencies == 3 && std::string(c.column) == "statistic"
                             ? 0.0005
                             : 1e-6 * std::fabs(c.value);
      // Of two levels, the simple effect is a t test: its square is the F.
      if (frequencies == 2 && c.row == 4 && std::string(c.column) == "statistic") kitValue *= kitValue;
      EXPECT_NEAR(kitValue, c.value, tolerance)
          << frequencies << " levels: " << kit.rows[c.row][0] << " " << c.column;
    }
    // The planted priming effect (60 ms) found, in ms with its interval.
    EXPECT_EQ(kit.rows[0][*kit.Column("statistic_name")], "F");
    EXPECT_LT(Number(kit, 0, "p"), 0.05);
    EXPECT_GT(Number(kit, 3, "ci_high"), Number(kit, 3, "ci_low"));
    EXPECT_EQ(kit.rows[4][*kit.Column("num_df")], frequencies == 3 ? "2" : "1");
  }
}

// The two-condition plan of a priming study with accuracy near ceiling: the
// table in its own order, reversed and interleaved gives the same results
// byte for byte, and the singular accuracy fit is marked unstable with the
// simpler fit beside it.
TEST(FactorialAnalysis, RowOrderDoesNotMatterAndASingularAccuracyFitIsUnstable) {
  if (!HaveR()) GTEST_SKIP() << "no Rscript (scripts/install-deps installs it)";
  Folder f;
  WriteWholeFile(f.dir + "/items.csv", Items(2));
  WriteWholeFile(f.dir + "/study.toml",
                 "[study]\nname = \"fact\"\nitems = \"items.csv\"\n[run]\noptions = [\"-prime\", \"50\"]\n"
                 "[lists]\nlists = 2\nseed = 3\n[subjects]\nids = [\"01-40\"]\n"
                 "[analysis]\nitem = \"target\"\ntrim = [\"abs:200:2500\"]\nsubjects = 16\n"
                 "[analysis.sizes]\naccuracy = 0.985\n"
                 "[[analysis.effects]]\nname = \"priming\"\ncompare = \"2\"\nagainst = \"1\"\n");
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(f.dir, study, findings));
  std::string error;
  std::optional<CsvTable> items = ReadItemsForSimulation(study, error);
  SimulationSizes sizes;
  sizes.sizes = study.plan.sizes;
  sizes.effectMs = 30;
  CsvTable table = SimulateStudy(study, *items, sizes, 16, 5);
  std::vector<std::vector<std::string>> orders[3] = {table.rows, table.rows, {}};
  std::reverse(orders[1].begin(), orders[1].end());
  for (size_t k = 0; k < table.rows.size(); k += 2) orders[2].push_back(table.rows[k]);
  for (size_t k = 1; k < table.rows.size(); k += 2) orders[2].push_back(table.rows[k]);
  std::string results[3];
  std::system(("mkdir -p '" + f.dir + "/analysis'").c_str());
  for (int k = 0; k < 3; ++k) {
    std::string csv = CsvRow(table.header);
    for (const std::vector<std::string>& row : orders[k]) csv += CsvRow(row);
    WriteWholeFile(f.dir + "/analysis/fact-trials.csv", csv);
    KitRun run = RunKit({"analyse", "."}, f.dir);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    results[k] = ReadWholeFile(f.dir + "/analysis/model_results.csv");
    if (k == 0) {
      EXPECT_NE(run.out.find("UNSTABLE"), std::string::npos) << run.out;
    }
  }
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(results[2], results[0]);
  CsvError csvError;
  std::optional<CsvTable> rows = ParseCsv(results[0], csvError);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 2u);
  const std::vector<std::string>& accuracy = rows->rows[1];
  EXPECT_EQ(accuracy[*rows->Column("model")], "glmer-binomial");
  EXPECT_EQ(accuracy[*rows->Column("unit")], "percentage points");
  EXPECT_EQ(accuracy[*rows->Column("stable")], "FALSE");
  EXPECT_NE(accuracy[*rows->Column("unstable")].find("singular fit"), std::string::npos);
  EXPECT_FALSE(accuracy[*rows->Column("simpler_structure")].empty());
  EXPECT_NE(accuracy[*rows->Column("simpler_p")], "NA");
}

}  // namespace
