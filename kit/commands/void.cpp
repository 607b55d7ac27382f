// `wordrt-kit void STUDY SUBJECT [--session N] --why "..."`: a session that
// does not count (the wrong subject, a re-run by mistake). The run log gets
// a line that says so, nothing in it is rewritten; the session's files move
// to void/SUBJECT-sessionN/ with the reason beside them, so status and
// results treat the subject as if the session had never run.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/analysis/timinglog.h"
#include "kit/base/file.h"
#include "kit/base/sha256.h"
#include "kit/commands/commands.h"
#include "kit/lists/manifest.h"
#include "kit/study/runlog.h"
#include "kit/study/sessionlock.h"
#include "kit/study/study.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studyrun.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/findings.h"

namespace {

std::string HostName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The files of a session that exist: its results file, the manifest beside
// it, and its timing logs.
std::vector<std::string> SessionFiles(const Study& study, const SessionRecord& s) {
  std::vector<std::string> files;
  if (Exists(s.resultsPath)) files.push_back(s.resultsPath);
  std::string manifest = Folder(s.resultsPath) + "/" + Name(ManifestNameFor(StimulusFileFor(study, s.line.subject)));
  if (Exists(manifest)) files.push_back(manifest);
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> cache;
  for (const std::string& log : TimingLogsBeside(s.resultsPath, cache)) files.push_back(log);
  return files;
}

bool MoveIntoVoid(const Study& study, const SessionRecord& s, const std::string& why, const std::string& when) {
  std::vector<std::string> files = SessionFiles(study, s);
  if (files.empty()) return true;
  std::string base = study.folder + "/void";
  if (mkdir(base.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "wordrt-kit void: cannot create %s: %s\n", base.c_str(), std::strerror(errno));
    return false;
  }
  std::string folder = base + "/" + s.line.subject + "-session" + std::to_string(s.line.session);
  for (int k = 2; mkdir(folder.c_str(), 0777) != 0; ++k) {
    if (errno != EEXIST || k > 99) {
      std::fprintf(stderr, "wordrt-kit void: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
      return false;
    }
    folder = base + "/" + s.line.subject + "-session" + std::to_string(s.line.session) + "-" + std::to_string(k);
  }
  std::string reason = "subject " + s.line.subject + ", session " + std::to_string(s.line.session) + " (" +
                       s.line.startTime + "), voided " + when + " on " + HostName() + "\nwhy: " + why + "\nfiles:\n";
  for (const std::string& file : files) reason += "  " + InStudyFolder(study, file) + "\n";
  std::string error;
  if (!WriteNewFile(folder + "/why.txt", reason, error)) {
    std::fprintf(stderr, "wordrt-kit void: cannot write %s/why.txt: %s\n", folder.c_str(), error.c_str());
    return false;
  }
  for (const std::string& file : files) {
    if (rename(file.c_str(), (folder + "/" + Name(file)).c_str()) != 0) {
      std::fprintf(stderr, "wordrt-kit void: cannot move %s into %s: %s\n", file.c_str(), folder.c_str(),
                   std::strerror(errno));
      return false;
    }
  }
  std::printf("Moved     %zu file%s into %s\n", files.size(), files.size() == 1 ? "" : "s", folder.c_str());
  return true;
}

}  // namespace

CommandRun SetupVoidCommand(CLI::App& command) {
  struct Options {
    std::string study;
    std::string subject;
    int session = 0;
    std::string why;
  };
  auto options = std::make_shared<Options>();
  command.add_option("STUDY", options->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("SUBJECT", options->subject, "the subject whose session does not count")->required();
  command.add_option("--session", options->session, "the session (default: the subject's last one that counts)");
  command.add_option("--why", options->why, "the reason, kept in the run log and beside the files")->required();
  return [options] {
    Study study;
    if (!LoadStudyOrReport(options->study, study)) return kExitUsage;
    const std::string subject = CanonicalSubject(study, options->subject);
    if (subject.empty()) {
      std::fprintf(stderr, "wordrt-kit void: subject '%s' is not one that %s allows\n", ShownName(options->subject).c_str(),
                   study.file.c_str());
      return kExitFindings;
    }
    if (options->why.find_first_not_of(" \t") == std::string::npos) {
      std::fprintf(stderr, "wordrt-kit void: --why needs the reason in words\n");
      return kExitUsage;
    }
    HeldLock marker;
    RunLogEntry running;
    std::string error;
    MarkerTake take = TakeSessionMarker(study, subject, marker, running, error);
    if (take == MarkerTake::kRunning) {
      std::fprintf(stderr, "wordrt-kit void: subject %s's session is running (since %s); void it when it has ended\n",
                   ShownName(subject).c_str(), running.startTime.c_str());
      return kExitFindings;
    }
    if (take == MarkerTake::kFailed) {
      std::fprintf(stderr, "wordrt-kit void: %s\n", error.c_str());
      return kExitUsage;
    }
    HeldLock lock;
    if (!LockStudy(study, lock, error)) {
      std::fprintf(stderr, "wordrt-kit void: %s\n", error.c_str());
      return kExitUsage;
    }
    std::vector<std::string> problems;
    RecoverEndedSessions(study, &marker, problems);
    for (const std::string& problem : problems) std::fprintf(stderr, "wordrt-kit void: %s\n", problem.c_str());
    std::vector<RunLogEntry> log;
    if (!ReadStudyRunLog(study, log, error)) {
      std::fprintf(stderr, "wordrt-kit void: %s\n", error.c_str());
      return kExitUsage;
    }
    std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
    const SubjectHistory& history = histories[subject];
    const SessionRecord* chosen = nullptr;
    for (const SessionRecord& s : history.sessions) {
      if (options->session == 0 ? !s.voided : s.line.session == options->session) chosen = &s;
    }
    if (chosen == nullptr) {
      if (options->session == 0) {
        std::fprintf(stderr, "wordrt-kit void: subject %s has no session that counts\n", ShownName(subject).c_str());
      } else {
        std::fprintf(stderr, "wordrt-kit void: subject %s has no session %d in %s\n", ShownName(subject).c_str(),
                     options->session, RunLogFor(study).c_str());
      }
      return kExitFindings;
    }
    const std::string when = NowIso8601();
    if (chosen->voided) {
      // Voided before: only files a killed void left in place are moved.
      if (SessionFiles(study, *chosen).empty()) {
        std::fprintf(stderr, "wordrt-kit void: session %d of subject %s is void already (%s)\n",
                     chosen->line.session, ShownName(subject).c_str(), chosen->voidReason.c_str());
        return kExitFindings;
      }
      return MoveIntoVoid(study, *chosen, chosen->voidReason, when) ? kExitOk : kExitUsage;
    }
    // The line first: a void killed halfway leaves the decision logged, and
    // running it again moves what is left.
    RunLogEntry line;
    line.event = kEventVoid;
    line.startTime = line.endTime = when;
    line.host = HostName();
    line.station = StationName(study.folder);
    line.subject = subject;
    line.kitVersion = KitVersion();
    line.session = chosen->line.session;
    line.firstTrial = chosen->line.firstTrial;
    line.resultsFile = chosen->line.resultsFile.empty() ? InStudyFolder(study, chosen->resultsPath)
                                                        : chosen->line.resultsFile;
    line.resultsSha256 = Sha256OfFile(chosen->resultsPath);
    line.trialsRecorded = chosen->records < 0 ? 0 : chosen->records;
    line.note = options->why;
    if (!AppendRunLog(RunLogFor(study), line)) {
      std::fprintf(stderr, "wordrt-kit void: cannot append to %s: %s; nothing was voided\n",
                   RunLogFor(study).c_str(), std::strerror(errno));
      return kExitUsage;
    }
    std::printf("Voided    session %d of subject %s (%s): %s\n", chosen->line.session, ShownName(subject).c_str(),
                chosen->line.startTime.c_str(), options->why.c_str());
    if (!MoveIntoVoid(study, *chosen, options->why, when)) return kExitUsage;
    DropSessionMarker(marker);
    return RefreshStudyTable(study) == 0 ? kExitOk : kExitFindings;
  };
}
