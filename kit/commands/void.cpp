// `wordrt-kit void STUDY SUBJECT [--session N] [--station ROOM] --why "..."`:
// a session that does not count (the wrong subject, a re-run by mistake, the
// same subject run on two stations). The run log gets a line that says so,
// nothing in it is rewritten; the session's files move to
// void/SUBJECT-sessionN/ (void/STATION/... in a shared study) with the reason
// beside them, so status and results treat the subject as if the session had
// never run. In a shared study the void is a commit, sent like a session's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit/tables/timinglog.h"
#include "kit/base/file.h"
#include "kit/base/host.h"
#include "kit/base/sha256.h"
#include "kit/commands/commands.h"
#include "kit/lists/manifest.h"
#include "kit/study/pulledsafety.h"
#include "kit/study/runlog.h"
#include "kit/study/sessionlock.h"
#include "kit/study/study.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studyrun.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/findings.h"

namespace {

// A path with no slash comes back whole from both helpers: rfind gives npos, which substr takes as
// "to the end" here, and npos + 1 wraps to 0 in Name.
std::string Folder(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string Name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The files of a session that exist: its results file, the manifest beside
// it, and its timing logs.
std::vector<std::string> SessionFiles(const Study& study, const SessionRecord& s) {
  // The disk is asked, not the log, so files an earlier void has moved drop out. Running a
  // half-finished void again relies on this, and an empty list means nothing is left to move.
  std::vector<std::string> files;
  if (Exists(s.resultsPath)) files.push_back(s.resultsPath);
  std::string manifest = Folder(s.resultsPath) + "/" + ManifestBesideResultsFor(study, s.line.subject);
  if (Exists(manifest)) files.push_back(manifest);
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> cache;
  for (const std::string& log : TimingLogsBeside(s.resultsPath, cache)) files.push_back(log);
  return files;
}

bool MakeFolder(const std::string& path) {
  std::string reason;
  if (EnsureFolder(path, reason)) return true;
  ReportFileError("void", "create", path, reason);
  return false;
}

// The first words of a void's why.txt: the session, where and when it ran.
std::string ReasonHead(const Study& study, const SessionRecord& s) {
  return "subject " + s.line.subject + ", session " + std::to_string(s.line.session) +
         (IsStudyRepository(study.folder) ? " on " + s.station : "") + " (" + s.line.startTime + "), voided ";
}

// Whether folder is this session's void begun by a call that was killed
// before it ended: a why.txt that names the session and none of the files
// still to move; or a why.txt not written yet (missing or empty) in a folder
// that holds nothing else. Its other files go to have, by name.
bool UnfinishedVoid(const Study& study, const SessionRecord& s, const std::string& folder,
                    const std::vector<std::string>& files, std::vector<std::string>& have) {
  std::vector<std::string> names;
  std::string text, reason;
  if (!ListFolder(folder, names, reason)) return false;
  have.clear();
  for (const std::string& name : names) {
    if (name != "why.txt" && name.rfind("why.txt.tmp-", 0) != 0) have.push_back(name);  // its writing killed
  }
  const bool begun = ReadFileHead(folder + "/why.txt", 4096, text, reason) && !text.empty();
  if (!begun) return have.empty();
  if (text.rfind(ReasonHead(study, s), 0) != 0) return false;
  for (const std::string& file : files) {
    if (std::find(have.begin(), have.end(), Name(file)) != have.end()) return false;
  }
  return true;
}

// Moves the session's files into a void folder of their own (the one a
// killed void of this session began, when there is one); touched gets every
// path it removed or made (for the void's commit).
bool MoveIntoVoid(const Study& study, const SessionRecord& s, const std::string& why, const std::string& when,
                  std::vector<std::string>& touched) {
  std::vector<std::string> files = SessionFiles(study, s);
  if (files.empty()) return true;
  std::string base = StationFolder(study, study.folder + "/void");
  if (!MakeFolder(study.folder + "/void") || !MakeFolder(base)) return false;
  const std::string stem = base + "/" + s.line.subject + "-session" + std::to_string(s.line.session);
  std::string folder = stem;
  std::vector<std::string> moved;  // by a killed void of this session
  for (int k = 2; mkdir(folder.c_str(), 0777) != 0; ++k) {
    const int failure = errno;
    if (failure == EEXIST && UnfinishedVoid(study, s, folder, files, moved)) break;
    if (failure != EEXIST || k > 99) {
      ReportFileError("void", "create", folder, std::strerror(failure));
      return false;
    }
    folder = stem + "-" + std::to_string(k);
  }
  RemoveDeadTemporaries(folder);  // a why.txt a killed void began
  for (const std::string& name : moved) {
    touched.push_back(Folder(s.resultsPath) + "/" + name);
    touched.push_back(folder + "/" + name);
  }
  std::string text, error;
  if (!ReadFileHead(folder + "/why.txt", 4096, text, error) || text.empty()) {
    std::string reason = ReasonHead(study, s) + when + " on " + HostName() + "\nwhy: " + why + "\nfiles:\n";
    for (const std::string& name : moved) reason += "  " + InStudyFolder(study, Folder(s.resultsPath) + "/" + name) + "\n";
    for (const std::string& file : files) reason += "  " + InStudyFolder(study, file) + "\n";
    if (!ReplaceFile(folder + "/why.txt", reason, error)) {
      ReportFileError("void", "write", folder + "/why.txt", error);
      return false;
    }
  }
  touched.push_back(folder + "/why.txt");
  for (const std::string& file : files) {
    if (rename(file.c_str(), (folder + "/" + Name(file)).c_str()) != 0) {
      ReportFileError("void", "move", file + " into " + folder, std::strerror(errno));
      return false;
    }
    touched.push_back(file);
    touched.push_back(folder + "/" + Name(file));
  }
  std::printf("Moved     %zu file%s into %s\n", files.size(), files.size() == 1 ? "" : "s", ShownName(folder).c_str());
  return true;
}

void Unlock(HeldLock& lock) {
  if (lock.fd >= 0) close(lock.fd);
  // With -1 a second call does nothing; closing the same number twice could hit a descriptor
  // opened since.
  lock.fd = -1;
}

// The void's commit message: the session, where it ran, and why.
std::string VoidMessage(const Study& study, const SessionRecord& s, const std::string& why) {
  return "Void session " + std::to_string(s.line.session) + " of subject " + s.line.subject + " (" +
         InStudyFolder(study, s.resultsPath) + ", run on " + s.station + " at " + s.line.startTime + "): " + why;
}

}  // namespace

CommandRun SetupVoidCommand(CLI::App& command) {
  struct Options {
    std::string study;
    std::string subject;
    int session = 0;
    std::string station;
    std::string why;
  };
  auto options = std::make_shared<Options>();
  command.add_option("STUDY", options->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("SUBJECT", options->subject, "the subject whose session does not count")->required();
  command.add_option("--session", options->session, "the session (default: the subject's last one that counts)");
  command.add_option("--station", options->station,
                     "the station that ran it, when two stations ran a session of that number");
  command.add_option("--why", options->why, "the reason, kept in the run log and beside the files")->required();
  return [options] {
    Study study;
    if (!LoadStudyOrReport(options->study, study)) return kExitUsage;
    std::string unsafe;
    if (!WritesStayInside(study, StudyWritePaths(study), unsafe)) {
      std::fprintf(stderr, "wordrt-kit void: %s; nothing was changed\n", ShownName(unsafe).c_str());
      return kExitFindings;
    }
    const std::string subject = CanonicalSubject(study, options->subject);
    if (subject.empty()) {
      std::fprintf(stderr, "wordrt-kit void: subject '%s' is not one that %s allows\n", ShownName(options->subject).c_str(),
                   ShownName(study.file).c_str());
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
                   ShownName(subject).c_str(), ShownName(running.startTime).c_str());
      return kExitFindings;
    }
    if (take == MarkerTake::kFailed) {
      std::fprintf(stderr, "wordrt-kit void: %s\n", ShownName(error).c_str());
      return kExitUsage;
    }
    // No program the void starts (git, the study table's results) holds the
    // marker on: a void killed outright lets it go at once.
    fcntl(marker.fd, F_SETFD, FD_CLOEXEC);
    // However the void ends, it gives its marker back, and a refusal leaves
    // nothing of the state it made to take it.
    HeldLock lock;
    struct MarkerBack {
      const Study& study;
      HeldLock& marker;
      HeldLock& lock;
      ~MarkerBack() {
        Unlock(lock);
        TakeBackSessionMarker(study, marker);
      }
    } markerBack{study, marker, lock};
    if (!LockStudy(study, lock, error)) {
      std::fprintf(stderr, "wordrt-kit void: %s\n", ShownName(error).c_str());
      return kExitUsage;
    }
    std::vector<std::string> problems;
    RecoverEndedSessions(study, &marker, problems);
    for (const std::string& problem : problems) std::fprintf(stderr, "wordrt-kit void: %s\n", ShownName(problem).c_str());
    std::vector<RunLogEntry> log;
    if (!ReadStudyRunLog(study, log, error)) {
      std::fprintf(stderr, "wordrt-kit void: %s\n", ShownName(error).c_str());
      return kExitUsage;
    }
    std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
    const SubjectHistory& history = histories[subject];
    const SessionRecord* chosen = nullptr;
    for (const SessionRecord& s : history.sessions) {
      if (!options->station.empty() && s.station != options->station) continue;
      if (options->session == 0 ? !s.voided : s.line.session == options->session) chosen = &s;
    }
    // Run again after a void was killed halfway: its session is the one to
    // finish, before any other is voided.
    for (const SessionRecord& s : history.sessions) {
      if (options->session != 0 || !s.voided || SessionFiles(study, s).empty()) continue;
      if (options->station.empty() || s.station == options->station) chosen = &s;
    }
    const std::string on = options->station.empty() ? "" : " on station " + options->station;
    if (chosen == nullptr) {
      if (options->session == 0) {
        std::fprintf(stderr, "wordrt-kit void: subject %s has no session that counts%s\n", ShownName(subject).c_str(),
                     ShownName(on).c_str());
      } else {
        std::fprintf(stderr, "wordrt-kit void: subject %s has no session %d%s in the run log\n", ShownName(subject).c_str(),
                     options->session, ShownName(on).c_str());
      }
      return kExitFindings;
    }
    // Two stations that ran a session of this number (one of them voided
    // already, perhaps): the lab says which, the kit never guesses.
    if (options->station.empty()) {
      std::vector<const SessionRecord*> same;
      bool otherStation = false;
      for (const SessionRecord& s : history.sessions) {
        if (s.line.session != chosen->line.session) continue;
        same.push_back(&s);
        otherStation = otherStation || s.station != chosen->station;
      }
      if (otherStation) {
        std::string runs, stations;
        for (const SessionRecord* s : same) {
          runs += std::string(runs.empty() ? "" : ", ") + "on " + s->station + " at " + s->line.startTime + " (" +
                  InStudyFolder(study, s->resultsPath) + (s->voided ? ", void already)" : ")");
          stations += (stations.empty() ? "" : " or ") + std::string("--station ") + s->station;
        }
        std::fprintf(stderr, "wordrt-kit void: subject %s ran session %d on more than one station: %s\nName the "
                     "session to void: %s\n", ShownName(subject).c_str(), chosen->line.session, ShownName(runs).c_str(), ShownName(stations).c_str());
        return kExitFindings;
      }
    }
    const std::string when = NowIso8601();
    if (chosen->voided || chosen->voidPending) {
      // Voided before: only files a killed void left in place are moved.
      if (SessionFiles(study, *chosen).empty()) {
        std::fprintf(stderr, "wordrt-kit void: session %d of subject %s is void already (%s)\n",
                     chosen->line.session, ShownName(subject).c_str(), ShownName(chosen->voidReason).c_str());
        return kExitFindings;
      }
      std::vector<std::string> touched = {RunLogFor(study)};
      bool moved = MoveIntoVoid(study, *chosen, chosen->voidReason, when, touched);
      Unlock(lock);
      bool stored = StoreVoidFiles(study, touched, VoidMessage(study, *chosen, chosen->voidReason));
      return moved && stored ? kExitOk : kExitUsage;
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
                   ShownName(RunLogFor(study)).c_str(), std::strerror(errno));
      return kExitUsage;
    }
    const std::string where = IsStudyRepository(study.folder) ? " on " + chosen->station : "";
    std::printf("Voided    session %d of subject %s%s (%s): %s\n", chosen->line.session, ShownName(subject).c_str(),
                ShownName(where).c_str(), ShownName(chosen->line.startTime).c_str(), ShownName(options->why).c_str());
    std::vector<std::string> touched = {RunLogFor(study)};
    const bool moved = MoveIntoVoid(study, *chosen, options->why, when, touched);
    DropSessionMarker(marker);
    Unlock(lock);  // the commit takes the study's lock itself
    // The decision goes to every station, also when a file could not move.
    if (!StoreVoidFiles(study, touched, VoidMessage(study, *chosen, options->why)) || !moved) return kExitUsage;
    return RefreshStudyTable(study, "void") == 0 ? kExitOk : kExitFindings;
  };
}
