// A study made by `wordrt-kit init` with short waits and subjects 01 to 04
// (a plain study folder, or with Shared() a git repository as init makes it
// where git is installed),
// and sessions played through the pseudo-terminal the kit runs wordrt in:
// every trial answered correctly, C at the break screen, and a stop (Ctrl-\,
// a hang-up, a signal) at a chosen moment.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/lists/manifest.h"
#include "kit/study/runlog.h"
#include "tests/e2e/ptyharness.h"
#include "tests/kit/shellrun.h"
#include "tests/unit/scratchfolder.h"

struct StudyFixture : testing::Test {
  std::string root = MakeScratchFolder("study-e2e");
  std::string study = root + "/lexs";

  // Whether the study is made a git repository.
  virtual bool Shared() const { return false; }

  void SetUp() override {
    ASSERT_FALSE(root.empty());
    ASSERT_EQ(Shared() ? Kit({"init", study}) : Kit({"init", study}, nullptr, "PATH=/nonexistent "), 0);
    std::string toml = ReadWholeFile(study + "/study.toml");
    // Short waits, a break before trial 3, subjects 01 to 04.
    Replace(toml, "options = [\"-iti\", \"500\"]",
            "options = [\"-iti\", \"0\", \"-delay\", \"0\", \"-nodots\", \"-pause\", \"3\"]");
    Replace(toml, "ids = [\"01-40\"]", "ids = [\"01-04\"]");
    Replace(toml, "subjects = 40", "subjects = 4");
    WriteWholeFile(study + "/study.toml", toml);
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

  static void Replace(std::string& text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  void EditStudy(const std::string& from, const std::string& to) {
    std::string toml = ReadWholeFile(study + "/study.toml");
    Replace(toml, from, to);
    WriteWholeFile(study + "/study.toml", toml);
  }
  // The wordrt the study runs: the study file's key, and the station's own
  // setting, which a study that is a git repository runs.
  void UseWordrt(const std::string& path) {
    EditStudy("wordrt = \"\"", "wordrt = \"" + path + "\"");
    if (!Shared()) return;
    ASSERT_EQ(std::system(("git -C '" + study + "' config --local wordrt-kit.wordrt '" + path + "'").c_str()), 0);
  }

  // The kit run to its end outside a terminal; its exit status.
  static int Kit(const std::vector<std::string>& args, std::string* out = nullptr, const std::string& env = "") {
    std::string command = env + std::string(WORDRT_KIT_BINARY);
    for (const std::string& a : args) command += " '" + a + "'";
    return Sh(command + " </dev/null", out);
  }

  // How a played session goes.
  struct Play {
    std::vector<std::string> extra;  // options after the subject (--resume ...)
    int session = 1;                 // whose stimulus folder the trials are read from
    int breakAt = 3;                 // the run's trial (1-based) before which the break screen comes; 0: none
    int stopAt = -1;                 // the trial (0-based) at whose fixation the stop comes; -1: none
    // Where in that trial: at its fixation star, at the break screen before
    // it, or after its space bar (the waits and the word on the screen).
    enum Where { kFixation, kBreakScreen, kAfterSpace } where = kFixation;
    // The stop; by default Ctrl-\ typed. Returns whether the session's exit
    // is to be waited for (false: the test goes on with the session itself).
    std::function<bool(PtySession&)> stop;
    bool tableExpected = true;       // the study table is refreshed at the end
  };

  // The station's own part of a folder in a shared study ("/NAME", from the
  // clone's setting), "" in a plain one.
  std::string StationPart() const {
    if (!IsFolder(study + "/.git")) return "";
    FILE* pipe = popen(("git -C '" + study + "' config --local --get wordrt-kit.station").c_str(), "r");
    char name[64] = {};
    size_t n = fread(name, 1, sizeof name - 1, pipe);
    pclose(pipe);
    while (n > 0 && (name[n - 1] == '\n' || name[n - 1] == '\r')) name[--n] = '\0';
    return std::string("/") + name;
  }

  std::string ManifestPath(const std::string& subject, int session) const {
    std::string folder = study + "/stimuli" + StationPart() + (session > 1 ? "/session" + std::to_string(session) : "");
    return folder + "/lexs-s" + subject + kManifestSuffix;
  }

  // The manifest's copy beside the results file, named by the subject as
  // the results file's name carries it (a subject of letters too).
  std::string ManifestBesideResults(const std::string& subject, int session) const {
    std::string folder = study + "/results" + StationPart() + (session > 1 ? "/session" + std::to_string(session) : "");
    return folder + "/lexs-s" + subject + kManifestSuffix;
  }

  // Starts `session` in a pty and waits for its prompt.
  void StartAtPrompt(PtySession& s, const std::string& subject, const std::vector<std::string>& extra = {}) {
    SessionOptions options;
    options.program = WORDRT_KIT_BINARY;
    options.args = {"session", study, subject};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    options.stdinTerminal = true;
    ASSERT_TRUE(StartSession(s, options)) << s.err;
    // The kit's own lines go to its standard output, a pipe here.
    ASSERT_TRUE(WaitUntil(s, [&] { return s.out.find("press Enter") != std::string::npos; })) << s.out << s.err;
  }

  // Plays the session to its end (or to the stop); its exit code.
  int PlaySession(const std::string& subject) { return PlaySession(subject, Play()); }
  int PlaySession(const std::string& subject, const Play& play) {
    int code = -100;
    PlayInto(subject, play, code);
    return code;
  }

  void PlayInto(const std::string& subject, const Play& play, int& exitCode) {
    PtySession s;
    StartAtPrompt(s, subject, play.extra);
    if (HasFatalFailure()) return;
    std::string err;
    std::optional<Manifest> m = ReadManifest(ManifestBesideResults(subject, play.session), err);
    ASSERT_TRUE(m) << err;
    ASSERT_TRUE(TypeKeys(s, "\r"));
    bool wait = true;
    auto stop = [&] {
      if (play.stop) return play.stop(s);
      EXPECT_TRUE(TypeKeys(s, "\x1c"));  // Ctrl-\ .
      return true;
    };
    for (size_t r = 0; r < m->rows.size(); ++r) {
      const bool here = static_cast<int>(r) == play.stopAt;
      if (static_cast<int>(r) + 1 == play.breakAt) {
        ASSERT_TRUE(WaitForText(s, "short break")) << ScreenDump(s);
        if (here && play.where == Play::kBreakScreen) {
          wait = stop();
          break;
        }
        ASSERT_TRUE(TypeKeys(s, "C"));
      }
      ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << r << "\n" << ScreenDump(s) << s.out << s.err;
      if (here && play.where == Play::kAfterSpace) {
        ASSERT_TRUE(TypeKeys(s, " "));
        wait = stop();
        break;
      }
      if (here) {
        if (play.stop) {
          wait = play.stop(s);
        } else {
          ASSERT_TRUE(TypeKeys(s, "\x1c"));  // Ctrl-\ .
        }
        break;
      }
      ASSERT_TRUE(TypeKeys(s, " "));
      const bool right = std::stoi(m->Value(r, "answer")) > 0;
      ASSERT_TRUE(Respond(s, 12, m->Value(r, "stimulus"), right ? "l" : "a")) << r << "\n" << ScreenDump(s);
    }
    if (!wait) return;
    ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s) << s.out << s.err;
    exitCode = ExitCode(s);
    if (play.tableExpected) {
      // The study table is named as it stands, never by a temporary name.
      const std::string table = study + "/analysis/lexs-trials.csv";
      EXPECT_NE(s.out.find("Study table: " + table + " ("), std::string::npos) << s.out << s.err;
    }
  }

  // Every run log of the study, merged.
  std::vector<RunLogEntry> Log() {
    std::vector<RunLogEntry> entries;
    std::string error;
    Study folder;
    folder.folder = study;
    EXPECT_TRUE(ReadStudyRunLog(folder, entries, error)) << error;
    return entries;
  }

  std::optional<CsvTable> Table() {
    CsvError error;
    std::optional<CsvTable> table = ParseCsv(ReadWholeFile(study + "/analysis/lexs-trials.csv"), error);
    EXPECT_TRUE(table) << error.message;
    return table;
  }
};

// Closes the pty's master: the terminal hangs up (SIGHUP for the kit, EIO for
// wordrt's reads).
inline void HangUp(PtySession& s) {
  close(s.master);
  s.master = -1;
  s.masterDrained = true;
}
