// The reservation's rounds against the shared store.
#include "kit/study/reservestore.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>
#include <vector>

#include "kit/base/host.h"
#include "kit/base/subprocess.h"
#include "kit/study/runlog.h"
#include "kit/study/sessionlock.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/findings.h"

namespace {

// Carries a reservation from the choice to the shared store, and releases it again.
// ReserveNextSubject receives, chooses, commits its line and sends it; if the push is refused it
// receives again and rechecks its own choice, for up to kReserveRounds rounds.
// ReleaseOwnReservation and ReleaseOldReservations write release lines through the same WriteLines
// and SendWithRounds helpers. The public functions take the study's lock before they touch the
// log, and the helpers rely on it being held. A line is committed before it is sent, so a lost
// connection leaves it waiting on the station.
std::string Hours(double hours) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f h", hours);
  return text;
}

std::string SyncHint(const Study& study) { return "`wordrt-kit sync " + ShellLine({study.folder}) + "`"; }

// Appends lines to this station's log and commits the log with message.
bool WriteLines(const Study& study, const std::vector<RunLogEntry>& lines, const std::string& message,
                std::string& commit, std::string& error) {
  const std::string log = RunLogFor(study);
  for (const RunLogEntry& line : lines) {
    if (!AppendRunLog(log, line)) {
      error = "cannot append to " + log + ": " + std::strerror(errno);
      return false;
    }
  }
  // Lines passed together share one commit, so a release and the reserve line that follows it
  // travel together.
  if (!CommitStudyFiles(study, {log}, message, commit, error)) {
    error = "cannot commit " + log + ": " + error;
    return false;
  }
  return true;
}

// A pause before the next round, longer each round and never the same on
// two stations, so that stations that lost together do not race again in step.
void Backoff(int round) {
  static std::mt19937 random(std::random_device{}());
  // Only the upper bound grows: 10 to 60 ms in round 0, 10 to 360 ms in round 5, and 10 to 1000 ms
  // from round 16 on (60 * 17 = 1020, capped).
  std::uniform_int_distribution<int> ms(10, std::min(60 * (round + 1), 1000));
  std::this_thread::sleep_for(std::chrono::milliseconds(ms(random)));
}

// Sends what the station has, taking in what other stations sent between.
StoreResult SendWithRounds(const Study& study, std::string& why) {
  for (int round = 0; round < kReserveRounds; ++round) {
    StoreResult sent = SendToStore(study, why);
    if (sent != StoreResult::kRejected) return sent;
    int received = 0;
    StoreResult got = ReceiveFromStore(study, received, why);
    if (got != StoreResult::kDone) return got;
    Backoff(round);
  }
  why = "other stations sent first " + std::to_string(kReserveRounds) + " times";
  return StoreResult::kRejected;
}

// Where a committed line (what: "the reservation") went, for the line that tells it.
std::string WhereItIs(const Study& study, StoreResult sent, const std::string& commit, const std::string& why,
                      const std::string& what) {
  if (sent == StoreResult::kDone) return "sent to the shared store (commit " + commit + ")";
  if (sent == StoreResult::kNoStore) {
    return commit.empty() ? "kept in the run log" : "kept in the study's repository (commit " + commit + ")";
  }
  // Covers every other result, such as an unreachable store or a push still refused. The line is
  // committed, so a later sync can send it.
  return what + " waits on this station (commit " + commit + "): " + why + "; " + SyncHint(study) + " sends it";
}

// Only prints; an old reservation still holds its subject until someone releases it.
void NoteOldReservations(const Study& study, const std::vector<RunLogEntry>& log) {
  const long long now = static_cast<long long>(std::time(nullptr));
  for (const Reservation& r : OpenReservations(log)) {
    if (OverTheLimit(study, r, now)) std::printf("Note      %s\n", ShownName(DescribeReservation(study, r, now)).c_str());
  }
}

bool InBlock(const Study& study, const std::string& station, const std::string& subject) {
  const StationBlock* block = BlockOf(study, station);
  if (block == nullptr) return false;
  for (const std::string& s : block->subjects) {
    if (s == subject) return true;
  }
  return false;
}

// Ends the station's own reservation; the study's lock is held.
bool ReleaseHeld(const Study& study, const Reservation& reservation, const std::string& reason, std::string& error);

std::vector<std::string> RunningHere(const Study& study) {
  std::vector<std::string> subjects;
  for (const RunLogEntry& e : RunningSessions(study)) subjects.push_back(e.subject);
  return subjects;
}

}  // namespace

bool ReserveNextSubject(const Study& study, Reservation& reserved, std::string& error) {
  const std::string station = StationName(study.folder);
  HeldLock lock;
  if (!LockStudy(study, lock, error)) return false;
  int received = 0;
  std::string why;
  StoreResult got = ReceiveFromStore(study, received, why);
  // Nothing has been written yet, so giving up here leaves no reservation behind.
  if (got == StoreResult::kFailed || got == StoreResult::kUnsafe) {
    error = why + "; " + SyncHint(study) + " tells more";
    return false;
  }
  // A study with no store counts as online: only kUnreachable restricts the choice to the
  // station's block.
  bool online = got != StoreResult::kUnreachable;
  // have means that mine is chosen and not given back, settled that no further round is needed;
  // noted keeps old reservations from being printed again each round.
  bool have = false, settled = false, noted = false;
  Reservation mine;
  int list = 0;
  std::string commit;
  StoreResult sent = StoreResult::kNoStore;
  for (int round = 0; round < kReserveRounds && !settled; ++round) {
    std::vector<RunLogEntry> log;
    if (!ReadStudyRunLog(study, log, error)) return false;
    const std::vector<std::string> running = RunningHere(study);
    std::vector<RunLogEntry> lines;
    std::string message;
    if (have) {
      // Back from a refused push, or the store gone: the reservation stands
      // only if it is still the one to take.
      std::vector<RunLogEntry> without = log;
      without.push_back(ReleaseLine(mine, station, NowIso8601(), ""));
      const bool taken = TakenByAnother(log, mine.subject, station);
      // For example, subject 05 was chosen because its list had 2 subjects against 3 on another;
      // if lines received since bring its list to 4, a subject of the other list comes first and
      // 05 is given back.
      if (taken || ChooseNextSubject(study, without, station, online, running).subject != mine.subject) {
        const std::string reason = taken ? "another station reserved the subject first"
                                   : !online ? "the shared store cannot be reached, and the subject is not of "
                                               "this station's block"
                                             : "the lists' balance changed while the reservation was sent";
        RunLogEntry release = ReleaseLine(mine, station, NowIso8601(), reason);
        release.host = HostName();
        lines.push_back(release);
        // The log in memory must show the release too, or the choice below would still count the
        // old reservation towards its list.
        log.push_back(release);
        // Kept as a prefix: the text for the new reservation, or for none being left, is added
        // below, giving one commit message for the whole round.
        message = "Release subject " + mine.subject + ": " + reason + "; ";
        std::printf("Released  subject %s (reserved here at %s): %s; taking the next one\n", ShownName(mine.subject).c_str(),
                    ShownName(mine.time).c_str(), ShownName(reason).c_str());
        have = false;
      }
    }
    if (!have) {
      if (!noted) NoteOldReservations(study, log);
      noted = true;
      NextChoice choice = ChooseNextSubject(study, log, station, online, running);
      if (choice.subject.empty()) {
        error = choice.refusal + (online ? "" : " (" + why + ")");
        std::string ignored;
        // A release made this round must still be recorded, or the subject given up would stay
        // reserved. Errors here go to ignored, so that the caller sees the refusal.
        if (!lines.empty() && WriteLines(study, lines, message + "no subject left to take", commit, ignored) &&
            online) {
          SendWithRounds(study, ignored);
        }
        return false;
      }
      RunLogEntry reserve = ReserveLine(choice.subject, station, NowIso8601());
      reserve.host = HostName();
      reserve.list = std::to_string(choice.list);
      reserve.note = online ? "next subject" : "next subject, taken offline from the station's block";
      lines.push_back(reserve);
      message += "Reserve subject " + choice.subject + " for the next session on " + station;
      mine = {choice.subject, station, reserve.startTime};
      list = choice.list;
      have = true;
    }
    // lines is empty when the earlier reservation stands: its line is already committed and only
    // the send is tried again.
    if (!lines.empty() && !WriteLines(study, lines, message, commit, error)) return false;
    // Offline, the committed line is all that can be done; the block keeps other stations from
    // choosing the same subject.
    if (!online) {
      sent = StoreResult::kUnreachable;
      settled = true;
      continue;
    }
    sent = SendToStore(study, why);
    // A subject of the station's own block may stay reserved without the store, as other stations
    // leave that block alone; it falls through and settles below.
    if (sent == StoreResult::kUnreachable && !InBlock(study, station, mine.subject)) {
      online = false;  // taken without the others' word: give it back, take one of the block
      continue;
    }
    // Any answer but a refusal ends the rounds with the reservation standing; WhereItIs says if it
    // still waits here.
    if (sent != StoreResult::kRejected) {
      settled = true;
      continue;
    }
    // Another station sent first: take in what it sent, then look again.
    got = ReceiveFromStore(study, received, why);
    if (got == StoreResult::kFailed || got == StoreResult::kUnsafe) {
      error = why + "; " + SyncHint(study) + " tells more (subject " + mine.subject +
              "'s reservation waits on this station)";
      return false;
    }
    // The next round then tests the reservation by the offline rule.
    if (got == StoreResult::kUnreachable) online = false;
    Backoff(round);
  }
  if (!settled) {
    error = "other stations sent first " + std::to_string(kReserveRounds) + " times in a row; run the session again";
    std::string ignored;
    // ReleaseHeld rather than ReleaseOwnReservation, because the lock is already held here. Its
    // own error is dropped so that the message above reaches the caller.
    ReleaseHeld(study, mine, "other stations kept sending first", ignored);
    return false;
  }
  const std::string where = WhereItIs(study, sent, commit, why, "the reservation");
  std::printf("Reserved  subject %s (list %d)%s%s\n", ShownName(mine.subject).c_str(), list,
              sent == StoreResult::kUnreachable ? (" of " + station + "'s block; ").c_str() : ", ", ShownName(where).c_str());
  reserved = mine;
  return true;
}

bool ReleaseOwnReservation(const Study& study, const Reservation& reservation, const std::string& reason,
                           std::string& error) {
  HeldLock lock;
  return LockStudy(study, lock, error) && ReleaseHeld(study, reservation, reason, error);
}

namespace {

// The caller must hold the lock. True means the release is committed here; a send that did not
// succeed shows only in the printed line.
bool ReleaseHeld(const Study& study, const Reservation& reservation, const std::string& reason, std::string& error) {
  RunLogEntry release = ReleaseLine(reservation, StationName(study.folder), NowIso8601(), reason);
  release.host = HostName();
  std::string commit, why;
  if (!WriteLines(study, {release}, "Release subject " + reservation.subject + ": " + reason, commit, error)) {
    return false;
  }
  StoreResult sent = SendWithRounds(study, why);
  std::printf("Released  subject %s's reservation (%s), %s\n", ShownName(reservation.subject).c_str(), ShownName(reason).c_str(),
              ShownName(WhereItIs(study, sent, commit, why, "the release")).c_str());
  return true;
}

}  // namespace

ReleaseOutcome ReleaseOldReservations(const Study& study, const std::string& subject, const std::string& reason,
                                      std::string& error) {
  const std::string station = StationName(study.folder);
  HeldLock lock;
  if (!LockStudy(study, lock, error)) return ReleaseOutcome::kFailed;
  int received = 0;
  std::string why;
  StoreResult got = ReceiveFromStore(study, received, why);
  if (got == StoreResult::kFailed || got == StoreResult::kUnsafe) {
    error = why;
    return ReleaseOutcome::kFailed;
  }
  // Added to the message that no reservation is open, because there may be a newer one that this
  // station has not received.
  const std::string known = got == StoreResult::kUnreachable ? " as far as this station knows (" + why + ")" : "";
  std::vector<RunLogEntry> log;
  if (!ReadStudyRunLog(study, log, error)) return ReleaseOutcome::kFailed;
  const long long now = static_cast<long long>(std::time(nullptr));
  std::vector<RunLogEntry> lines;
  std::string younger, released;
  for (const Reservation& r : OpenReservations(log)) {
    if (r.subject != subject) continue;
    const double hours = ReservationHours(r, now);
    const std::string what = "reserved by " + r.station + " at " + r.time;
    // A reservation exactly at the limit is kept: with a limit of 24 hours, 24.0 stays and 24.1
    // goes. One whose time cannot be read has a negative age and is kept too.
    if (hours < 0 || hours <= study.reservationHours) {
      younger += (younger.empty() ? "" : "; ") + what + (hours < 0 ? "" : ", " + Hours(hours) + " ago");
      continue;
    }
    const std::string because = (reason.empty() ? "released by hand" : reason) + " after " + Hours(hours);
    RunLogEntry release = ReleaseLine(r, station, NowIso8601(), because);
    release.host = HostName();
    lines.push_back(release);
    released += (released.empty() ? "" : "; ") + what + " (" + Hours(hours) + " old)";
  }
  // Both empty means that no open reservation matched; younger alone means that some did, but none
  // may be released yet.
  if (lines.empty() && younger.empty()) {
    error = "subject " + subject + " has no open reservation" + known;
    return ReleaseOutcome::kNone;
  }
  if (lines.empty()) {
    error = "subject " + subject + " is " + younger + "; the study releases only reservations older than " +
            Hours(study.reservationHours) + " (reservation_hours)";
    return ReleaseOutcome::kTooYoung;
  }
  std::string commit;
  if (!WriteLines(study, lines, "Release subject " + subject + ": " + released, commit, error)) {
    return ReleaseOutcome::kFailed;
  }
  // The store was already found unreachable above, so no send is tried; why still holds that
  // reason for the printed line.
  StoreResult sent = got == StoreResult::kUnreachable ? StoreResult::kUnreachable : SendWithRounds(study, why);
  std::printf("Released  subject %s, %s; %s\n", ShownName(subject).c_str(), ShownName(released).c_str(),
              ShownName(WhereItIs(study, sent, commit, why, "the release")).c_str());
  if (!younger.empty()) std::printf("Kept      subject %s %s (younger than the limit)\n", ShownName(subject).c_str(), ShownName(younger).c_str());
  return ReleaseOutcome::kReleased;
}
