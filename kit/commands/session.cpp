// `wordrt-kit session STUDY SUBJECT`: one subject's session, from the study
// file to the run log. Refusals come before anything is made; wordrt owns the
// terminal while it runs; the log line is written whatever wordrt's status.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/settings.h"
#include "kit/base/file.h"
#include "kit/base/sha256.h"
#include "kit/base/subprocess.h"
#include "kit/commands/commands.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/wordrt/modeoptions.h"

namespace {

bool MakeFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) return true;
  std::fprintf(stderr, "wordrt-kit session: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

std::string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

// The expected duration of a run: every trial's waits, and about a second
// and a half for the subject's two keys (space bar and answer).
std::string ExpectedDuration(int trials) {
  double perTrialMs = static_cast<double>(settings.itiMs) + settings.delayMs + settings.dotDelayMs +
                      (settings.pairsMode ? settings.primeMs : 0) +
                      (settings.pairsMode && settings.primeMs > 0 ? settings.maskMs + settings.backwardMaskMs : 0) +
                      1500.0;
  double minutes = trials * perTrialMs / 60000.0;
  char text[80];
  std::snprintf(text, sizeof text, "about %.0f min (%d trials of about %.1f s)", minutes < 1 ? 1.0 : minutes,
                trials, perTrialMs / 1000.0);
  return text;
}

// Waits for Enter on standard input; false at the end of the input.
bool WaitForEnter() {
  int c;
  while ((c = std::getchar()) != EOF) {
    if (c == '\n' || c == '\r') return true;
  }
  return false;
}

}  // namespace

CommandRun SetupSessionCommand(CLI::App& command) {
  struct Options {
    std::string study;
    std::string subject;
    bool yes = false;
  };
  auto options = std::make_shared<Options>();
  command.add_option("STUDY", options->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("SUBJECT", options->subject, "the subject's identifier, one the study allows")->required();
  command.add_flag("--yes", options->yes, "start at once, without waiting for Enter");
  return [options] {
    Study study;
    if (!LoadStudyOrReport(options->study, study)) return kExitUsage;
    const std::string& subject = options->subject;

    // 1. Refusals, before anything is made.
    int number = SubjectNumber(study, subject);
    if (number == 0) {
      std::fprintf(stderr, "wordrt-kit session: subject '%s' is not one that %s allows\n", subject.c_str(),
                   study.file.c_str());
      return kExitFindings;
    }
    std::string resultsFile = ResultsFileFor(study, subject);
    if (Exists(resultsFile)) {
      std::fprintf(stderr, "wordrt-kit session: subject %s has run already: %s exists\n", subject.c_str(),
                   resultsFile.c_str());
      return kExitFindings;
    }
    if (!MakeFolder(study.stimuliFolder) || !MakeFolder(study.resultsFolder) || !MakeFolder(study.analysisFolder)) {
      return kExitUsage;
    }

    // 2. The subject's stimulus file and manifest, then the check.
    SubjectFiles files;
    if (!MakeSubjectFiles(study, subject, files)) return kExitFindings;

    // 3. What is about to run.
    std::vector<std::string> wordrt = WordrtCommand(study, subject, files.stimulusFile);
    if (wordrt.empty()) return kExitFindings;
    ApplyModeOptions(study.wordrtOptions);
    std::printf("Subject   %s (list %s, seed %s)\n", subject.c_str(), files.list.c_str(), files.seed.c_str());
    std::printf("Stimuli   %s (%d trial%s)\n", files.stimulusFile.c_str(), files.trials, files.trials == 1 ? "" : "s");
    std::printf("Results   %s\n", resultsFile.c_str());
    std::printf("Command   (in %s) %s\n", study.resultsFolder.c_str(), ShellLine(wordrt).c_str());
    std::printf("Duration  %s\n", ExpectedDuration(files.trials).c_str());
    if (!options->yes) {
      std::printf("Seat the subject, then press Enter to start.\n");
      std::fflush(stdout);
      if (!WaitForEnter()) {
        std::fprintf(stderr, "wordrt-kit session: no Enter on standard input; nothing was run\n");
        return kExitFindings;
      }
    }
    std::fflush(stdout);

    // 4. wordrt on this terminal, from the results folder.
    RunLogEntry entry;
    entry.startTime = NowIso8601();
    ProcessOutcome run = RunProcess(wordrt, study.resultsFolder, false);
    entry.endTime = NowIso8601();

    // 5. The log line, whatever happened, then the study table.
    entry.host = HostName();
    entry.subject = subject;
    entry.list = files.list;
    entry.seed = files.seed;
    entry.stimulusFile = files.stimulusFile;
    entry.stimulusSha256 = Sha256OfFile(files.stimulusFile);
    entry.wordrtCommand = ShellLine(wordrt);
    entry.wordrtSha256 = Sha256OfFile(ResolveOnPath(wordrt[0]));
    entry.wordrtVersion = KitVersion();  // built together with the kit
    entry.kitVersion = KitVersion();
    entry.exitStatus = run.started ? run.exitStatus : 127;
    int records = CountResultRecords(resultsFile);
    entry.trialsRecorded = records < 0 ? 0 : records;
    entry.resultsSha256 = Sha256OfFile(resultsFile);  // status tells a file changed since by it
    if (!AppendRunLog(RunLogFor(study), entry)) {
      std::fprintf(stderr, "wordrt-kit session: cannot append to %s: %s\n", RunLogFor(study).c_str(),
                   std::strerror(errno));
    }
    if (!run.started) {
      std::fprintf(stderr, "wordrt-kit session: cannot run %s: %s\n", wordrt[0].c_str(), run.error.c_str());
      return 127;
    }
    if (records < 0) {
      std::printf("\nwordrt ended with status %d and wrote no results file; the subject can run again\n",
                  run.exitStatus);
      return run.exitStatus;
    }
    std::printf("\nwordrt ended with status %d; %d trial%s recorded in %s\n", run.exitStatus, entry.trialsRecorded,
                entry.trialsRecorded == 1 ? "" : "s", resultsFile.c_str());
    RefreshStudyTable(study);
    return run.exitStatus;
  };
}
