// A whole study: `wordrt-kit lists` for three subjects, wordrt run on each
// with keys typed through the pseudo-terminal, `results` on the three
// results files and `summary` on the table.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/base/csv.h"
#include "kit/lists/manifest.h"
#include "tests/e2e/ptyharness.h"
#include "tests/unit/scratchfolder.h"

namespace {

// Runs the kit through the shell with dir as its working folder. The arguments are not quoted, so
// one string can hold several. Standard output is dropped; standard error goes through a file into
// err.
int Kit(const std::string& dir, const std::string& args, std::string& err) {
  std::string command = "cd '" + dir + "' && '" WORDRT_KIT_BINARY "' " + args + " >/dev/null 2>'" + dir + "/.err'";
  int status = std::system(command.c_str());
  err = ReadWholeFile(dir + "/.err");
  // system gives a wait status, not an exit code; a run that did not exit normally becomes -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CsvTable Table(const std::string& path) {
  CsvError error;
  std::optional<CsvTable> t = ParseCsv(ReadWholeFile(path), error);
  // An EXPECT, since ASSERT cannot be used in a function that returns a value. A table that fails
  // to parse comes back empty, and the caller's row counts then fail.
  EXPECT_TRUE(t.has_value()) << path << ":" << error.line << ": " << error.message;
  return t.value_or(CsvTable{});
}

// The column must exist and its cells hold whole numbers: stol throws on an empty cell.
long Sum(const CsvTable& t, const char* column) {
  long sum = 0;
  for (const auto& row : t.rows) sum += std::stol(row[*t.Column(column)]);
  return sum;
}

// A key to type, with the score and side the results table should show for it.
struct Typed {
  std::string key;
  int correct;
  const char* response;
};

// What the subject types at trial r: mostly the right hand, sometimes the
// wrong one, and once a key outside both groups (which counts as left).
Typed KeyFor(int subject, size_t r, int answer) {
  bool right = answer > 0;
  // With six trials this turns r = 3 for subject 1, r = 2 for subject 2, and r = 1 and 5 for
  // subject 3, so every subject makes an error.
  if ((static_cast<int>(r) + subject) % 4 == 0) right = !right;
  // As X counts as left, it is correct just when the answer is 0.
  if (subject == 2 && r == 1) return {"X", answer > 0 ? 0 : 1, "left"};
  return {right ? "l" : "s", right == (answer > 0) ? 1 : 0, right ? "right" : "left"};
}

TEST(AnalysisEndToEnd, ListsWordrtResultsSummary) {
  std::string dir = MakeScratchFolder("study");
  ASSERT_FALSE(dir.empty());
  WriteWholeFile(dir + "/items.csv",
                 "stimulus,answer,condition,tag,frequency\n"
                 "house,1,1,101,50\n"
                 "blorp,0,2,201,\n"
                 "caf\xC3\xA9,1,1,102,20\n"
                 "frimp,0,2,202,\n"
                 "chair,1,1,103,5\n"
                 "snard,0,2,203,\n");
  std::string err;
  ASSERT_EQ(Kit(dir, "lists items.csv --subjects 1-3 --seed 2024", err), 0) << err;

  // Four entries, so that subjects 1 to 3 index directly; entry 0 stays empty.
  std::vector<std::vector<Typed>> typed(4);
  std::vector<Manifest> manifests(4);
  for (int subject = 1; subject <= 3; ++subject) {
    std::string id = "0" + std::to_string(subject);
    // The manifest gives the order of this subject's trials, which tells the test what to wait for
    // and what to type.
    std::optional<Manifest> m = ReadManifest(dir + "/items-s" + id + ".manifest.csv", err);
    ASSERT_TRUE(m) << err;
    manifests[static_cast<size_t>(subject)] = *m;
    SessionOptions options = Wordrt({"-iti", "0", "-delay", "0", "-name", "study", "-subject", id, "-input",
                                     "items-s" + id + ".dat"});
    options.workDir = dir;
    PtySession s;
    ASSERT_TRUE(StartSession(s, options)) << s.err;
    for (size_t r = 0; r < m->rows.size(); ++r) {
      Typed t = KeyFor(subject, r, std::stoi(m->Value(r, "answer")));
      typed[static_cast<size_t>(subject)].push_back(t);
      ASSERT_TRUE(PassFixation(s, 40, 12)) << subject << " " << r << "\n" << ScreenDump(s);
      ASSERT_TRUE(Respond(s, 12, m->Value(r, "stimulus"), t.key)) << subject << " " << r << "\n" << ScreenDump(s);
    }
    ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
    ASSERT_EQ(ExitCode(s), 0) << ScreenDump(s);
  }

  ASSERT_EQ(Kit(dir, "results studydat.s01 studydat.s02 studydat.s03 -o table.csv", err), 0) << err;
  CsvTable table = Table(dir + "/table.csv");
  // Three subjects by six items.
  ASSERT_EQ(table.rows.size(), 18u);
  auto cell = [&](size_t row, const char* column) { return table.rows[row][*table.Column(column)]; };
  long errors = 0;
  for (size_t row = 0; row < table.rows.size(); ++row) {
    SCOPED_TRACE("table row " + std::to_string(row + 1));
    // Rows follow the order of the files, then of the trials: row 8 is subject 2 with r = 2, shown
    // as trial 3.
    size_t subject = row / 6 + 1, r = row % 6;
    const Manifest& m = manifests[subject];
    const Typed& t = typed[subject][r];
    EXPECT_EQ(cell(row, "experiment"), "study");
    EXPECT_EQ(cell(row, "subject"), "0" + std::to_string(subject));
    EXPECT_EQ(cell(row, "trial"), std::to_string(r + 1));
    EXPECT_EQ(cell(row, "stimulus"), m.Value(r, "stimulus"));
    EXPECT_EQ(cell(row, "tag"), m.Value(r, "tag"));
    EXPECT_EQ(cell(row, "frequency"), m.Value(r, "frequency"));
    EXPECT_EQ(cell(row, "list"), m.Value(r, "list"));
    EXPECT_EQ(cell(row, "correct"), std::to_string(t.correct));
    EXPECT_EQ(cell(row, "response"), t.response);
    EXPECT_EQ(cell(row, "simulated"), "0");
    // Counted from the typed keys, not from the table, so the totals below are checked against an
    // independent number.
    errors += t.correct == 0;
  }
  EXPECT_GT(errors, 0);

  ASSERT_EQ(Kit(dir, "summary table.csv --trim abs:0:60000 -o analysis", err), 0) << err;
  CsvTable bySubject = Table(dir + "/analysis/by_subject.csv");
  CsvTable cells = Table(dir + "/analysis/by_subject_condition.csv");
  CsvTable sides = Table(dir + "/analysis/by_subject_condition_side.csv");
  CsvTable items = Table(dir + "/analysis/by_item.csv");
  ASSERT_EQ(bySubject.rows.size(), 3u);
  EXPECT_EQ(cells.rows.size(), 6u);
  // The four tables group the same 18 trials differently, so their totals must agree. Errors count
  // as neither kept nor trimmed, which leaves the correct trials for those two columns.
  for (const CsvTable* t : {&bySubject, &cells, &sides, &items}) {
    EXPECT_EQ(Sum(*t, "trials"), 18);
    EXPECT_EQ(Sum(*t, "errors"), errors);
    EXPECT_EQ(Sum(*t, "kept") + Sum(*t, "trimmed"), 18 - errors);
  }
  EXPECT_EQ(items.rows.size(), 6u);  // every item in its one condition
  EXPECT_NE(ReadWholeFile(dir + "/analysis/report.html").find("<svg id=\"subject-means\""), std::string::npos);
  // Reached only if no ASSERT failed; otherwise the folder stays behind.
  EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
