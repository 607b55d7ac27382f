// Locks and markers by flock(2): the kernel lets a lock go when the last
// process holding it ends, however it ends, so a marker that can be locked
// is one no session holds any more.
#include "kit/study/sessionlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kit/base/file.h"
#include "kit/base/host.h"
#include "kit/base/filesys.h"
#include "kit/base/sha256.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/findings.h"

HeldLock::~HeldLock() {
  if (fd >= 0) FsClose(fd);
}

namespace {

std::string StateFolder(const Study& study) { return StationStateFolder(study.folder); }
std::string RunningFolder(const Study& study) { return StateFolder(study) + "/running"; }

bool MakeStateFolder(const Study& study, std::string& error, bool* made = nullptr) {
  std::string moved;
  if (!EnsureStationStateFolder(study.folder, moved, error, made)) return false;
  if (!moved.empty()) std::fprintf(stderr, "wordrt-kit: note: %s\n", ShownName(moved).c_str());
  return true;
}

bool MakeRunningFolder(const Study& study, std::string& error, bool* madeState = nullptr) {
  std::string reason;
  if (!MakeStateFolder(study, error, madeState)) return false;
  if (EnsureFolder(RunningFolder(study), reason)) return true;
  error = "cannot create " + RunningFolder(study) + ": " + reason;
  return false;
}

// Whether a marker's entry is one a session of this station wrote: its
// station and its host are this one's. The state folder is out of other
// stations' reach; this keeps a copy brought in by hand from being taken
// for a session of ours.
bool MadeHere(const Study& study, const RunLogEntry& entry) {
  return (entry.station.empty() || entry.station == StationName(study.folder)) && entry.host == HostName();
}

// Opens path (made when missing) and locks it; with wait false, EWOULDBLOCK
// when another holds it. The lock is on the file that path names at the end:
// one removed meanwhile by its holder is let go and opened again.
// inherit: the descriptor stays open in programs started later.
int OpenLocked(const std::string& path, bool wait, bool inherit, int& errorNumber) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = FsOpen(path.c_str(), O_RDWR | O_CREAT | (inherit ? 0 : O_CLOEXEC), 0644);
    if (fd < 0) {
      errorNumber = errno;
      return -1;
    }
    int locked;
    do locked = flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      errorNumber = errno;
      FsClose(fd);
      return -1;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && FsStat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return fd;
    }
    FsClose(fd);
  }
  errorNumber = EAGAIN;
  return -1;
}

// The entry a marker holds; false when it holds none (a session that died
// before it wrote it, or a file that is not a marker).
bool MarkerEntry(const std::string& path, RunLogEntry& entry) {
  std::vector<RunLogEntry> entries;
  std::string error;
  if (!ReadRunLog(path, entries, error) || entries.size() != 1) return false;
  entry = entries[0];
  return true;
}

long long ModifiedAt(const std::string& path) {
  struct stat st {};
  return FsStat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

// The line a killed session would have written, from its marker and its
// results file as they stand.
RunLogEntry RecoveredLine(const Study& study, const std::string& markerPath, RunLogEntry entry) {
  std::string results = entry.resultsFile.empty() ? "" : study.folder + "/" + entry.resultsFile;
  int records = results.empty() ? -1 : CountResultRecords(results);
  entry.exitStatusKnown = false;
  entry.exitStatus = -1;
  entry.trialsRecorded = records < 0 ? 0 : records;
  entry.resultsSha256 = records < 0 ? "" : Sha256OfFile(results);
  long long start = 0;
  long long last = records >= 0 ? ModifiedAt(results) : ModifiedAt(markerPath);
  if (last < 0 || (ParseIso8601(entry.startTime, start) && last < start)) last = start;
  entry.endTime = last > 0 ? Iso8601(last) : "";
  entry.note = "ended without a log";
  if (entry.station.empty()) entry.station = StationName(study.folder);
  return entry;
}

bool AlreadyLogged(const std::vector<RunLogEntry>& log, const RunLogEntry& entry) {
  for (const RunLogEntry& e : log) {
    if (e.event == kEventSession && e.subject == entry.subject && e.session == entry.session &&
        e.startTime == entry.startTime) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> MarkerNames(const Study& study) {
  std::vector<std::string> names;
  FsListFolder(RunningFolder(study).c_str(), names);
  return names;
}

}  // namespace

bool LockStudy(const Study& study, HeldLock& lock, std::string& error) {
  lock.path = StateFolder(study) + "/lock";
  int errorNumber = ENOENT;
  // The folder made again when a command that refused took it back meanwhile.
  for (int attempt = 0; attempt < 10 && errorNumber == ENOENT; ++attempt) {
    if (!MakeStateFolder(study, error)) return false;
    lock.fd = OpenLocked(lock.path, true, false, errorNumber);
    if (lock.fd >= 0) return true;
  }
  error = "cannot lock " + lock.path + ": " + std::strerror(errorNumber);
  return false;
}

MarkerTake TakeSessionMarker(const Study& study, const std::string& subject, HeldLock& marker, RunLogEntry& running,
                             std::string& error) {
  marker.path = RunningFolder(study) + "/" + subject;
  int errorNumber = ENOENT;
  for (int attempt = 0; attempt < 10 && marker.fd < 0 && errorNumber == ENOENT; ++attempt) {
    bool madeState = false;
    if (!MakeRunningFolder(study, error, &madeState)) return MarkerTake::kFailed;
    marker.madeState = marker.madeState || madeState;
    marker.fd = OpenLocked(marker.path, false, true, errorNumber);
  }
  if (marker.fd >= 0) return MarkerTake::kTaken;
  if (errorNumber == EWOULDBLOCK) {
    if (!MarkerEntry(marker.path, running)) running = RunLogEntry{};
    return MarkerTake::kRunning;
  }
  error = "cannot lock " + marker.path + ": " + std::strerror(errorNumber);
  return MarkerTake::kFailed;
}

bool WriteSessionMarker(HeldLock& marker, const RunLogEntry& entry) {
  // One write from the start, then cut to its length.
  std::string text = RunLogText({entry});
  return FsSeek(marker.fd, 0, SEEK_SET) == 0 &&
         FsWrite(marker.fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
         FsTruncate(marker.fd, static_cast<off_t>(text.size())) == 0 && FsSyncData(marker.fd) == 0;
}

bool DropSessionMarker(HeldLock& marker, std::string* error) {
  if (marker.fd < 0) return true;
  const bool removed = FsUnlink(marker.path.c_str()) == 0;
  if (!removed && error != nullptr) *error = "cannot remove " + marker.path + ": " + std::strerror(errno);
  FsClose(marker.fd);
  marker.fd = -1;
  return removed;
}

void TakeBackSessionMarker(const Study& study, HeldLock& marker) {
  DropSessionMarker(marker);
  if (!marker.madeState) return;
  marker.madeState = false;
  // The lock file is removed only while held: one waiting for it then finds
  // its name gone and makes a new one.
  const std::string lockPath = StateFolder(study) + "/lock";
  int fd = FsOpen(lockPath.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd >= 0) {
    int locked;
    do locked = flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked == 0) FsUnlink(lockPath.c_str());
    FsClose(fd);
  }
  FsRemoveFolder(RunningFolder(study).c_str());  // each only when empty
  FsRemoveFolder(StateFolder(study).c_str());
}

std::vector<RunLogEntry> RecoverEndedSessions(const Study& study, HeldLock* ours, std::vector<std::string>& problems,
                                             int* unreadable) {
  std::vector<RunLogEntry> logged;
  for (const std::string& name : MarkerNames(study)) {
    std::string path = RunningFolder(study) + "/" + name;
    bool mine = ours != nullptr && ours->fd >= 0 && path == ours->path;
    int errorNumber = 0;
    int fd = mine ? ours->fd : OpenLocked(path, false, false, errorNumber);
    if (fd < 0) continue;  // a session holds it, or it has just gone
    bool done = true;
    RunLogEntry entry;
    const bool read = MarkerEntry(path, entry);
    if (!mine && !read) {
      // Empty, binary or garbage: perhaps all that is left of a session
      // killed before it wrote its marker. Kept, and named.
      problems.push_back(path + " is a session marker that holds no session's line (empty, or not written by the "
                         "kit): kept, as it may be the only trace of a killed session of subject " + ShownName(name) +
                         "; remove it once that is looked into");
      if (unreadable != nullptr) ++*unreadable;
      FsClose(fd);
      continue;
    }
    if (read && !MadeHere(study, entry)) {
      problems.push_back(path + " holds a session of station '" + entry.station + "' on host '" + entry.host +
                         "', not one of this station's: it is not logged, and left as it is");
      if (!mine) FsClose(fd);
      continue;
    }
    if (read) {
      std::vector<RunLogEntry> log;
      std::string error;
      if (!ReadStudyRunLog(study, log, error)) {
        problems.push_back(error);
        done = false;
      } else if (!AlreadyLogged(log, entry)) {
        RunLogEntry line = RecoveredLine(study, path, entry);
        if (AppendRunLog(RunLogFor(study), line)) {
          logged.push_back(line);
        } else {
          problems.push_back("cannot append to " + RunLogFor(study) + ": " + std::strerror(errno));
          done = false;
        }
      }
    }
    if (mine) {
      if (done && FsTruncate(fd, 0) != 0) problems.push_back("cannot empty " + path + ": " + std::strerror(errno));
    } else {
      if (done) FsUnlink(path.c_str());
      FsClose(fd);
    }
  }
  return logged;
}

std::string DescribeRecovered(const RunLogEntry& line) {
  std::string what = "session " + std::to_string(line.session) + " of subject " + ShownName(line.subject) +
                     ", which ended without a log (";
  if (line.resultsSha256.empty()) return what + "no results file)";
  return what + std::to_string(line.trialsRecorded) + (line.trialsRecorded == 1 ? " trial" : " trials") +
         " in its results file)";
}

std::vector<RunLogEntry> RunningSessions(const Study& study) {
  std::vector<RunLogEntry> running;
  for (const std::string& name : MarkerNames(study)) {
    std::string path = RunningFolder(study) + "/" + name;
    int fd = FsOpen(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) continue;
    if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      RunLogEntry entry;
      if (!MarkerEntry(path, entry)) entry.subject = name;
      running.push_back(entry);
    }
    FsClose(fd);
  }
  return running;
}
