// wordrt-kit pilot end to end: the kit drives the real wordrt, and the test
// checks from outside what both left in the pilot's folder: every record
// against the key the virtual subject typed (by the test's own key groups),
// the break screen, the simulated mark, wordrt's error stop, and subjects in
// parallel. Timing is reported by the pilot but not judged here
// (--rt-tolerance 0): the machine may be busy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/base/csv.h"
#include "kit/pty/session.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPilotWaitMs = 240000;  // whole pilots, also under sanitizers on a busy machine

std::string Example(const std::string& name) { return std::string(WORDRT_SOURCE_DIR) + "/examples/" + name; }

std::string ReadAll(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << f.rdbuf();
  return bytes.str();
}

std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The kit with these arguments, run in a scratch folder to its end.
void RunKit(PtySession& s, const std::vector<std::string>& args, const std::vector<SessionFile>& files = {}) {
  SessionOptions o;
  o.program = WORDRT_KIT_BINARY;
  o.args = args;
  o.files = files;
  ASSERT_TRUE(StartSession(s, o)) << s.err;
  ASSERT_TRUE(WaitForExit(s, kPilotWaitMs)) << "pilot did not end\n" << s.out << s.err;
}

// The one pilot folder the kit made in the session's folder.
fs::path PilotFolder(const PtySession& s) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(s.dir)) {
    if (entry.path().filename().string().rfind("pilot-", 0) == 0) found.push_back(entry.path());
  }
  EXPECT_EQ(found.size(), 1u);
  return found.empty() ? fs::path(s.dir) : found[0];
}

// The options that make a quick pilot: short pauses and waits, wrong answers
// and unrecognised keys often enough to be seen.
std::vector<std::string> QuickPilot(const std::vector<std::string>& more, const std::string& tolerance = "0") {
  std::vector<std::string> args = {"pilot",  "--wordrt",         WORDRT_BINARY, "--rt",          "120,10,20",
                                   "--fixation-pause", "10,30", "--break-pause", "50", "--accuracy", "0.6",
                                   "--unrecognised", "0.2", "--rt-tolerance", tolerance, "--seed", "11"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

int SideOf(char key) {
  if (std::strchr(";l',./op[", key) != nullptr) return 1;
  return 0;  // the left hand's keys, and every unrecognised key
}

struct FolderSummary {
  int records = 0, wrong = 0, unrecognised = 0;
  std::vector<int> breakBefore;
};

// Checks one subject's folder: the mark, one record per key typed, each
// record's number, correct flag (from the key and the file's answer code),
// codes (as the file gives them) and closing blank.
FolderSummary CheckFolder(const fs::path& folder, const std::string& resultsName,
                          const std::vector<std::vector<std::string>>& fileTrials, size_t codesFrom) {
  FolderSummary sum;
  std::string mark = ReadAll(folder / "SIMULATED");
  EXPECT_NE(mark.find("simulated = true"), std::string::npos) << folder;
  EXPECT_NE(mark.find("seed = \"11\""), std::string::npos) << mark;

  CsvError error;
  auto keys = ParseCsv(ReadAll(folder / "pilot-keys.csv"), error);
  EXPECT_TRUE(keys.has_value()) << error.message;
  if (!keys) return sum;
  size_t keyColumn = keys->Column("key").value_or(0);
  size_t slipColumn = keys->Column("unrecognised").value_or(0);
  size_t breakColumn = keys->Column("break_before").value_or(0);

  std::vector<std::string> lines = CrLfLines(ReadAll(folder / resultsName));
  EXPECT_EQ(lines.size(), 7 * keys->rows.size()) << folder / resultsName;
  sum.records = int(lines.size() / 7);
  for (size_t t = 0; t < keys->rows.size() && 7 * t + 6 < lines.size() && t < fileTrials.size(); ++t) {
    const std::vector<std::string>& row = keys->rows[t];
    const std::string* r = &lines[7 * t];
    const std::vector<std::string>& trial = fileTrials[t];
    int answer = std::atoi(trial[codesFrom].c_str());
    char key = row[keyColumn].empty() ? '\0' : row[keyColumn][0];
    int side = SideOf(key);
    bool correct = side == 1 ? answer > 0 : answer <= 0;
    EXPECT_EQ(r[0], std::to_string(t + 1));
    EXPECT_EQ(r[2], correct ? "1" : "0") << "trial " << t + 1 << " key '" << key << "' answer " << answer;
    EXPECT_EQ(r[3], trial[codesFrom]);
    EXPECT_EQ(r[4], trial[codesFrom + 1]);
    EXPECT_EQ(r[5], trial[codesFrom + 2]);
    EXPECT_EQ(r[6], " ");
    sum.wrong += correct ? 0 : 1;
    sum.unrecognised += row[slipColumn] == "1" ? 1 : 0;
    if (row[breakColumn] == "1") sum.breakBefore.push_back(int(t + 1));
  }
  return sum;
}

// The stimulus file's trials, lines per trial: the codes are the last three.
std::vector<std::vector<std::string>> FileTrials(const std::string& path, size_t linesPerTrial) {
  std::vector<std::string> lines = CrLfLines(ReadAll(path));
  std::vector<std::vector<std::string>> trials;
  for (size_t at = 0; at + linesPerTrial <= lines.size(); at += linesPerTrial) {
    trials.emplace_back(lines.begin() + long(at), lines.begin() + long(at + linesPerTrial));
  }
  return trials;
}

TEST(Pilot, PlaysEveryKindOfSetWithABreakScreenAndMarksItSimulated) {
  struct Case {
    const char* file;
    std::vector<std::string> mode;
    size_t linesPerTrial;
  } const cases[] = {
      {"normal.dat", {}, 4},
      {"compound.dat", {"-compound"}, 6},
      {"primed.dat", {"-prime", "60"}, 5},
  };
  int wrong = 0, unrecognised = 0;
  for (const Case& c : cases) {
    std::vector<std::string> args = QuickPilot({"--", "-iti", "30", "-pause", "3", "-input", Example(c.file)});
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    PtySession s;
    RunKit(s, args);
    if (HasFatalFailure()) return;
    EXPECT_EQ(ExitCode(s), 0) << c.file << "\n" << s.out << s.err;
    EXPECT_NE(s.out.find("all holds"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("break screen before trial 3, answered with C"), std::string::npos) << s.out;
    fs::path folder = PilotFolder(s);
    EXPECT_TRUE(fs::exists(folder / c.file)) << "the stimulus file is copied in";
    auto trials = FileTrials(Example(c.file), c.linesPerTrial);
    FolderSummary sum = CheckFolder(folder, "dummydat.s01", trials, c.linesPerTrial - 3);
    EXPECT_EQ(sum.records, int(trials.size())) << c.file;
    EXPECT_EQ(sum.breakBefore, std::vector<int>{3}) << c.file;
    wrong += sum.wrong;
    unrecognised += sum.unrecognised;
  }
  // The subject's mistakes and slips were typed, and recorded as such.
  EXPECT_GT(wrong, 0);
  EXPECT_GT(unrecognised, 0);
}

// Screens that look the same before and after onset: a prime followed by the
// same word as target, and a compound preview that already shows the whole
// word. Taking the first for onset would time 100 ms too long an interval,
// which the pilot's own timing check (here 40 ms) reports.
TEST(Pilot, WaitsForTheOnsetBehindScreensThatLookTheSame) {
  struct Case {
    std::vector<std::string> mode;
    std::string file;
  } const cases[] = {
      {{"-prime", "100"}, "dog\r\ndog\r\n1\r\n1\r\n1\r\nsun\r\nsun\r\n0\r\n2\r\n2\r\n"},
      // Masks before and after the prime: the onset comes after both.
      {{"-prime", "100", "-mask", "300", "-bmask", "50"},
       "dog\r\ndog\r\n1\r\n1\r\n1\r\nsun\r\nsunny\r\n0\r\n2\r\n2\r\n"},
      {{"-compound", "-delay", "100"}, "cat\r\n1\r\n4\r\n1\r\n1\r\n1\r\nsun\r\n1\r\n4\r\n0\r\n2\r\n2\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = QuickPilot({"--", "-iti", "30", "-input", "same.dat"}, "40");
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    PtySession s;
    RunKit(s, args, {{"same.dat", c.file}});
    if (HasFatalFailure()) return;
    EXPECT_EQ(ExitCode(s), 0) << c.mode[0] << "\n" << s.out << s.err;
    EXPECT_EQ(s.out.find("[pilot-timing]"), std::string::npos) << s.out;
  }
}

TEST(Pilot, ReportsWordrtsErrorStopHalfWayAndKeepsTheRecordsBeforeIt) {
  const std::string file = "a\r\n1\r\n1\r\n1\r\nb\r\n0\r\n1\r\n2\r\nc\r\n1\r\n1\r\n3\r\n"
                           "d\r\nx1\r\n1\r\n4\r\ne\r\n1\r\n1\r\n5\r\nf\r\n0\r\n1\r\n6\r\n";
  PtySession s;
  RunKit(s, QuickPilot({"--", "-iti", "30", "-input", "half.dat"}), {{"half.dat", file}});
  if (HasFatalFailure()) return;
  EXPECT_EQ(ExitCode(s), 1) << s.out << s.err;
  EXPECT_NE(s.out.find("wordrt ended with status 106: Runtime error 106 at "), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("half.dat:14:1: error:"), std::string::npos) << "placed at the bad number line\n" << s.out;
  fs::path folder = PilotFolder(s);
  FolderSummary sum = CheckFolder(folder, "dummydat.s01", FileTrials(folder / "half.dat", 4), 1);
  EXPECT_EQ(sum.records, 3);
}

// A stimulus file with no trial wordrt would run (binary bytes: wordrt stops
// in its first trial; or empty) is refused before anything is made: no
// pilot folder, no progress line.
TEST(Pilot, AFileWithNoTrialToRunIsRefusedBeforeAFolderIsMade) {
  for (const std::string& bytes : {std::string("\x7f" "ELF\x02\0\r\n\x01\xfe\0\r\n\x03\r\n\x04\r\n", 20),
                                   std::string()}) {
    PtySession s;
    RunKit(s, QuickPilot({"--", "-input", "bad.dat"}), {{"bad.dat", bytes}});
    if (HasFatalFailure()) return;
    EXPECT_EQ(ExitCode(s), 2) << s.out << s.err;
    EXPECT_NE(s.err.find("bad.dat has no trial wordrt would run"), std::string::npos) << s.err;
    EXPECT_EQ(s.err.find("trial 0 of 0"), std::string::npos) << s.err;
    for (const auto& entry : fs::directory_iterator(s.dir)) {
      EXPECT_NE(entry.path().filename().string().rfind("pilot-", 0), 0u) << entry.path();
    }
  }
}

TEST(Pilot, RunsSubjectsInParallelEachInItsOwnFolder) {
  PtySession s;
  // An option with values right before "--", as the README's example has it.
  RunKit(s, QuickPilot({"--subjects", "2", "--jobs", "2", "--effect", "1=+30", "--", "-iti", "30", "-name", "twins",
                        "-input", Example("normal.dat")}));
  if (HasFatalFailure()) return;
  EXPECT_EQ(ExitCode(s), 0) << s.out << s.err;
  EXPECT_NE(s.out.find("for 2 subjects (2 at a time)"), std::string::npos) << s.out;
  fs::path folder = PilotFolder(s);
  EXPECT_TRUE(fs::exists(folder / "SIMULATED"));
  auto trials = FileTrials(Example("normal.dat"), 4);
  for (const char* id : {"01", "02"}) {
    FolderSummary sum = CheckFolder(folder / id, std::string("twinsdat.s") + id, trials, 1);
    EXPECT_EQ(sum.records, int(trials.size())) << id;
  }
  // Each subject draws its own answers.
  EXPECT_NE(ReadAll(folder / "01" / "pilot-keys.csv"), ReadAll(folder / "02" / "pilot-keys.csv"));
}

}  // namespace
