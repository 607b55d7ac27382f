// The study file's [analysis]: each mistake found with its line and column,
// the random structures in the planned order of simplification, and a plan
// changed after the first session named line by line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/base/sha256.h"
#include "kit/analysis/plan.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "tests/kit/kitrun.h"
#include "tests/unit/scratchfolder.h"

namespace {

// Checks how an analysis plan is loaded, hashed, compared with the plan of the first session and
// written out as a preregistration. The tests write a study file and its items into a scratch
// folder, then load them with LoadStudy or run the `plan` command there; only the test of random
// structures fills an AnalysisPlan in memory. Variants come from replacing a piece of one valid
// study text, so expected lines, columns and search strings depend on its exact wording. Where
// drift is tested, the plan is kept and its hash logged before any file is edited, since the
// comparison reads both.
const char* const kItems =
    "stimulus,second,answer,condition,tag,list,target\n"
    "doctor,nurse,1,1,1,1,nurse\n"
    "bread,nurse,1,2,2,2,nurse\n"
    "blorp,snave,0,3,3,,snave\n";

const char* const kPlannedStudy =
    "[study]\n"
    "name = \"prime\"\n"
    "items = \"items.csv\"\n"
    "[lists]\n"
    "lists = 2\n"
    "[subjects]\n"
    "ids = [\"01-24\"]\n"
    "[analysis]\n"
    "item = \"target\"\n"
    "trim = [\"abs:200:2000\", \"sd:2.5\"]\n"
    "min_subject_accuracy = 0.8\n"
    "model = \"glmer-gamma-identity\"\n"
    "simplify = [\"subject-slope\", \"correlations\"]\n"
    "subjects = 24\n"
    "[analysis.conditions]\n"
    "1 = \"related\"\n"
    "2 = \"unrelated\"\n"
    "[[analysis.effects]]\n"
    "name = \"priming\"\n"
    "compare = \"unrelated\"\n"
    "against = \"related\"\n"
    "only = \"answer=1\"\n";

// Owns one scratch folder for the length of a test. `dir` is set by its initializer before the
// constructor body runs, so both files have a folder to go into; the destructor removes it with
// everything written since.
struct PlanFolder {
  std::string dir = MakeScratchFolder("plan");
  explicit PlanFolder(const std::string& toml) {
    WriteWholeFile(dir + "/study.toml", toml);
    WriteWholeFile(dir + "/items.csv", kItems);
  }
  ~PlanFolder() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

// Works on its own copy and replaces only the first occurrence of `from`. A `from` that is missing
// fails the test but returns the text unchanged; EXPECT is used because ASSERT cannot return from
// a function with a result.
std::string With(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(AnalysisPlan, LoadsEveryValue) {
  PlanFolder folder(kPlannedStudy);
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings)) << findings[0].line << ": " << findings[0].message;
  const AnalysisPlan& p = study.plan;
  EXPECT_TRUE(p.given);
  EXPECT_EQ(p.item, "target");
  EXPECT_EQ(p.trim, (std::vector<std::string>{"abs:200:2000", "sd:2.5"}));
  EXPECT_DOUBLE_EQ(p.minSubjectAccuracy, 0.8);
  EXPECT_EQ(p.model, "glmer-gamma-identity");
  EXPECT_EQ(p.subjects, 24);
  ASSERT_EQ(p.effects.size(), 1u);
  EXPECT_EQ(p.effects[0].compare, "unrelated");
  EXPECT_EQ(p.effects[0].onlyColumn, "answer");
  EXPECT_EQ(p.effects[0].onlyValue, "1");
}

TEST(AnalysisPlan, EachMistakeNamesItsLineAndColumn) {
  // Lines and columns count from 1. A bad value is reported where it starts: in `item = "word"`
  // the quote is at column 8. A bad entry of an array is reported at the opening bracket, so
  // `simplify = [` gives 12, and an unknown key or condition at column 1. The edits add no line to
  // the file: `\\n` reaches it as an escape inside the string.
  struct Case {
    const char* what;
    std::string from, to;
    int line, column;
    const char* code;
  } const cases[] = {
      {"item column the items lack", "item = \"target\"", "item = \"word\"", 9, 8, "bad-plan"},
      {"trim rule summary lacks", "\"sd:2.5\"", "\"sd:-1\"", 10, 8, "bad-plan"},
      {"accuracy above 1", "= 0.8", "= 80", 11, 24, "bad-plan"},
      {"unknown model", "glmer-gamma-identity", "lmer-raw", 12, 9, "bad-plan"},
      {"unknown simplification", "\"correlations\"", "\"slopes\"", 13, 12, "bad-plan"},
      {"more subjects than allowed", "subjects = 24", "subjects = 30", 14, 12, "bad-plan"},
      {"condition the items lack", "2 = \"unrelated\"", "7 = \"unrelated\"", 17, 1, "bad-plan"},
      {"label twice", "2 = \"unrelated\"", "2 = \"related\"", 17, 5, "bad-plan"},
      {"label over two lines", "2 = \"unrelated\"", "2 = \"un\\nrelated\"", 17, 5, "bad-plan"},
      {"effect of an unknown condition", "compare = \"unrelated\"", "compare = \"unrel\"", 20, 11, "bad-plan"},
      {"a condition against itself", "against = \"related\"", "against = \"unrelated\"", 21, 11, "bad-plan"},
      {"only without a value", "\"answer=1\"", "\"answer\"", 22, 8, "bad-plan"},
      {"unknown key", "min_subject_accuracy", "min_subject_acc", 11, 1, "unknown-key"},
      {"wrong type", "subjects = 24", "subjects = \"24\"", 14, 12, "wrong-type"},
  };
  for (const Case& c : cases) {
    PlanFolder folder(With(kPlannedStudy, c.from, c.to));
    Study study;
    std::vector<StudyFinding> findings;
    EXPECT_FALSE(LoadStudy(folder.dir, study, findings)) << c.what;
    // Stops before `findings[0]` is read from an empty vector. Only the first finding is compared,
    // as one edit can break more than one rule: labelling condition 2 "related" also leaves the
    // effect's "unrelated" without a condition.
    ASSERT_FALSE(findings.empty()) << c.what;
    EXPECT_EQ(findings[0].code, c.code) << c.what << ": " << findings[0].message;
    EXPECT_EQ(findings[0].line, c.line) << c.what << ": " << findings[0].message;
    EXPECT_EQ(findings[0].column, c.column) << c.what << ": " << findings[0].message;
  }
}

TEST(AnalysisPlan, RandomStructuresFollowThePlannedOrder) {
  AnalysisPlan plan;
  plan.simplify = {"subject-slope", "correlations"};
  std::vector<std::string> terms;
  for (const RandomStructure& s : RandomStructures(plan)) terms.push_back(s.terms);
  // The steps add up: the full structure, then the subject slope gone, then `||` dropping the
  // correlation left for items. Intercepts alone come last without being listed in `simplify`, so
  // two steps give four structures.
  EXPECT_EQ(terms, (std::vector<std::string>{"(1 + contrast | subject) + (1 + contrast | item)",
                                             "(1 | subject) + (1 + contrast | item)",
                                             "(1 | subject) + (1 + contrast || item)", "(1 | subject) + (1 | item)"}));
  // `simplify` still holds two steps here, yet a plan of intercepts has nothing left to drop and
  // gives a single structure.
  plan.random = "intercepts";
  ASSERT_EQ(RandomStructures(plan).size(), 1u);
  EXPECT_EQ(ModelFormula("lmer-log", RandomStructures(plan)[0].terms), "log(rt) ~ contrast + (1 | subject) + (1 | item)");
}

// The first session's plan kept; the model changed afterwards: the change is
// named, and putting the model back makes the plan the same again.
TEST(AnalysisPlan, ChangeAfterTheFirstSessionIsNamed) {
  PlanFolder folder(kPlannedStudy);
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings));
  // Has to come before the edits below: the log holds only the plan's hash, from which the old
  // line `0.8` could not be named.
  ASSERT_TRUE(KeepPlan(study));
  RunLogEntry first;
  first.subject = "01";
  first.startTime = "2026-12-22T10:00:00+0000";
  first.planSha256 = PlanSha256(study);
  ASSERT_TRUE(AppendRunLog(RunLogFor(study), first));
  std::vector<RunLogEntry> log;
  std::string error;
  ASSERT_TRUE(ReadRunLog(RunLogFor(study), log, error)) << error;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].planSha256, first.planSha256);
  EXPECT_FALSE(ComparePlanWithFirstSession(study, log).changed);

  WriteWholeFile(folder.dir + "/study.toml", With(kPlannedStudy, "= 0.8", "= 0.7"));
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings));
  PlanDrift drift = ComparePlanWithFirstSession(study, log);
  EXPECT_TRUE(drift.changed);
  EXPECT_EQ(drift.changes, (std::vector<std::string>{"- min_subject_accuracy: 0.8", "+ min_subject_accuracy: 0.7"}));

  // Items edited after the first session change the plan too.
  WriteWholeFile(folder.dir + "/study.toml", kPlannedStudy);
  // The study file is put back first, so the items are the only difference: their hash line, once
  // old and once new, makes the two changes.
  WriteWholeFile(folder.dir + "/items.csv", std::string(kItems) + "table,chair,1,1,4,1,chair\n");
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings));
  drift = ComparePlanWithFirstSession(study, log);
  ASSERT_EQ(drift.changes.size(), 2u);
  EXPECT_EQ(drift.changes[0].rfind("- items_sha256: ", 0), 0u);
}

// Every value of the plan is in its hash (a changed alpha is a deviation
// like any other), each on a line of its own.
TEST(AnalysisPlan, EveryValueIsInTheHash) {
  // The shared study sets no alpha, so one is written out for the first edit to find.
  const std::string planned = With(kPlannedStudy, "subjects = 24\n", "subjects = 24\nalpha = 0.05\n");
  PlanFolder folder(planned);
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings)) << findings[0].message;
  const std::string first = PlanSha256(study);
  const std::pair<const char*, const char*> edits[] = {
      {"alpha = 0.05", "alpha = 0.01"},
      {"min_subject_accuracy = 0.8", "min_subject_accuracy = 0.85"},
      {"\"sd:2.5\"", "\"sd:3\""},
      {"subjects = 24", "subjects = 20"},
  };
  // Each edit starts from `planned`, not from the edit before, so a differing hash is due to that
  // one value. Subjects go down to 20 because more than the 24 ids would be refused.
  for (const auto& [from, to] : edits) {
    WriteWholeFile(folder.dir + "/study.toml", With(planned, from, to));
    ASSERT_TRUE(LoadStudy(folder.dir, study, findings)) << to << ": " << findings[0].message;
    EXPECT_NE(PlanSha256(study), first) << to;
    for (const std::string& line : PlanLines(study)) {
      EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << to << ": " << line;
    }
  }
}

}  // namespace

namespace {

// `plan` writes preregistration.md beside the study file with the hashes
// that tie it to the study, the items and the sessions.
TEST(PlanCommand, WritesThePreregistrationWithItsHashes) {
  PlanFolder folder(kPlannedStudy);
  KitRun run = RunKit({"plan", "."}, folder.dir);
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string md = ReadWholeFile(folder.dir + "/preregistration.md");
  Study study;
  std::vector<StudyFinding> findings;
  // The expected hashes are computed from the same files the command read, so they follow changes
  // to the shared study.
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings));
  EXPECT_NE(md.find("Study file `study.toml`: `" + Sha256OfFile(folder.dir + "/study.toml") + "`"), std::string::npos);
  EXPECT_NE(md.find("Items file `items.csv`: `" + Sha256OfFile(folder.dir + "/items.csv") + "`"), std::string::npos);
  EXPECT_NE(md.find("Plan: `" + PlanSha256(study) + "`"), std::string::npos);
  EXPECT_NE(md.find("1. without the slope of subjects: `rt ~ contrast + (1 | subject) + (1 + contrast | item)`"),
            std::string::npos) << md;
  EXPECT_NE(md.find("**priming**: unrelated against related, only trials with answer = 1"), std::string::npos);

  // A text of the study file reads as itself, never as HTML or markup.
  std::string toml = kPlannedStudy;
  // 14 is the length of `subjects = 24` with its line end. The new key must stand before
  // `[analysis.conditions]`, or TOML would put it in that table.
  toml.replace(toml.find("subjects = 24\n"), 14, "subjects = 24\nstopping = \"<script>alert(1)</script> at *24*\"\n");
  PlanFolder hostile(toml);
  ASSERT_EQ(RunKit({"plan", "."}, hostile.dir).status, 0);
  md = ReadWholeFile(hostile.dir + "/preregistration.md");
  // (The plan's own lines follow in a fenced block, where nothing is markup.)
  EXPECT_EQ(md.substr(0, md.find("## The plan as hashed")).find("<script>"), std::string::npos) << md;
  EXPECT_NE(md.find("- Stopping rule: &lt;script&gt;alert(1)&lt;/script&gt; at \\*24\\*"), std::string::npos) << md;

  // The same folder now holds a study without a plan, and the command is given the file instead of
  // the folder.
  WriteWholeFile(folder.dir + "/study.toml", "[study]\nname = \"prime\"\nitems = \"items.csv\"\n[subjects]\nids = [\"01\"]\n");
  run = RunKit({"plan", "study.toml"}, folder.dir);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no [analysis] section"), std::string::npos) << run.err;
}

}  // namespace
