// `wordrt-kit session STUDY SUBJECT`: one session of a subject, from the study
// file to the run log. The subject's files are made and checked in a scratch
// folder first, so a study whose inputs fail leaves nothing behind; the
// subject's marker is taken before anything of the study is made, so a
// second session of the same subject is refused; wordrt owns the terminal
// while it runs; and the log line is written whatever ends the run: wordrt's
// own end, a break typed at the prompt, a hang-up or SIGTERM (noted, passed
// on to wordrt, whose break stop keeps the records). A session killed
// outright leaves its marker, which the next status or session logs.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/base/host.h"
#include "kit/base/sha256.h"
#include "kit/base/subprocess.h"
#include "kit/commands/commands.h"
#include "kit/lists/manifest.h"
#include "kit/analysis/plan.h"
#include "kit/study/acceptchange.h"
#include "kit/study/pulledsafety.h"
#include "kit/study/reservestore.h"
#include "kit/study/runlog.h"
#include "kit/study/sessionlock.h"
#include "kit/study/stopsignals.h"
#include "kit/study/study.h"
#include "kit/study/studychanges.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studyrun.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/findings.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/resultsfile.h"
#include "kit/wordrt/runsettings.h"
#include "kit/wordrt/trialreader.h"

namespace {

constexpr int kBreakStop = 255;  // wordrt's status for a break stop

struct Options {
  std::string study;
  std::string subject;
  bool yes = false;
  bool resume = false;
  bool take = false;  // run a subject of another station's block here all the same
  std::string acceptChange;  // the lab's reason; "" when not given
};

bool MakeFolder(const std::string& path) {
  std::string reason;
  if (EnsureFolderPath(path, reason)) return true;
  ReportFileError("session", "create", path, reason);
  return false;
}

// Writes bytes to path at once (replacing what is there); says why not.
bool Replace(const std::string& path, const std::string& bytes) {
  std::string reason;
  if (ReplaceFile(path, bytes, reason)) return true;
  ReportFileError("session", "write", path, reason);
  return false;
}

// A folder of our own under TMPDIR, removed with what is in it.
struct ScratchFolder {
  std::string path;
  bool Make(std::string& reason) {
    const char* tmp = std::getenv("TMPDIR");
    return MakeTemporaryFolder(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wordrt-session-", path,
                               reason);
  }
  ~ScratchFolder() {
    if (path.empty()) return;
    std::vector<std::string> names;
    std::string ignored;
    if (ListFolder(path, names, ignored)) {
      for (const std::string& name : names) RemoveFile(path + "/" + name, ignored);
    }
    RemoveFolder(path, ignored);
  }
};

enum class Prompt { kEnter, kEnd, kStopped };

// Waits for Enter on standard input. A stop signal (a break typed at the
// prompt, a hang-up) ends the wait at once, as does the end of the input.
Prompt WaitForEnter() {
  for (;;) {
    if (StopSignalNoted() != 0) return Prompt::kStopped;
    char c;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (StopSignalNoted() != 0) return Prompt::kStopped;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A terminal that hangs up ends the read before its SIGHUP may have
      // come: give it a moment, so a hang-up is never taken for Ctrl-D.
      for (int k = 0; k < 50 && StopSignalNoted() == 0; ++k) usleep(10000);
      return StopSignalNoted() != 0 ? Prompt::kStopped : Prompt::kEnd;
    }
    if (c == '\n' || c == '\r') return Prompt::kEnter;
  }
}

constexpr const char* kNextSubject = "next";  // no identifier: they have at most 2 characters

// The reservation `next` made, given back when the session ends before
// wordrt starts (its inputs fail, nobody presses Enter).
struct HeldReservation {
  explicit HeldReservation(const Study& s) : study(s) {}
  HeldReservation(const HeldReservation&) = delete;
  HeldReservation& operator=(const HeldReservation&) = delete;
  ~HeldReservation() {
    std::string error;
    if (held && !ReleaseOwnReservation(study, reservation, "its session did not start", error)) {
      std::fprintf(stderr, "wordrt-kit session: subject %s stays reserved: %s; `wordrt-kit release` frees it later\n",
                   ShownName(reservation.subject).c_str(), ShownName(error).c_str());
    }
  }
  const Study& study;
  Reservation reservation;
  bool held = false;
};

// What the session begins with: its number and the list's first trial.
struct Plan {
  int session = 1;
  int firstTrial = 1;
  std::string sourceStimulus;  // the list the subject began with (a later session's trials are cut from it)
};

// The refusals the run log gives, and the plan. False after a refusal.
bool PlanSession(const Study& study, const std::string& subject, const Options& options,
                 const std::vector<RunLogEntry>& log, const SubjectFiles& made, Plan& plan) {
  std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
  const SubjectHistory& history = histories[subject];
  std::vector<const SessionRecord*> counting = history.Counting();
  plan.session = history.lastSession + 1;
  plan.sourceStimulus = made.stimulusFile;
  if (counting.empty()) {
    std::string results = SessionResultsFile(study, subject, 1);
    if (history.sessions.empty() && Exists(results)) {
      std::fprintf(stderr, "wordrt-kit session: subject %s has run already: %s exists (the run log does not know it)\n",
                   ShownName(subject).c_str(), ShownName(results).c_str());
      return false;
    }
    if (options.resume) {
      std::fprintf(stderr, "wordrt-kit session: subject %s has no session to resume; run it without --resume\n",
                   ShownName(subject).c_str());
      return false;
    }
  } else {
    const SessionRecord& last = *counting.back();
    if (!options.resume) {
      std::fprintf(stderr,
                   "wordrt-kit session: subject %s has run already: %s exists (session %d, %d trial%s); --resume runs "
                   "the trials not done, wordrt-kit void takes a session back\n",
                   ShownName(subject).c_str(), ShownName(last.resultsPath).c_str(), last.line.session, last.records,
                   last.records == 1 ? "" : "s");
      return false;
    }
    plan.firstTrial = history.NextTrial();
    if (plan.firstTrial > made.trials) {
      std::fprintf(stderr, "wordrt-kit session: subject %s has done all %d trials of the list; nothing to resume\n",
                   ShownName(subject).c_str(), made.trials);
      return false;
    }
    // The order the subject began with: the first session's stimulus file,
    // as its SHA-256 in the log says it was.
    const SessionRecord* first = nullptr;
    for (const SessionRecord* s : counting) {
      if (s->line.firstTrial == 1 && first == nullptr) first = s;
    }
    std::string logged = first != nullptr ? first->line.stimulusSha256 : "";
    std::string kept = first != nullptr && !first->line.stimulusFile.empty()
                           ? LoggedPath(study, first->line.stimulusFile)
                           : StimulusFileFor(study, subject);
    if (!logged.empty() && Sha256OfFile(kept) == logged) {
      plan.sourceStimulus = kept;
    } else if (!logged.empty() && Sha256OfFile(made.stimulusFile) != logged) {
      std::fprintf(stderr,
                   "wordrt-kit session: subject %s's list is no longer the one the first session ran (%s changed, "
                   "and the study makes another); put it back to resume\n",
                   ShownName(subject).c_str(), ShownName(kept).c_str());
      return false;
    }
  }
  std::string results = SessionResultsFile(study, subject, plan.session);
  if (Exists(results)) {
    std::fprintf(stderr, "wordrt-kit session: %s exists already, and no session of the run log made it; move it "
                 "away\n", ShownName(results).c_str());
    return false;
  }
  return true;
}

// Refuses a change of the study's inputs since the first session unless the
// lab accepts it; an accepted change is logged, committed with the changed
// inputs and sent (as `wordrt-kit accept` does). False after a refusal.
bool CheckInputs(const Study& study, const Options& options, const std::vector<RunLogEntry>& log,
                 const StudyFingerprint& now, int& status) {
  StudyFingerprint baseline;
  if (!BaselineFingerprint(log, baseline) || baseline == now) return true;
  if (options.acceptChange.empty()) {
    std::fprintf(stderr, "wordrt-kit session: the study's inputs changed since its first session:\n");
    for (const std::string& change : DescribeChanges(study, baseline, now)) {
      std::fprintf(stderr, "  %s\n", ShownName(change).c_str());
    }
    for (const std::string& who : WhoChangedInputs(study, baseline, now)) {
      std::fprintf(stderr, "  %s\n", ShownName(who).c_str());
    }
    for (const std::string& how : HowToAccept(study, baseline, now)) std::fprintf(stderr, "%s\n", ShownName(how).c_str());
    status = kExitFindings;
    return false;
  }
  std::string planSha, error;
  std::vector<std::string> planFiles;
  if (study.plan.given) {
    planSha = PlanSha256(study);
    if (KeepPlan(study)) planFiles.push_back(KeptPlanFile(study, planSha));  // its lines, for naming a later change
  }
  int changes = 0;
  if (!AcceptInputChange(study, log, options.acceptChange, planSha, planFiles, "session", KitVersion(), changes, error)) {
    std::fprintf(stderr, "wordrt-kit session: %s\n", ShownName(error).c_str());
    status = kExitUsage;
    return false;
  }
  return true;
}

// The session's stimulus file and manifest in its folders, and the
// manifest's copy beside the results file, where `results` looks for it. A
// later session runs the list from its first trial on: its manifest numbers
// the trials as wordrt will and keeps the list's own in list_trial.
bool PlaceFiles(const Study& study, const std::string& subject, const SubjectFiles& made, const Plan& plan,
                std::string& stimulusFile) {
  const std::string stimuli = SessionStimuliFolder(study, plan.session);
  const std::string results = SessionResultsFolder(study, plan.session);
  if (!MakeFolder(study.stimuliFolder) || !MakeFolder(study.resultsFolder) || !MakeFolder(study.analysisFolder) ||
      !MakeFolder(stimuli) || !MakeFolder(results)) {
    return false;
  }
  const std::string name = made.stimulusFile.substr(made.stimulusFile.rfind('/') + 1);
  stimulusFile = stimuli + "/" + name;
  std::string bytes, reason, error;
  bool ok = ReadWholeFile(plan.sourceStimulus, bytes, reason);
  std::optional<Manifest> manifest = ReadManifest(ManifestNameFor(plan.sourceStimulus), error);
  if (!ok || !manifest) {
    ReportFileError("session", "read", plan.sourceStimulus, ok ? error : reason);
    return false;
  }
  if (plan.session > 1) {
    KitReadResult read = ReadStimulusFileAsWordrt(plan.sourceStimulus, study.wordrtOptions);
    if (read.trials.size() != manifest->rows.size() || plan.firstTrial > static_cast<int>(read.trials.size())) {
      std::fprintf(stderr, "wordrt-kit session: %s and its manifest do not hold the same trials\n",
                   ShownName(plan.sourceStimulus).c_str());
      return false;
    }
    bytes = bytes.substr(static_cast<size_t>(read.trials[static_cast<size_t>(plan.firstTrial - 1)].startOffset));
    Manifest later;
    later.columns = manifest->columns;
    later.columns.push_back("list_trial");
    later.columns.push_back("session");
    for (size_t r = static_cast<size_t>(plan.firstTrial - 1); r < manifest->rows.size(); ++r) {
      ManifestRow row = manifest->rows[r];
      row.values.push_back(std::to_string(row.trial));
      row.values.push_back(std::to_string(plan.session));
      row.trial = static_cast<int>(later.rows.size()) + 1;
      later.rows.push_back(row);
    }
    *manifest = later;
  }
  const std::string manifestText = ManifestText(*manifest);
  const std::string manifestName = ManifestNameFor(name);
  if (!Replace(stimulusFile, bytes) || !Replace(stimuli + "/" + manifestName, manifestText) ||
      !Replace(results + "/" + ManifestBesideResultsFor(study, subject), manifestText)) {
    return false;
  }
  if (plan.session == 1) {
    // The lists' summary, its command line naming the stimuli folder the
    // files went to rather than the scratch folder they were made in.
    std::string summary;
    const std::string scratch = FolderOf(made.summary);
    bool read = ReadWholeFile(made.summary, summary, reason);
    if (!read) {
      ReportFileError("session", "read", made.summary, reason, "; the lists' summary is not kept");
    }
    for (size_t at = summary.find(scratch); read && at != std::string::npos;
         at = summary.find(scratch, at + stimuli.size())) {
      summary.replace(at, scratch.size(), stimuli);
    }
    if (read && !Replace(stimuli + made.summary.substr(made.summary.rfind('/')), summary)) return false;
  }
  return true;
}

// The one-line account for the experimenter: trials, errors, mean RT of the
// correct ones, and how long the run took.
void PrintSummary(const std::string& resultsFile, double seconds) {
  std::string bytes, reason;
  if (!ReadWholeFile(resultsFile, bytes, reason)) {
    ReportFileError("session", "read", resultsFile + " for the account", reason);
    return;
  }
  std::vector<ResultRecord> records;
  ResultsFileError error;
  ParseResultsFile(bytes, records, error);
  int errors = 0, correct = 0;
  double sumMs = 0;
  for (const ResultRecord& r : records) {
    if (r.correct == 1) {
      ++correct;
      sumMs += r.rtMs;
    } else {
      ++errors;
    }
  }
  int whole = static_cast<int>(seconds + 0.5);
  std::printf("Session   %zu trial%s, %d error%s, mean RT %s, %d min %02d s\n", records.size(),
              records.size() == 1 ? "" : "s", errors, errors == 1 ? "" : "s",
              correct > 0 ? (std::to_string(static_cast<int>(sumMs / correct + 0.5)) + " ms").c_str() : "-",
              whole / 60, whole % 60);
}

// What a session leaves for the study's repository: its results file and
// timing log (wordrt writes it in the results folder, under the name after
// -timing), the run log, the stimulus file with its manifest and the
// manifest's copy beside the results file.
std::vector<std::string> SessionFilesToKeep(const Study& study, const std::string& subject,
                                            const std::vector<std::string>& wordrt, const std::string& resultsFile,
                                            const std::string& stimulusFile) {
  const std::string resultsFolder = FolderOf(resultsFile);
  const std::string manifest = ManifestNameFor(BaseName(stimulusFile));
  std::vector<std::string> files = {resultsFile, RunLogFor(study), stimulusFile, FolderOf(stimulusFile) + "/" + manifest,
                                    resultsFolder + "/" + ManifestBesideResultsFor(study, subject)};
  for (size_t k = 0; k + 1 < wordrt.size(); ++k) {
    if (wordrt[k] == "-timing") {
      files.push_back(wordrt[k + 1][0] == '/' ? wordrt[k + 1] : resultsFolder + "/" + wordrt[k + 1]);
    }
  }
  return files;
}

}  // namespace

CommandRun SetupSessionCommand(CLI::App& command) {
  auto options = std::make_shared<Options>();
  command.add_option("STUDY", options->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("SUBJECT", options->subject,
                     "the subject's identifier, one the study allows; next: the next subject, reserved on every "
                     "station first")
      ->required();
  command.add_flag("--yes", options->yes, "start at once, without waiting for Enter");
  command.add_flag("--resume", options->resume,
                   "run the trials the subject has not done yet, as the subject's next session");
  command.add_flag("--take", options->take,
                   "run a subject of another station's block ([stations]) on this station all the same");
  command.add_option("--accept-change", options->acceptChange,
                     "run although the study or items file changed since the first session; the reason is logged");
  return [options] {
    NoteStopSignals();
    Study study;
    if (!LoadStudyOrReport(options->study, study)) return kExitUsage;
    // In a shared study: the station's own wordrt, and nothing written
    // through a link another station sent.
    StudyFinding refusal;
    std::string program, unsafe;
    if (!StationProgram(study, program, refusal)) {
      ReportStudyFinding(study, refusal);
      return kExitFindings;
    }
    study.wordrt = program;
    if (!WritesStayInside(study, StudyWritePaths(study), unsafe)) {
      std::fprintf(stderr, "wordrt-kit session: %s; nothing was made or run\n", ShownName(unsafe).c_str());
      return kExitFindings;
    }
    // next: the subject is reserved (and the reservation sent) before
    // anything of the session is made; a session that does not start gives
    // it back.
    HeldReservation reservation(study);
    if (options->subject == kNextSubject) {
      if (options->resume) {
        std::fprintf(stderr, "wordrt-kit session: --resume goes on with a subject already run; name the subject\n");
        return kExitUsage;
      }
      std::string error;
      if (!ReserveNextSubject(study, reservation.reservation, error)) {
        std::fprintf(stderr, "wordrt-kit session: no subject reserved: %s\n", ShownName(error).c_str());
        return kExitFindings;
      }
      reservation.held = true;
      options->subject = reservation.reservation.subject;
    }
    const std::string subject = CanonicalSubject(study, options->subject);
    if (subject.empty()) {
      std::fprintf(stderr, "wordrt-kit session: subject '%s' is not one that %s allows\n", ShownName(options->subject).c_str(),
                   ShownName(study.file).c_str());
      return kExitFindings;
    }
    // A subject of another station's block is that station's to run, online
    // and offline: two stations would run it twice.
    if (const std::string owner = BlockOwner(study, subject);
        !reservation.held && !owner.empty() && owner != StationName(study.folder)) {
      if (!options->take) {
        std::fprintf(stderr,
                     "wordrt-kit session: subject %s is in %s's block of subjects (%s, [stations]): it is %s's to "
                     "run; --take runs it on this station all the same\n",
                     ShownName(subject).c_str(), ShownName(owner).c_str(), ShownName(study.file).c_str(),
                     ShownName(owner).c_str());
        return kExitFindings;
      }
      std::printf("Taking    subject %s of %s's block (--take)\n", ShownName(subject).c_str(), ShownName(owner).c_str());
    }

    // 1. The subject's files made and checked where nothing of the study is.
    ScratchFolder scratch;
    if (std::string reason; !scratch.Make(reason)) {
      const char* tmp = std::getenv("TMPDIR");
      std::fprintf(stderr, "wordrt-kit session: cannot make a scratch folder in %s: %s\n",
                   tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", ShownName(reason).c_str());
      return kExitUsage;
    }
    SubjectFiles made;
    if (!MakeSubjectFiles(study, subject, scratch.path, made)) return kExitFindings;
    if (StopSignalNoted() != 0) {
      std::fprintf(stderr, "wordrt-kit session: stopped by %s; nothing was made or run\n",
                   ShownName(StopSignalName(StopSignalNoted())).c_str());
      return kBreakStop;
    }

    // 2. The subject's marker: one session of a subject at a time.
    HeldLock marker;
    RunLogEntry running;
    std::string error;
    MarkerTake take = TakeSessionMarker(study, subject, marker, running, error);
    if (take == MarkerTake::kRunning) {
      std::fprintf(stderr, "wordrt-kit session: subject %s's session is running (on %s since %s); it is not started "
                   "twice\n", ShownName(subject).c_str(), running.host.empty() ? "this station" : ShownName(running.host).c_str(),
                   running.startTime.empty() ? "just now" : ShownName(running.startTime).c_str());
      return kExitFindings;
    }
    if (take == MarkerTake::kFailed) {
      std::fprintf(stderr, "wordrt-kit session: %s\n", ShownName(error).c_str());
      return kExitUsage;
    }

    // From here until wordrt starts, a session that ends takes its marker
    // back: nothing of it ran, and a refusal leaves no state behind.
    struct MarkerBack {
      const Study& study;
      HeldLock& marker;
      bool keep = false;
      ~MarkerBack() {
        if (!keep) TakeBackSessionMarker(study, marker);
      }
    } markerBack{study, marker};

    // 3. The run log: what killed sessions left, then this subject's history.
    std::vector<RunLogEntry> log;
    {
      HeldLock lock;
      if (!LockStudy(study, lock, error)) {
        std::fprintf(stderr, "wordrt-kit session: %s\n", ShownName(error).c_str());
        return kExitUsage;
      }
      std::vector<std::string> problems;
      for (const RunLogEntry& e : RecoverEndedSessions(study, &marker, problems)) {
        std::printf("Logged    %s\n", ShownName(DescribeRecovered(e)).c_str());
      }
      for (const std::string& problem : problems) std::fprintf(stderr, "wordrt-kit session: %s\n", ShownName(problem).c_str());
      if (!ReadStudyRunLog(study, log, error)) {
        std::fprintf(stderr, "wordrt-kit session: %s\n", ShownName(error).c_str());
        return kExitUsage;
      }
    }
    // A change another station accepted: this session runs on it, said once.
    TellNewAcceptedChanges(study, log);
    Plan plan;
    if (!PlanSession(study, subject, *options, log, made, plan)) return kExitFindings;
    {
      const std::string stimuli = SessionStimuliFolder(study, plan.session);
      const std::string results = SessionResultsFile(study, subject, plan.session);
      const std::string manifest = ManifestNameFor(BaseName(made.stimulusFile));
      if (!WritesStayInside(study, {stimuli + "/" + BaseName(made.stimulusFile), stimuli + "/" + manifest, results,
                                    FolderOf(results) + "/" + ManifestBesideResultsFor(study, subject)},
                            unsafe)) {
        std::fprintf(stderr, "wordrt-kit session: %s; nothing was run\n", ShownName(unsafe).c_str());
        return kExitFindings;
      }
    }
    const StudyFingerprint inputs = Fingerprint(study);
    if (!inputs.error.empty()) {
      // A session logged without its inputs' hashes would go unchecked.
      std::fprintf(stderr, "wordrt-kit session: %s; nothing was run\n", ShownName(inputs.error).c_str());
      return kExitUsage;
    }
    int status = kExitOk;
    if (!CheckInputs(study, *options, log, inputs, status)) return status;

    // 4. From here on the study's folders and the session's files are made.
    std::string stimulusFile;
    if (!PlaceFiles(study, subject, made, plan, stimulusFile)) return kExitUsage;
    if (!KeepInputCopies(study, inputs, error)) std::fprintf(stderr, "wordrt-kit session: %s\n", ShownName(error).c_str());
    std::vector<std::string> wordrt = WordrtCommand(study, subject, plan.session, plan.firstTrial, stimulusFile);
    if (wordrt.empty()) return kExitFindings;
    const std::string resultsFile = SessionResultsFile(study, subject, plan.session);
    const std::string resultsFolder = SessionResultsFolder(study, plan.session);

    RunLogEntry entry;
    entry.startTime = NowIso8601();
    entry.host = HostName();
    entry.station = StationName(study.folder);
    entry.subject = subject;
    entry.list = made.list;
    entry.seed = made.seed;
    // Relative to the study in a shared one: the other stations find it there.
    entry.stimulusFile = IsStudyRepository(study.folder) ? InStudyFolder(study, stimulusFile) : stimulusFile;
    entry.stimulusSha256 = Sha256OfFile(stimulusFile);
    entry.wordrtCommand = ShellLine(wordrt);
    entry.wordrtSha256 = Sha256OfFile(ResolveOnPath(wordrt[0]));
    entry.wordrtVersion = KitVersion();  // built together with the kit
    entry.kitVersion = KitVersion();
    entry.session = plan.session;
    entry.firstTrial = plan.firstTrial;
    entry.resultsFile = InStudyFolder(study, resultsFile);
    entry.studySha256 = inputs.studySha256;
    entry.itemsSha256 = inputs.itemsSha256;
    entry.listsSettings = inputs.listsSettings;
    if (study.plan.given) {
      // The plan this session ran under, and its lines, so that a later
      // change of plan can be named.
      entry.planSha256 = PlanSha256(study);
      if (entry.planSha256.empty()) {
        std::fprintf(stderr, "wordrt-kit session: cannot read %s for the plan's hash: %s; nothing was run\n",
                     ShownName(study.items).c_str(), std::strerror(errno));
        return kExitUsage;
      }
      if (std::string why; !KeepPlan(study, &why)) {
        std::fprintf(stderr, "wordrt-kit session: cannot keep the plan in %s: %s\n",
                     ShownName(KeptPlanFile(study, entry.planSha256)).c_str(), ShownName(why).c_str());
      }
    }
    entry.exitStatusKnown = false;
    entry.note = "running, pid " + std::to_string(getpid());
    if (!WriteSessionMarker(marker, entry)) {
      ReportFileError("session", "write", marker.path, std::strerror(errno), "; nothing was run");
      return kExitUsage;
    }

    // 5. What is about to run, and the experimenter's Enter.
    ApplyModeOptions(study.wordrtOptions);
    const int trials = made.trials - plan.firstTrial + 1;
    std::printf("Subject   %s (list %s, seed %s)\n", ShownName(subject).c_str(), ShownName(made.list).c_str(), ShownName(made.seed).c_str());
    if (plan.session > 1) {
      std::printf("Session   %d, from trial %d of %d\n", plan.session, plan.firstTrial, made.trials);
    }
    std::printf("Stimuli   %s (%d trial%s)\n", ShownName(stimulusFile).c_str(), trials, trials == 1 ? "" : "s");
    std::printf("Results   %s\n", ShownName(resultsFile).c_str());
    std::printf("Command   (in %s) %s\n", ShownName(resultsFolder).c_str(), ShownName(ShellLine(wordrt)).c_str());
    std::printf("Duration  %s\n", ShownName(ExpectedDuration(trials, CopyScreenSettings().waitsToOnsetMs)).c_str());
    Prompt prompt = Prompt::kEnter;
    if (!options->yes) {
      std::printf("Seat the subject, then press Enter to start.\n");
      std::fflush(stdout);
      prompt = WaitForEnter();
    }
    std::fflush(stdout);
    if (prompt == Prompt::kEnd) {
      std::fprintf(stderr, "wordrt-kit session: no Enter on standard input; nothing was run\n");
      DropSessionMarker(marker);
      return kExitFindings;
    }

    // 6. wordrt on this terminal, from the session's results folder. From
    // here on the session's own line ends the reservation.
    reservation.held = false;
    markerBack.keep = true;
    const auto started = std::chrono::steady_clock::now();
    entry.startTime = NowIso8601();
    entry.note.clear();
    WriteSessionMarker(marker, entry);  // with the time it really began
    ProcessOutcome run;
    if (prompt == Prompt::kEnter) run = RunForwardingStops(wordrt, resultsFolder);
    entry.endTime = NowIso8601();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // 7. The log line, whatever happened.
    const int stop = StopSignalNoted();
    entry.exitStatusKnown = true;
    entry.exitStatus = run.started ? run.exitStatus : 127;
    if (!run.started && stop != 0) {
      entry.exitStatus = kBreakStop;
      entry.note = StopSignalName(stop) + " at the prompt; wordrt was not started";
    } else if (stop != 0 && run.exitStatus > 128 && run.exitStatus - 128 == stop) {
      // It came while wordrt was starting, before it took breaks itself.
      entry.exitStatus = kBreakStop;
      entry.note = "wordrt ended by " + StopSignalName(stop) + " before it could take the break";
    } else if (stop != 0) {
      entry.note = StopSignalName(stop) + " during the run";
    }
    std::string unreadable;
    const int records = CountResultRecords(resultsFile, &unreadable);
    entry.trialsRecorded = records < 0 ? 0 : records;
    if (!unreadable.empty()) {
      entry.note += std::string(entry.note.empty() ? "" : "; ") + "results file unreadable: " + unreadable;
    }
    std::string hashReason;
    entry.resultsSha256 = Sha256OfFile(resultsFile, &hashReason);  // status tells a file changed since by it
    if (records >= 0 && entry.resultsSha256.empty()) {
      std::fprintf(stderr, "wordrt-kit session: cannot read %s for its hash: %s; the run log has none for it\n",
                   ShownName(resultsFile).c_str(), ShownName(hashReason).c_str());
    }
    bool logged = false;
    {
      HeldLock lock;
      logged = LockStudy(study, lock, error) && AppendRunLog(RunLogFor(study), entry);
      if (!logged) {
        std::fprintf(stderr, "wordrt-kit session: cannot append to %s: %s; the next status logs the session from "
                     "its marker\n", ShownName(RunLogFor(study)).c_str(), error.empty() ? std::strerror(errno) : ShownName(error).c_str());
      }
    }
    if (logged && !DropSessionMarker(marker, &error)) {
      std::fprintf(stderr, "wordrt-kit session: %s; the next status or session removes it\n", ShownName(error).c_str());
    }
    long long from = 0, to = 0;
    if (ParseIso8601(entry.startTime, from) && ParseIso8601(entry.endTime, to) && to < from) {
      std::fprintf(stderr, "wordrt-kit session: the clock was set back during the session (it ended at %s, before "
                   "its start at %s)\n", ShownName(entry.endTime).c_str(), ShownName(entry.startTime).c_str());
    }
    status = entry.exitStatus;
    if (!run.started && stop == 0) {
      std::fprintf(stderr, "wordrt-kit session: cannot run %s: %s\n", ShownName(wordrt[0]).c_str(), ShownName(run.error).c_str());
    } else if (!unreadable.empty()) {
      std::fprintf(stderr, "wordrt-kit session: wordrt ended with status %d, but its results file %s cannot be read: "
                   "%s; its trials are not counted\n", entry.exitStatus, ShownName(resultsFile).c_str(), ShownName(unreadable).c_str());
      if (status == 0) status = kExitFindings;
    } else if (records < 0) {
      std::printf("\n%s with status %d and wrote no results file; the subject can run again\n",
                  run.started ? "wordrt ended" : "The session stopped", entry.exitStatus);
    } else {
      std::printf("\nwordrt ended with status %d; %d trial%s recorded in %s\n", entry.exitStatus,
                  entry.trialsRecorded, entry.trialsRecorded == 1 ? "" : "s", ShownName(resultsFile).c_str());
      PrintSummary(resultsFile, seconds);
      if (RefreshStudyTable(study, "session", resultsFile) != 0 && status == 0) status = kExitFindings;
    }
    if (!logged && status == 0) status = kExitFindings;

    // 8. One commit of the session's files, and a try to send it.
    const std::string what = "Session " + std::to_string(plan.session) + " of subject " + subject + ": " +
                             std::to_string(entry.trialsRecorded) + (entry.trialsRecorded == 1 ? " trial" : " trials") +
                             ", status " +
                             std::to_string(entry.exitStatus);
    std::vector<std::string> keep = SessionFilesToKeep(study, subject, wordrt, resultsFile, stimulusFile);
    for (const std::string& copy : SharedInputCopies(study, inputs)) keep.push_back(copy);
    if (!entry.planSha256.empty()) keep.push_back(KeptPlanFile(study, entry.planSha256));
    if (plan.session == 1) {
      keep.push_back(SessionStimuliFolder(study, plan.session) + "/" + BaseName(made.summary));  // the lists' summary
    }
    if (!StoreSessionFiles(study, keep, what) && status == 0) {
      status = kExitFindings;
    }
    return status;
  };
}
