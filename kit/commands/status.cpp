// `wordrt-kit status STUDY`: who has run, from the run log and the results
// files: complete, stopped (and where a resume would begin), running now, or
// not yet; and what needs a look: results files the log does not know or
// that changed since their session, logged ones gone missing, a clock set
// back, and inputs changed since the first session. Sessions killed outright
// are logged first, from their markers.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "kit/base/file.h"
#include "kit/base/filesys.h"
#include "kit/base/sha256.h"
#include "kit/base/subprocess.h"
#include "kit/commands/commands.h"
#include "kit/analysis/plan.h"
#include "kit/study/acceptchange.h"
#include "kit/study/pulledsafety.h"
#include "kit/study/reservations.h"
#include "kit/study/runlog.h"
#include "kit/study/sessionlock.h"
#include "kit/study/study.h"
#include "kit/study/studychanges.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studyrun.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/wordrtfiles.h"
#include "kit/wordrt/findings.h"

namespace {

// The width of the station column: a shared study's rows name the station
// that ran the session; a plain study's have no such column (0).
int stationWidth = 0;

void Row(const std::string& subject, const char* state, const std::string& trials, const std::string& detail,
         const std::string& station = "") {
  if (stationWidth > 0) {
    std::printf("%-8s %-10s %-7s %-*s %s\n", ShownName(subject).c_str(), state, ShownName(trials).c_str(), stationWidth,
                station.empty() ? "-" : ShownName(station).c_str(), ShownName(detail).c_str());
  } else {
    std::printf("%-8s %-10s %-7s %s\n", ShownName(subject).c_str(), state, ShownName(trials).c_str(), ShownName(detail).c_str());
  }
}

// Adds a plain "s" for every count but 1: "1 file", "0 files". Fits only words with a regular
// plural.
std::string Plural(int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// The folders in folder, by path.
std::vector<std::string> Subfolders(const std::string& folder) {
  std::vector<std::string> found;
  // A folder that cannot be opened gives an empty list, the same as one without subfolders.
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* item = readdir(dir)) {
      std::string name = item->d_name;
      // "." and ".." are folders too; letting them through would make the callers list the folder
      // itself and its parent.
      if (name != "." && name != ".." && IsFolder(folder + "/" + name)) found.push_back(folder + "/" + name);
    }
    closedir(dir);
  }
  // readdir gives no fixed order; sorting keeps the report the same from run to run.
  std::sort(found.begin(), found.end());
  return found;
}

// The folders wordrt writes results into: the results folder, its session
// folders, and in a shared study each station's folder and its session
// folders.
std::vector<std::string> ResultsFolders(const Study& study) {
  std::vector<std::string> folders = {study.resultsFolder};
  const bool shared = IsStudyRepository(study.folder);
  for (const std::string& sub : Subfolders(study.resultsFolder)) {
    // compare looks at no more than the first 7 characters and copes with shorter names, so
    // "session2" matches and "s1" does not.
    const bool session = BaseName(sub).compare(0, 7, "session") == 0;
    if (session || shared) folders.push_back(sub);
    // Only a shared study's station folders are searched one level deeper: results/roomA adds
    // itself and results/roomA/session2. In a plain study a folder not named session... is left
    // out altogether.
    if (session || !shared) continue;
    for (const std::string& inner : Subfolders(sub)) {
      if (BaseName(inner).compare(0, 7, "session") == 0) folders.push_back(inner);
    }
  }
  return folders;
}

// The first four count subjects, and a subject adds to at most one of them. unknown counts
// findings instead: one subject can add several, and a single one is enough to change the exit
// status.
struct Counts {
  int complete = 0, stopped = 0, running = 0, waiting = 0, unknown = 0;
};

// One subject's line, and its flags.
void ShowSubject(const Study& study, const std::string& subject, const SubjectHistory* history,
                 const RunLogEntry* running, const SessionConflict* conflict, Counts& counts,
                 std::set<std::string>& known) {
  const std::string first = SessionResultsFile(study, subject, 1);
  known.insert(first);
  if (running != nullptr) {
    ++counts.running;
    std::string results = running->resultsFile.empty() ? first : study.folder + "/" + running->resultsFile;
    int records = CountResultRecords(results);
    known.insert(results);
    Row(subject, "running", records < 0 ? "-" : std::to_string(records),
        "session " + std::to_string(running->session) + " on " + running->host + " since " + running->startTime,
        running->station);
  }
  if (history == nullptr || history->sessions.empty()) {
    int records = CountResultRecords(first);
    if (running != nullptr) return;
    if (records < 0) {
      ++counts.waiting;
      Row(subject, "not yet", "-", "");
    } else {
      ++counts.unknown;
      Row(subject, "UNLOGGED", std::to_string(records), first + " exists but the run log does not know it",
          stationWidth > 0 ? StationName(study.folder) : "");
    }
    return;
  }
  for (const SessionRecord& s : history->sessions) known.insert(s.resultsPath);
  std::vector<const SessionRecord*> counting = history->Counting();
  if (running == nullptr && conflict != nullptr) {
    // Neither complete nor stopped: two stations' runs, each with its trials
    // (the CONFLICT rows below), until the lab voids all but one.
    std::string trials, detail;
    for (const SessionRecord* s : conflict->records) {
      trials += (trials.empty() ? "" : "+") + std::to_string(s->records);
      detail += (detail.empty() ? "" : ", ") + s->station + " " + Plural(s->records, "trial");
    }
    Row(subject, "conflict", trials,
        "session " + std::to_string(conflict->session) + " ran on " +
            Plural(static_cast<int>(conflict->records.size()), "station") + ": " + detail + " (below)",
        "-");
  } else if (running == nullptr) {
    if (counting.empty()) {
      ++counts.waiting;
      const SessionRecord& last = history->sessions.back();
      std::string detail;
      if (last.voided) {
        detail = "session " + std::to_string(last.line.session) + " was voided: " + last.voidReason;
      } else if (!last.line.exitStatusKnown) {
        detail = "the session on " + last.line.startTime + " ended without a log before wordrt made a results file";
      } else {
        detail = "the session on " + last.line.startTime + " ended with status " +
                 std::to_string(last.line.exitStatus) + " before wordrt made a results file";
      }
      Row(subject, "not yet", "-", detail, last.station);
    } else {
      const SessionRecord& last = *counting.back();
      int covered = history->NextTrial() - 1;
      int listLength = ListLength(study, subject, *history);
      bool complete = listLength > 0 ? covered >= listLength : last.line.exitStatusKnown && last.line.exitStatus == 0;
      std::string sessions = counting.size() == 1 ? "" : ", " + Plural(static_cast<int>(counting.size()), "session");
      if (complete) {
        ++counts.complete;
        Row(subject, "complete", std::to_string(covered), "list " + last.line.list + ", " + last.line.startTime + sessions,
            last.station);
      } else {
        ++counts.stopped;
        std::string how;
        if (!last.line.exitStatusKnown) {
          how = "ended without a log";
        } else {
          how = std::string(last.line.exitStatus == 255 ? "break stop" : "error stop") + " (status " +
                std::to_string(last.line.exitStatus) + ")";
        }
        Row(subject, "stopped", std::to_string(covered),
            how + ", list " + last.line.list + ", " + last.line.startTime + sessions +
                (listLength > 0 ? "; --resume runs trials " + std::to_string(covered + 1) + "-" +
                                      std::to_string(listLength)
                                : ""),
            last.station);
      }
    }
  }
  for (const SessionRecord* s : counting) {
    if (running != nullptr && s->line.session == running->session) continue;
    if (s->records < 0 && !s->unreadable.empty()) {
      ++counts.unknown;
      Row(subject, "UNREADABLE", "-",
          "session " + std::to_string(s->line.session) + " logged on " + s->line.startTime + ": its results file " +
              (s->resultsPath.empty() ? "'" + s->line.resultsFile + "'" : s->resultsPath) + " is not read: " +
              s->unreadable,
          s->station);
    } else if (s->records < 0) {
      ++counts.unknown;
      Row(subject, "MISSING", "-",
          "session " + std::to_string(s->line.session) + " logged on " + s->line.startTime + ", but " +
              s->resultsPath + " is missing (wordrt-kit void takes a session back)",
          s->station);
    } else if (s->records != s->line.trialsRecorded) {
      ++counts.unknown;
      Row(subject, "CHANGED", std::to_string(s->records),
          "the log recorded " + std::to_string(s->line.trialsRecorded) + " trials; the file has changed since",
          s->station);
    } else if (!s->line.resultsSha256.empty() &&
               Sha256OfPulledFile(s->resultsPath, kMostResultsFileBytes) != s->line.resultsSha256) {
      ++counts.unknown;
      Row(subject, "CHANGED", std::to_string(s->records),
          s->resultsPath + " differs from the file the session left (its SHA-256 in the run log)", s->station);
    }
  }
}

// A session of one number that counts on two stations: each of them, and
// what settles it.
void ShowConflict(const Study& study, const SessionConflict& conflict, Counts& counts) {
  ++counts.unknown;
  for (const SessionRecord* s : conflict.records) {
    Row(conflict.subject, "CONFLICT", std::to_string(s->records),
        "session " + std::to_string(conflict.session) + " at " + s->line.startTime + ", " +
            InStudyFolder(study, s->resultsPath),
        s->station);
  }
  std::printf("         %s\n", ShownName(DescribeConflict(study, conflict)).c_str());
}

// The study table made before the results of a session that counts (its
// refresh failed: a full disk, a folder that could not be written): said, so
// that a subject shown complete is not taken to be in the table.
bool ShowStaleTable(const Study& study, const std::map<std::string, SubjectHistory>& histories) {
  const std::string table = study.analysisFolder + "/" + study.name + "-trials.csv";
  struct stat made {};
  const bool there = FsStat(table.c_str(), &made) == 0;
  std::vector<std::string> after;
  for (const auto& [subject, history] : histories) {
    for (const SessionRecord* s : history.Counting()) {
      struct stat st {};
      // A session killed outright never got to make the table; one that
      // ended did, so a table older than its results file failed.
      if (s->records < 0 || !s->line.exitStatusKnown || FsStat(s->resultsPath.c_str(), &st) != 0) continue;
      if (!there || st.st_mtim.tv_sec > made.st_mtim.tv_sec ||
          (st.st_mtim.tv_sec == made.st_mtim.tv_sec && st.st_mtim.tv_nsec > made.st_mtim.tv_nsec)) {
        after.push_back("subject " + subject + " session " + std::to_string(s->line.session));
        break;
      }
    }
  }
  if (after.empty()) return false;
  std::string names;
  for (size_t k = 0; k < after.size() && k < 5; ++k) names += (k == 0 ? "" : ", ") + after[k];
  if (after.size() > 5) names += " and " + std::to_string(after.size() - 5) + " more";
  std::printf("\nStudy table %s %s: %s (the table could not be made after it: a full disk, say); %s makes it again\n",
              ShownName(table).c_str(), there ? "was made before the results it lacks" : "is not made",
              ShownName(names).c_str(),
              IsStudyRepository(study.folder) ? ("`wordrt-kit sync " + ShellLine({study.folder}) + "`").c_str()
                                              : "the next session");
  return true;
}

// The subjects on each list that are complete or under way (a counting
// session), over every station: how even the lists are.
void ShowListBalance(const Study& study, const std::map<std::string, SubjectHistory>& histories) {
  std::map<std::string, int> subjects;
  for (const std::string& subject : study.subjects) {
    auto history = histories.find(subject);
    if (history == histories.end()) continue;
    std::vector<const SessionRecord*> counting = history->second.Counting();
    if (!counting.empty()) ++subjects[counting.front()->line.list];
  }
  if (subjects.empty()) return;
  std::string text;
  for (const auto& [list, count] : subjects) {
    text += (text.empty() ? "" : ", ") + std::string("list ") + list + ": " + Plural(count, "subject");
  }
  std::printf("\nLists     %s (complete or under way, every station)\n", ShownName(text).c_str());
}

// Each station that ran sessions, and what this one has not sent to the
// shared store (from git: its commits the store did not have at the last
// sync); another station's unsent work shows once it syncs.
void ShowStations(const Study& study, const std::vector<RunLogEntry>& log) {
  const std::string self = StationName(study.folder);
  std::map<std::string, std::pair<int, std::string>> stations;  // sessions, last start
  stations[self];
  for (const RunLogEntry& e : log) {
    if (e.event != kEventSession) continue;
    auto& [sessions, last] = stations[e.station.empty() ? e.host : e.station];
    ++sessions;
    last = e.startTime;
  }
  std::printf("\nStations:\n");
  for (const auto& [station, seen] : stations) {
    std::string line = "  " + station + (station == self ? " (this station)" : "") + ": " +
                       Plural(seen.first, "session") + (seen.second.empty() ? "" : ", last " + seen.second);
    if (station != self) {
      const std::string stored = LastStoredCommit(study, station);
      std::printf("%s; %s\n", ShownName(line).c_str(),
                  stored.empty() ? "nothing of it in the shared store as last synced"
                                 : ShownName("its last commit in the shared store " + stored + " (as last synced)").c_str());
      continue;
    }
    std::vector<std::string> unsent;
    std::string why;
    const bool store = UnsentCommits(study, unsent, why);
    // A session's files wait here uncommitted too (killed, or its commit
    // failed): "all sent" must not be said of them, with a store or without.
    std::vector<std::string> loose;
    std::string looseWhy;
    if (!UncommittedSessionFiles(study, loose, looseWhy)) {
      std::printf("%s; %s\n", ShownName(line).c_str(), ShownName(looseWhy).c_str());
      continue;
    }
    if (!store) {
      std::printf("%s; %s\n", ShownName(line).c_str(), ShownName(why).c_str());
      if (loose.empty()) continue;
      std::printf("  %s of sessions not committed yet (`wordrt-kit sync %s` commits them):\n",
                  Plural(static_cast<int>(loose.size()), "file").c_str(), ShownName(ShellLine({study.folder})).c_str());
      for (const std::string& file : loose) std::printf("    %s\n", ShownName(file).c_str());
      continue;
    }
    if (unsent.empty() && loose.empty()) {
      std::printf("%s; all sent to the shared store\n", ShownName(line).c_str());
      continue;
    }
    std::string waiting;
    if (!unsent.empty()) waiting = Plural(static_cast<int>(unsent.size()), "commit") + " not sent yet";
    if (!loose.empty()) {
      waiting += (waiting.empty() ? "" : " and ") + Plural(static_cast<int>(loose.size()), "file") +
                 " of sessions not committed yet";
    }
    std::printf("%s; %s (`wordrt-kit sync %s` %s):\n", ShownName(line).c_str(), ShownName(waiting).c_str(),
                ShownName(ShellLine({study.folder})).c_str(), loose.empty() ? "sends them" : "commits and sends them");
    for (const std::string& commit : unsent) std::printf("    %s\n", ShownName(commit).c_str());
    for (const std::string& file : loose) std::printf("    %s\n", ShownName(file).c_str());
  }
}

// The subjects `session STUDY next` reserved that no session has run yet.
void ShowReservations(const Study& study, const std::vector<RunLogEntry>& log) {
  const std::vector<Reservation> open = OpenReservations(log);
  if (open.empty()) return;
  const long long now = static_cast<long long>(std::time(nullptr));
  std::printf("\nReserved:\n");
  for (const Reservation& r : open) std::printf("  %s\n", ShownName(DescribeReservation(study, r, now)).c_str());
}

}  // namespace

CommandRun SetupStatusCommand(CLI::App& command) {
  auto studyPath = std::make_shared<std::string>();
  command.add_option("STUDY", *studyPath, "the study file, or the folder that holds study.toml")->required();
  return [studyPath] {
    Study study;
    if (!LoadStudyOrReport(*studyPath, study)) return kExitUsage;
    // In a shared study: what sync brought that the station refuses.
    int refused = 0;
    StudyFinding program;
    std::string programPath, unsafe;
    if (!StationProgram(study, programPath, program)) {
      ++refused;
      ReportStudyFinding(study, program);
    }
    const bool writable = WritesStayInside(study, StudyWritePaths(study), unsafe);
    if (!writable) {
      ++refused;
      std::fprintf(stderr, "wordrt-kit status: %s\n", ShownName(unsafe).c_str());
    }
    // Sessions killed outright: their lines first. A marker that holds no
    // session's line is a finding.
    // (An earlier kit's state folder is moved out of git's reach by the lock.)
    if (writable && (IsFolder(StationStateFolder(study.folder) + "/running") || IsFolder(study.folder + "/.wordrt-kit"))) {
      HeldLock lock;
      std::string error;
      std::vector<std::string> problems;
      int unreadable = 0;
      if (!LockStudy(study, lock, error)) problems.push_back(error);
      for (const RunLogEntry& e : lock.fd >= 0 ? RecoverEndedSessions(study, nullptr, problems, &unreadable)
                                               : std::vector<RunLogEntry>{}) {
        std::printf("Logged %s\n\n", ShownName(DescribeRecovered(e)).c_str());
      }
      for (const std::string& problem : problems) std::fprintf(stderr, "wordrt-kit status: %s\n", ShownName(problem).c_str());
      refused += unreadable;
    }
    std::vector<RunLogEntry> log;
    std::string error;
    std::vector<std::string> logFindings;  // lines of other stations' logs that do not count
    if (!ReadStudyRunLog(study, log, error, &logFindings)) {
      std::fprintf(stderr, "wordrt-kit status: %s\n", ShownName(error).c_str());
      return kExitUsage;
    }
    std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
    std::map<std::string, RunLogEntry> running;
    for (const RunLogEntry& e : RunningSessions(study)) running[e.subject] = e;

    const bool shared = IsStudyRepository(study.folder);
    stationWidth = 0;
    if (shared) {
      stationWidth = std::max<int>(7, static_cast<int>(StationName(study.folder).size()));
      for (const RunLogEntry& e : log) {
        // (as wide as a station's name may be, whatever a log holds)
        stationWidth = std::max(stationWidth, std::min(40, static_cast<int>(std::max(e.station.size(), e.host.size()))));
      }
    }
    const std::vector<SessionConflict> conflicts = SessionConflicts(histories);

    Counts counts;
    counts.unknown = refused;
    std::set<std::string> known;
    Row("subject", "state", "trials", "detail", "station");
    for (const std::string& subject : study.subjects) {
      auto history = histories.find(subject);
      auto now = running.find(subject);
      const SessionConflict* inConflict = nullptr;
      for (const SessionConflict& c : conflicts) {
        if (c.subject == subject && inConflict == nullptr) inConflict = &c;
      }
      ShowSubject(study, subject, history == histories.end() ? nullptr : &history->second,
                  now == running.end() ? nullptr : &now->second, inConflict, counts, known);
      for (const SessionConflict& conflict : conflicts) {
        if (conflict.subject == subject) ShowConflict(study, conflict, counts);
      }
    }
    // Results files of this experiment that no run log line names.
    const std::string prefix = ResultsFileName(study.name, "");
    std::map<std::string, std::string> subjectOfName;
    for (const std::string& subject : study.subjects) subjectOfName[ResultsFileName(study.name, subject)] = subject;
    for (const std::string& folder : ResultsFolders(study)) {
      DIR* dir = opendir(folder.c_str());
      if (dir == nullptr) continue;
      while (dirent* item = readdir(dir)) {
        std::string name = item->d_name;
        std::string path = folder + "/" + name;
        if (name.compare(0, prefix.size(), prefix) != 0 || known.count(path) != 0) continue;
        ++counts.unknown;
        auto subject = subjectOfName.find(name);
        if (subject == subjectOfName.end()) {
          Row("?", "UNKNOWN", std::to_string(CountResultRecords(path)), path + " is no subject's the study allows");
        } else {
          // In a shared study the folder under results/ names the station.
          std::string station;
          if (shared && folder.size() > study.resultsFolder.size()) {
            station = folder.substr(study.resultsFolder.size() + 1);
            station = station.substr(0, station.find('/'));
          }
          Row(subject->second, "UNLOGGED", std::to_string(CountResultRecords(path)),
              path + " exists but the run log does not know it",
              station.compare(0, 7, "session") == 0 ? "" : station);
        }
      }
      closedir(dir);
    }
    for (const std::string& finding : logFindings) {
      ++counts.unknown;
      Row("-", "LOG", "-", finding);
    }
    // Lines whose end lies before their start: the clock was set back.
    for (const RunLogEntry& e : log) {
      long long from = 0, to = 0;
      if (ParseIso8601(e.startTime, from) && ParseIso8601(e.endTime, to) && to < from) {
        ++counts.unknown;
        Row(e.subject, "CLOCK", "-",
            "session " + std::to_string(e.session) + " ends (" + e.endTime + ") before it starts (" + e.startTime +
                "): the clock was set back, its times are not to be trusted");
      }
    }
    // Lines the study cannot take as they stand: a number cell out of range
    // (read as its default), a subject the study does not allow.
    const std::set<std::string> allowed(study.subjects.begin(), study.subjects.end());
    std::map<std::string, int> strangers;  // subject: its lines
    for (const RunLogEntry& e : log) {
      if (!e.badCell.empty()) {
        ++counts.unknown;
        Row(e.subject, "BAD CELL", "-",
            "the run log's " + e.event + " line of " + e.startTime + " has " + ShownName(e.badCell) +
                ", no number in range: the line does not say what it records");
      }
      if (!e.subject.empty() && allowed.count(e.subject) == 0) ++strangers[e.subject];
    }
    for (const auto& [subject, lines] : strangers) {
      ++counts.unknown;
      Row(subject, "UNKNOWN", "-",
          "the run log has " + Plural(lines, "line") + " of this subject, which " + ShownName(study.file) +
              " does not allow");
    }
    // The inputs since the first session.
    StudyFingerprint baseline;
    if (BaselineFingerprint(log, baseline) && !(baseline == Fingerprint(study))) {
      ++counts.unknown;
      std::printf("\nThe study's inputs changed since its first session (sessions are refused until they are put "
                  "back or the change is accepted with session --accept-change \"why\"):\n");
      for (const std::string& change : DescribeChanges(study, baseline, Fingerprint(study))) {
        std::printf("  %s\n", ShownName(change).c_str());
      }
      for (const std::string& who : WhoChangedInputs(study, baseline, Fingerprint(study))) {
        std::printf("  %s\n", ShownName(who).c_str());
      }
      for (const std::string& how : HowToAccept(study, baseline, Fingerprint(study))) {
        std::printf("  %s\n", ShownName(how).c_str());
      }
    }
    if (conflicts.empty() && ShowStaleTable(study, histories)) ++counts.unknown;
    PlanDrift drift = ComparePlanWithFirstSession(study, log);
    if (drift.changed) {
      ++counts.unknown;
      std::printf("PLAN     CHANGED    %s\n", ShownLines(drift.Describe()).c_str());
    }
    bool anyVoid = false;
    for (const auto& [subject, history] : histories) {
      for (const SessionRecord& s : history.sessions) {
        if (!s.voided && !s.voidPending) continue;
        if (!anyVoid) std::printf("\nVoided sessions:\n");
        anyVoid = true;
        std::string by = shared ? " by station " + s.voidStation : "";
        if (s.voidPending) {
          // The line alone: until the files move, the session counts.
          ++counts.unknown;
          by += "; waiting for its files: " + InStudyFolder(study, s.resultsPath) +
                " is still in place, so the session counts until the void's move arrives (or `wordrt-kit void` "
                "is run again on the station that voided it)";
        }
        std::printf("  subject %s, session %d%s (%s): %s\n", ShownName(subject).c_str(), s.line.session,
                    shared ? ShownName(" on " + s.station).c_str() : "", ShownName(s.line.startTime).c_str(),
                    ShownName(s.voidReason + by).c_str());
      }
    }
    const std::vector<AcceptedChange> accepted = AcceptedChanges(study, log);
    if (!accepted.empty()) {
      std::printf("\nAccepted changes of the inputs (the sessions after each run on it):\n");
      for (const AcceptedChange& change : accepted) {
        std::printf("  %s\n", ShownName(DescribeAccepted(change)).c_str());
        for (const std::string& what : change.changes) std::printf("    %s\n", ShownName(what).c_str());
      }
    }
    if (shared) {
      // A commit no station can merge stops every sync: said here too.
      if (const std::string stuck = UnmergeableCommit(study); !stuck.empty()) {
        ++counts.unknown;
        std::printf("\nNot merged: %s\n", ShownName(stuck).c_str());
      }
      ShowListBalance(study, histories);
      ShowStations(study, log);
      ShowReservations(study, log);
    }
    std::printf("\n%d complete, %d stopped, ", counts.complete, counts.stopped);
    if (counts.running > 0) std::printf("%d running, ", counts.running);
    std::printf("%d not yet run", counts.waiting);
    if (counts.unknown > 0) std::printf(", %d to look into", counts.unknown);
    std::printf(" (%zu allowed)\n", study.subjects.size());
    return counts.unknown > 0 ? kExitFindings : kExitOk;
  };
}
