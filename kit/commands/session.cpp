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

#include "kit/base/file.h"
#include "kit/base/sha256.h"
#include "kit/base/subprocess.h"
#include "kit/commands/commands.h"
#include "kit/study/analysisplan.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/runsettings.h"

namespace {

struct SessionOptions {
  std::string study;
  std::string subject;
  bool yes = false;
};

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

// Waits for Enter on standard input; false at the end of the input.
bool WaitForEnter() {
  int c;
  while ((c = std::getchar()) != EOF) {
    if (c == '\n' || c == '\r') return true;
  }
  return false;
}

// Step 1: the refusals, before anything is made (a subject the study does
// not allow, one that has run already), then the study's folders. 0 to go
// on, else the exit status.
int RefuseOrPrepare(const Study& study, const std::string& subject) {
  if (SubjectNumber(study, subject) == 0) {
    std::fprintf(stderr, "wordrt-kit session: subject '%s' is not one that %s allows\n", subject.c_str(),
                 study.file.c_str());
    return kExitFindings;
  }
  const std::string resultsFile = ResultsFileFor(study, subject);
  if (Exists(resultsFile)) {
    std::fprintf(stderr, "wordrt-kit session: subject %s has run already: %s exists\n", subject.c_str(),
                 resultsFile.c_str());
    return kExitFindings;
  }
  if (!MakeFolder(study.stimuliFolder) || !MakeFolder(study.resultsFolder) || !MakeFolder(study.analysisFolder)) {
    return kExitUsage;
  }
  return kExitOk;
}

// Step 3: what is about to run, then Enter from the experimenter unless
// --yes. False when no Enter comes.
bool ShowAndConfirm(const Study& study, const std::string& subject, const SubjectFiles& files,
                    const std::vector<std::string>& wordrt, bool yes) {
  ApplyModeOptions(study.wordrtOptions);
  std::printf("Subject   %s (list %s, seed %s)\n", subject.c_str(), files.list.c_str(), files.seed.c_str());
  std::printf("Stimuli   %s (%d trial%s)\n", files.stimulusFile.c_str(), files.trials, files.trials == 1 ? "" : "s");
  std::printf("Results   %s\n", ResultsFileFor(study, subject).c_str());
  std::printf("Command   (in %s) %s\n", study.resultsFolder.c_str(), ShellLine(wordrt).c_str());
  std::printf("Duration  %s\n", ExpectedDuration(files.trials, CopyScreenSettings().waitsToOnsetMs).c_str());
  if (!yes) {
    std::printf("Seat the subject, then press Enter to start.\n");
    std::fflush(stdout);
    if (!WaitForEnter()) {
      std::fprintf(stderr, "wordrt-kit session: no Enter on standard input; nothing was run\n");
      return false;
    }
  }
  std::fflush(stdout);
  return true;
}

// Steps 4 and 5: wordrt on this terminal, from the results folder; the log
// line whatever happened; then what was recorded and the study table.
// Returns wordrt's exit status (127 when it could not start).
int RunAndLog(const Study& study, const std::string& subject, const SubjectFiles& files,
              const std::vector<std::string>& wordrt) {
  const std::string resultsFile = ResultsFileFor(study, subject);
  RunLogEntry entry;
  entry.startTime = NowIso8601();
  ProcessOutcome run = RunProcess(wordrt, study.resultsFolder, false);
  entry.endTime = NowIso8601();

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
  if (study.plan.given) {
    // The plan this session ran under, and its lines, so that a later
    // change of plan can be named.
    entry.planSha256 = PlanSha256(study);
    if (!KeepPlan(study)) {
      std::fprintf(stderr, "wordrt-kit session: cannot keep the plan in %s\n",
                   KeptPlanFile(study, entry.planSha256).c_str());
    }
  }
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
}

int RunSession(const SessionOptions& o) {
  Study study;
  if (!LoadStudyOrReport(o.study, study)) return kExitUsage;
  if (int refused = RefuseOrPrepare(study, o.subject); refused != kExitOk) return refused;
  // Step 2: the subject's stimulus file and manifest, then the check.
  SubjectFiles files;
  if (!MakeSubjectFiles(study, o.subject, files)) return kExitFindings;
  std::vector<std::string> wordrt = WordrtCommand(study, o.subject, files.stimulusFile);
  if (wordrt.empty()) return kExitFindings;
  if (!ShowAndConfirm(study, o.subject, files, wordrt, o.yes)) return kExitFindings;
  return RunAndLog(study, o.subject, files, wordrt);
}

}  // namespace

CommandRun SetupSessionCommand(CLI::App& command) {
  auto options = std::make_shared<SessionOptions>();
  command.add_option("STUDY", options->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("SUBJECT", options->subject, "the subject's identifier, one the study allows")->required();
  command.add_flag("--yes", options->yes, "start at once, without waiting for Enter");
  return [options] { return RunSession(*options); };
}
