// wordrt-kit check against the real wordrt: for the check fixtures and for a
// few hundred generated files, the trials that `check --format csv` lists are
// the trials wordrt runs (count, codes in the results file, the stimulus and
// second word on the screen where the display length puts them), and check
// reports the invalid-number error exactly when wordrt stops with it.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "kit/base/csv.h"
#include "kit/stimulusfixtures.h"
#include "kit/stimulusgen.h"
#include "kit/wordrt/codepage.h"
#include "presentation/trialdisplay.h"
#include "tests/e2e/ptyharness.h"
#include "trialfiles/numbers.h"
#include "unit/scratchfolder.h"

namespace {

struct KitOutput {
  int status = -1;
  std::string out;
  std::string err;
};

KitOutput RunKitIn(const std::string& dir, const std::vector<std::string>& args) {
  KitOutput r;
  std::string outPath = dir + "/kit.out", errPath = dir + "/kit.err";
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(127);
    std::vector<std::string> copies = args;
    std::vector<char*> argv = {const_cast<char*>(WORDRT_KIT_BINARY)};
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(WORDRT_KIT_BINARY, argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.out = ReadWholeFile(outPath);
  r.err = ReadWholeFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

// True when options give a prime time above 0 (the last -prime counts).
bool Primed(const std::vector<std::string>& options) {
  bool primed = false;
  for (size_t i = 0; i + 1 < options.size(); ++i) {
    if (options[i] == "-prime") primed = ConvertIntegerArgument(options[i + 1].c_str()) > 0;
  }
  return primed;
}

// Only the fixation star is on the screen, at (40, row).
bool FixationShown(const PtySession& s, int row) {
  for (int r = 1; r <= s.rows; ++r) {
    std::string text = RowTrimmed(s, r);
    if (r == row ? text != std::string(39, ' ') + "*" : !text.empty()) return false;
  }
  return true;
}

// Runs options on bytes in check and in wordrt, and compares. what names the
// file in failure messages.
void ExpectAgreement(const std::string& what, const std::vector<std::string>& options, const std::string& bytes) {
  std::string dir = MakeScratchFolder("kit-agree");
  ASSERT_FALSE(dir.empty());
  WriteWholeFile(dir + "/s.dat", bytes);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"-input", "s.dat", "-iti", "0", "-delay", "0", "-nodots"});

  std::vector<std::string> kitArgs = {"check", "--format", "csv"};
  kitArgs.insert(kitArgs.end(), args.begin(), args.end());
  KitOutput kit = RunKitIn(dir, kitArgs);
  CsvError csvError;
  auto table = ParseCsv(kit.out, csvError);
  ASSERT_TRUE(table.has_value()) << what << ": " << csvError.message << "\n" << kit.out << kit.err;
  auto column = [&](const char* name) { return table->Column(name).value_or(0); };
  bool pairs = table->Column("second").has_value();
  bool kitStops = kit.err.find("[bad-number]") != std::string::npos;
  EXPECT_EQ(kit.status, kitStops ? 1 : kit.status) << what;

  SessionOptions o = Wordrt(args);
  o.workDir = dir;
  PtySession s;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  bool primed = Primed(options);
  int starRow = pairs && !primed ? 13 : 12;
  std::string expected;
  for (size_t n = 0; n <= table->rows.size(); ++n) {
    if (!WaitUntil(s, [&] { return FixationShown(s, starRow); })) break;  // wordrt has ended
    ASSERT_TRUE(TypeKeys(s, " "));
    WaitUntil(s, [&] { return TextAt(s, 40, starRow, 1) != "*"; });
    if (n == table->rows.size()) continue;  // a trial check does not know: wordrt must stop in it
    const std::vector<std::string>& row = table->rows[n];
    // What the screen shows: the texts as check lists them, escapes undone.
    auto text = [&](const char* name) {
      std::string listed = row[column(name)], raw;
      for (size_t i = 0; i < listed.size(); ++i) {
        if (listed[i] != '\\') raw += listed[i];
        else if (listed[i + 1] == '\\') raw += '\\', ++i;
        else if (listed[i + 1] == 't') raw += '\t', ++i;
        else raw += static_cast<char>(std::stoi(listed.substr(i + 2, 2), nullptr, 16)), i += 3;
      }
      // The bell, the backspace and the line feed act instead of showing.
      if (raw.find_first_of("\x07\x08\x0A") != std::string::npos) return std::string();
      Cp437Failure failure;
      return Cp437Glyphs(Utf8ToCp437(raw, failure).value_or(""));
    };
    int start = StartColumn(static_cast<int16_t>(std::stoi(row[column("display")])));
    auto expectShown = [&](const std::string& glyphs, int at, int screenRow) {
      int cells = CellCount(glyphs);
      if (cells == 0 || at < 1 || at + cells - 1 > 80) return;
      EXPECT_TRUE(WaitForTextAt(s, at, screenRow, glyphs))
          << what << " trial " << n + 1 << ": '" << glyphs << "' at " << at << "\n" << ScreenDump(s);
    };
    expectShown(text("stimulus"), start, 12);
    if (pairs && !primed) expectShown(text("second"), start, 14);
    ASSERT_TRUE(TypeKeys(s, "l"));
    int answer = std::stoi(row[column("answer")]);
    expected += Record(static_cast<int>(n + 1), answer > 0 ? 1 : 0, answer, std::stoi(row[column("condition")]),
                       std::stoi(row[column("tag")]));
  }
  ASSERT_TRUE(WaitForExit(s)) << what << "\n" << ScreenDump(s);
  int status = ExitCode(s);
  EXPECT_EQ(status, kitStops ? 106 : 0) << what << "\n" << kit.err << s.out;
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), expected) << what << "\n" << kit.out;
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(KitAgreement, FixturesRunAsCheckSays) {
  for (const StimulusFixture& f : StimulusFixtures()) ExpectAgreement(f.name, f.options, f.bytes);
}

// Generated files in four groups, so that ctest can run them side by side.
class KitAgreementGenerated : public ::testing::TestWithParam<unsigned> {};

TEST_P(KitAgreementGenerated, FilesRunAsCheckSays) {
  for (unsigned seed = GetParam(); seed < GetParam() + 75; ++seed) {
    GeneratedFile g = GenerateStimulusFile(seed);
    ExpectAgreement("seed " + std::to_string(seed), g.options, g.bytes);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, KitAgreementGenerated, ::testing::Values(1000u, 1075u, 1150u, 1225u));

}  // namespace
