// The study's station-local state in the station's state folder
// (StationStateFolder: inside the repository's git folder, where no merge
// reaches it; STUDY/.wordrt-kit in a plain study): the lock that orders
// appends to the run log, and one marker per running session. A marker is
// read only when this station made it (its station and host).
//
// A session holds its subject's marker (running/SUBJECT) locked from before
// it makes the subject's files until its run-log line is written, and wordrt
// inherits the lock, so the marker stays locked while any part of the session
// lives. The marker holds the session's run-log line as far as it is known.
// A marker found unlocked belongs to a session that was killed outright (or
// lost its power): the next status or session turns it into the run-log line
// it would have written, with what the results file shows and the note
// "ended without a log".
#pragma once
#include <string>
#include <vector>

#include "kit/study/runlog.h"
#include "kit/study/study.h"

// flock on a file, released at destruction (or when the process ends).
struct HeldLock {
  HeldLock() = default;
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();
  int fd = -1;
  std::string path;
  bool madeState = false;  // a marker's: taking it made the state folder
};

// The study's lock for the run log: waits for it. False (error set) when the
// state folder or the lock file cannot be made.
bool LockStudy(const Study& study, HeldLock& lock, std::string& error);

enum class MarkerTake { kTaken, kRunning, kFailed };

// Takes subject's marker, making it (empty) when there is none. kRunning when
// another session holds it: running gets what that session wrote into it.
// The lock is inherited by the programs the session starts.
MarkerTake TakeSessionMarker(const Study& study, const std::string& subject, HeldLock& marker, RunLogEntry& running,
                             std::string& error);

// Replaces the marker's contents with entry: what a recovery will log.
bool WriteSessionMarker(HeldLock& marker, const RunLogEntry& entry);

// Removes the marker and lets it go (after the session's line is logged).
// False (error set, when given) when its name could not be removed: the
// marker is let go all the same, and the next status or session, finding
// its line logged, removes it.
bool DropSessionMarker(HeldLock& marker, std::string* error = nullptr);

// For a command that refuses after it took its marker (and the study's lock,
// let go before): the marker removed and let go, and when taking it made
// the state folder, the lock file and the folders too (each when nothing
// else is in it), so that a refusal leaves nothing behind.
void TakeBackSessionMarker(const Study& study, HeldLock& marker);

// Every marker that no living session holds turned into a run-log line
// (unless the log has the session's line already) and removed; ours, when
// given, is a marker this process has just taken: what an earlier session
// left in it is logged and it is emptied. Call with the study lock held.
// Returns the lines logged; a failure to log goes to problems and leaves the
// marker as it was. A marker that holds no session's line (empty, binary,
// garbage: perhaps all that is left of a killed session) is kept and named
// in problems; unreadable, when given, gets their count.
std::vector<RunLogEntry> RecoverEndedSessions(const Study& study, HeldLock* ours, std::vector<std::string>& problems,
                                             int* unreadable = nullptr);

// What a line RecoverEndedSessions logged tells, for the command's own
// message: "session 2 of subject 05, which ended without a log (3 trials in
// its results file)", or "(no results file)" when wordrt made none.
std::string DescribeRecovered(const RunLogEntry& line);

// The sessions running now, as their markers describe them.
std::vector<RunLogEntry> RunningSessions(const Study& study);
