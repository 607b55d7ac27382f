// Stations of one study racing for subjects: clones of one bare repository,
// each running its sessions with `session STUDY next` at the same time, the
// pilot's virtual subjects at the keyboard of the real wordrt that each
// session starts. Afterwards every station syncs, and a fresh clone of the
// store is counted: subjects run twice, files lost, the lists' counts, run
// log lines without their results file, reservations left open.
//
// The reduced race is a test (stations_race_test.cpp); the full one a
// benchmark program (bench/kit/stations_race.cpp).
#pragma once
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit/base/file.h"
#include "kit/base/sha256.h"
#include "kit/pilot/subject.h"
#include "kit/pty/session.h"
#include "kit/study/reservations.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/runsettings.h"
#include "kit/wordrt/trialreader.h"
#include "tests/kit/shellrun.h"
#include "tests/unit/scratchfolder.h"

namespace stationsrace {

inline std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The text after label on its line of out ("Subject   05 (list 1" -> "05 (list 1").
inline std::string After(const std::string& out, const std::string& label) {
  size_t at = out.find("\n" + label);
  if (at == std::string::npos) at = out.compare(0, label.size(), label) == 0 ? 0 : std::string::npos;
  else ++at;
  if (at == std::string::npos) return "";
  at += label.size();
  return out.substr(at, out.find('\n', at) - at);
}

// The run's short waits, also the pilot's: a quick subject.
const std::vector<std::string> kOptions = {"-iti", "0", "-delay", "0", "-nodots"};

inline SubjectModel QuickSubject() {
  SubjectModel model;
  model.muMs = 250;
  model.sigmaMs = 20;
  model.tauMs = 30;
  model.accuracy = 1;
  model.fixationMinMs = 20;
  model.fixationMaxMs = 60;
  model.breakPauseMs = 50;
  return model;
}

struct PlayedSession {
  std::string subject;      // "" when none was reserved
  std::string resultsFile;  // absolute, in the station's folder
  int exitStatus = -1;
  std::string out, problem;
};

// One `session FOLDER next` in a pseudo-terminal, played to its end.
// The runner's reader and its settings are one per process: one session's
// file is read at a time.
inline std::mutex& ReaderMutex() {
  static std::mutex mutex;
  return mutex;
}

inline PlayedSession PlayNextSession(const std::string& kit, const std::string& folder, const ScreenSettings& settings,
                                     uint64_t seed, int number) {
  PlayedSession played;
  PtySession s;
  SessionOptions options;
  options.program = kit;
  options.args = {"session", folder, "next"};
  options.stdinTerminal = true;
  if (!StartSession(s, options)) {
    played.problem = "cannot start the session: " + s.err;
    return played;
  }
  WaitUntil(s, [&] { return s.out.find("press Enter") != std::string::npos || s.exited; }, 300000);
  if (s.out.find("press Enter") == std::string::npos) {
    WaitForExit(s, 10000);
    played.exitStatus = ExitCode(s);
    played.out = s.out + s.err;
    played.problem = "no prompt: " + played.out;
    return played;
  }
  played.subject = After(s.out, "Subject   ");
  played.subject = played.subject.substr(0, played.subject.find(' '));
  played.resultsFile = After(s.out, "Results   ");
  std::string stimuli = After(s.out, "Stimuli   ");
  stimuli = stimuli.substr(0, stimuli.rfind(" ("));
  KitReadResult read;
  {
    std::lock_guard<std::mutex> hold(ReaderMutex());
    read = ReadStimulusFileAsWordrt(stimuli, kOptions);
  }
  TypeKeys(s, "\r");
  SubjectProgress progress;
  SubjectOutcome outcome = PlayStartedRun(s, seed, number, read, settings, QuickSubject(), progress);
  played.exitStatus = outcome.exitStatus;
  played.out = outcome.out + outcome.err;
  if (!outcome.problems.empty()) played.problem = outcome.problems[0];
  return played;
}

struct RaceFigures {
  int stations = 0, sessionsEach = 0;
  int played = 0;           // sessions whose wordrt ended with status 0
  int tableRefused = 0;     // of them, sessions whose study table came out incomplete (status 1)
  int subjectsTwice = 0;    // subjects with more than one session that counts
  int filesLost = 0;        // a played session's file the store lacks, or holds other bytes of
  int unmatchedLines = 0;   // session lines whose results file is missing or differs from its hash
  int openReservations = 0;
  int releases = 0;         // release lines: races lost
  int unsent = 0;           // stations with commits the store lacks after the syncs
  std::vector<int> listCounts;
  double seconds = 0;       // the sessions, from the start to the last one's end
  std::vector<std::string> problems;
};

// Subject identifiers for count subjects: 01-99, then a0, a1, ... (wordrt
// keeps two characters). The study table of a study with identifiers of
// letters lacks their records today (their manifests are named by number),
// which the sessions of those subjects report: tableRefused.
inline std::string SubjectIds(int count) {
  std::string ids = "\"01-" + std::string(count < 10 ? "0" : "") + std::to_string(std::min(count, 99)) + "\"";
  for (int k = 99; k < count; ++k) {
    ids += ", \"" + std::string(1, static_cast<char>('a' + (k - 99) / 10)) + std::to_string((k - 99) % 10) + "\"";
  }
  return ids;
}

inline void Replace(std::string& text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The race in root (an empty folder): stations stations of sessions
// sessions each, a subject to spare for each station.
inline RaceFigures RunStationsRace(const std::string& kit, const std::string& root, int stations, int sessions,
                                   uint64_t seed) {
  RaceFigures f;
  f.stations = stations;
  f.sessionsEach = sessions;
  std::string out;
  const std::string lab = root + "/lab", store = root + "/store.git";
  if (Sh(Quoted(kit) + " init " + Quoted(lab), &out) != 0) {
    f.problems.push_back("init: " + out);
    return f;
  }
  const int subjects = stations * (sessions + 1);
  std::string toml = ReadWholeFile(lab + "/study.toml");
  Replace(toml, "options = [\"-iti\", \"500\"]", "options = [\"-iti\", \"0\", \"-delay\", \"0\", \"-nodots\"]");
  Replace(toml, "ids = [\"01-40\"]", "ids = [" + SubjectIds(subjects) + "]");
  Replace(toml, "subjects = 40", "subjects = " + std::to_string(subjects));
  WriteWholeFile(lab + "/study.toml", toml);
  if (Sh("git -C " + Quoted(lab) + " -c user.name=lab -c user.email=lab@x commit -qam 'Quick waits' && git clone -q "
         "--bare " + Quoted(lab) + " " + Quoted(store), &out) != 0) {
    f.problems.push_back("store: " + out);
    return f;
  }
  std::vector<std::string> folders;
  for (int k = 1; k <= stations; ++k) {
    folders.push_back(root + "/room" + std::to_string(k));
    if (Sh(Quoted(kit) + " station add " + Quoted(store) + " " + Quoted(folders.back()) + " --name room" +
               std::to_string(k), &out) != 0) {
      f.problems.push_back("station add: " + out);
      return f;
    }
  }

  // Every station at once, each subject seeing the screen of the study's options.
  ApplyModeOptions(kOptions);
  const ScreenSettings settings = CopyScreenSettings();
  std::vector<std::vector<PlayedSession>> played(static_cast<size_t>(stations));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < stations; ++k) {
    threads.emplace_back([&, k] {
      ++ready;
      while (ready.load() < stations) std::this_thread::yield();
      for (int n = 0; n < sessions; ++n) {
        played[static_cast<size_t>(k)].push_back(
            PlayNextSession(kit, folders[static_cast<size_t>(k)], settings, seed, k * sessions + n + 1));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Every station syncs twice round, so that each has what all sent.
  for (int round = 0; round < 2; ++round) {
    for (const std::string& folder : folders) Sh(Quoted(kit) + " sync " + Quoted(folder));
  }
  for (const std::string& folder : folders) {
    std::string count;
    Sh("git -C " + Quoted(folder) + " rev-list --count @{upstream}..HEAD", &count);
    if (count != "0\n") ++f.unsent;
  }
  const std::string final = root + "/final";
  if (Sh("git clone -q " + Quoted(store) + " " + Quoted(final), &out) != 0) {
    f.problems.push_back("final clone: " + out);
    return f;
  }

  for (size_t k = 0; k < played.size(); ++k) {
    for (const PlayedSession& p : played[k]) {
      const std::string room = "room" + std::to_string(k + 1) + ": ";
      if (!p.problem.empty()) f.problems.push_back(room + p.problem);
      if (p.out.find("\nwordrt ended with status 0; ") == std::string::npos) {
        if (p.problem.empty()) {
          f.problems.push_back(room + "the session of " + p.subject + " ended with status " +
                               std::to_string(p.exitStatus) + ": " + p.out);
        }
        continue;
      }
      ++f.played;
      if (p.exitStatus != 0) ++f.tableRefused;
      const std::string relative = p.resultsFile.substr(folders[k].size());
      const std::string mine = ReadWholeFile(p.resultsFile), shared = ReadWholeFile(final + relative);
      if (mine.empty() || mine != shared) ++f.filesLost;
    }
  }
  Study study;
  std::vector<StudyFinding> findings;
  std::vector<RunLogEntry> log;
  std::string error;
  if (!LoadStudy(final, study, findings) || !ReadStudyRunLog(study, log, error)) {
    f.problems.push_back("the final clone's study or log does not load: " + error);
    return f;
  }
  std::map<std::string, int> counting;
  for (const RunLogEntry& e : log) {
    if (e.event == kEventRelease) ++f.releases;
    if (e.event != kEventSession) continue;
    if (e.trialsRecorded > 0) ++counting[e.subject];
    const std::string file = final + "/" + e.resultsFile;
    if (e.resultsFile.empty() || !IsFile(file) || Sha256OfFile(file) != e.resultsSha256) ++f.unmatchedLines;
  }
  for (const auto& [subject, n] : counting) f.subjectsTwice += n > 1 ? 1 : 0;
  f.openReservations = static_cast<int>(OpenReservations(log).size());
  f.listCounts = ListCounts(study, log);
  return f;
}

}  // namespace stationsrace
