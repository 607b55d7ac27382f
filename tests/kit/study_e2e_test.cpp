// A whole study end to end: init, two sessions with keys typed in the
// pseudo-terminal the kit runs wordrt in, a third refused because its results
// exist, one stopped with Ctrl-\, status, and the study table.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kit/base/csv.h"
#include "kit/lists/manifest.h"
#include "kit/study/runlog.h"
#include "tests/e2e/ptyharness.h"
#include "tests/unit/scratchfolder.h"

namespace {

struct StudyE2E : testing::Test {
  std::string root = MakeScratchFolder("study-e2e");
  std::string study = root + "/lexs";

  void SetUp() override {
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(Kit({"init", study}), 0);
    std::string toml = ReadWholeFile(study + "/study.toml");
    // Short waits, a break before trial 3, subjects 01 to 04.
    Replace(toml, "options = [\"-iti\", \"500\", \"-pause\", \"5\"]",
            "options = [\"-iti\", \"0\", \"-delay\", \"0\", \"-nodots\", \"-pause\", \"3\"]");
    Replace(toml, "ids = [\"01-40\"]", "ids = [\"01-04\"]");
    WriteWholeFile(study + "/study.toml", toml);
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }

  // The kit run to its end outside a terminal; its exit status.
  static int Kit(const std::vector<std::string>& args, std::string* out = nullptr) {
    std::string command = std::string(WORDRT_KIT_BINARY);
    for (const std::string& a : args) command += " '" + a + "'";
    command += " </dev/null 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string text;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
    int status = pclose(pipe);
    if (out != nullptr) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // `session` in a pty: Enter at the prompt, then each trial of the
  // subject's manifest answered correctly, C at the break screen; with
  // stopAfter, Ctrl-\ at the fixation of that trial instead.
  void PlaySession(const std::string& subject, int& exitCode, int stopAfter = -1) {
    SessionOptions options;
    options.program = WORDRT_KIT_BINARY;
    options.args = {"session", study, subject};
    options.stdinTerminal = true;
    PtySession s;
    ASSERT_TRUE(StartSession(s, options)) << s.err;
    // The kit's own lines go to its standard output, a pipe here.
    ASSERT_TRUE(WaitUntil(s, [&] { return s.out.find("press Enter") != std::string::npos; })) << s.out << s.err;
    std::string err;
    std::optional<Manifest> m = ReadManifest(study + "/stimuli/lexs-s" + subject + kManifestSuffix, err);
    ASSERT_TRUE(m) << err;
    ASSERT_TRUE(TypeKeys(s, "\r"));
    for (size_t r = 0; r < m->rows.size(); ++r) {
      if (r == 2) {
        ASSERT_TRUE(WaitForText(s, "short break")) << ScreenDump(s);
        ASSERT_TRUE(TypeKeys(s, "C"));
      }
      ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << r << "\n" << ScreenDump(s);
      if (static_cast<int>(r) == stopAfter) {
        ASSERT_TRUE(TypeKeys(s, "\x1c"));  // Ctrl-\ .
        break;
      }
      ASSERT_TRUE(TypeKeys(s, " "));
      const bool right = std::stoi(m->Value(r, "answer")) > 0;
      ASSERT_TRUE(Respond(s, 12, m->Value(r, "stimulus"), right ? "l" : "a")) << r << "\n" << ScreenDump(s);
    }
    ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
    exitCode = ExitCode(s);
    // The study table is named as it stands, never by a temporary name.
    const std::string table = study + "/analysis/lexs-trials.csv";
    EXPECT_NE(s.out.find("Study table: " + table + " ("), std::string::npos) << s.out << s.err;
    EXPECT_NE(s.err.find("rows written to " + table + "\n"), std::string::npos) << s.err;
  }

  std::vector<RunLogEntry> Log() {
    std::vector<RunLogEntry> entries;
    std::string error;
    EXPECT_TRUE(ReadRunLog(study + "/runlog.csv", entries, error)) << error;
    return entries;
  }
};

TEST_F(StudyE2E, SessionsRefusalStopStatusAndTable) {
  int code = -1;
  PlaySession("01", code);
  EXPECT_EQ(code, 0);
  PlaySession("02", code);
  EXPECT_EQ(code, 0);

  std::string out;
  EXPECT_EQ(Kit({"session", study, "01"}, &out), 1);
  EXPECT_NE(out.find("subject 01 has run already"), std::string::npos) << out;
  EXPECT_NE(out.find("lexsdat.s01"), std::string::npos) << out;
  EXPECT_EQ(Kit({"session", study, "07"}, &out), 1);
  EXPECT_NE(out.find("'07' is not one"), std::string::npos) << out;

  PlaySession("03", code, 3);  // three trials done, stopped at the fourth fixation
  EXPECT_EQ(code, 255);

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
  std::string toml = ReadWholeFile(study + "/study.toml");
  Replace(toml, "wordrt = \"\"", "wordrt = \"/bin/false\"");
  WriteWholeFile(study + "/study.toml", toml);
  std::string out;
  EXPECT_EQ(Kit({"session", study, "01", "--yes"}, &out), 1) << out;
  EXPECT_NE(out.find("wordrt ended with status 1 and wrote no results file"), std::string::npos) << out;
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Kit({"status", study}, &out), 0) << out;
  EXPECT_NE(out.find("01       not yet    -       the session on "), std::string::npos) << out;
  EXPECT_NE(out.find("0 complete, 0 stopped, 4 not yet run (4 allowed)"), std::string::npos) << out;
}

}  // namespace
