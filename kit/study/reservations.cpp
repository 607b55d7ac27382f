// Reservations and the next subject, from the run log's lines alone.
#include "kit/study/reservations.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "kit/base/subprocess.h"
#include "kit/lists/items.h"

namespace {

// Works out from the run log who holds each subject and which one a station should take next. Walk
// turns the lines into reservations and counting runs, marking those ended or voided; UseOf
// reduces that to one state per subject, and Counts tallies the states per list. Functions given a
// log walk it afresh and keep nothing between calls. ChooseNextSubject combines these pieces,
// while ReserveLine and ReleaseLine build lines that a later Walk reads back.
struct ReservedLine {
  Reservation reservation;
  size_t index = 0;         // in the log
  long long seconds = -1;   // -1 when its time cannot be read
  // Set by a matching release line or by a later session of the same station; an ended entry stays
  // in the list but no longer holds the subject.
  bool ended = false;
};

// One session that counts for the subject until a void takes it back.
struct Ran {
  std::string station;
  int session = 0;
  std::string resultsFile;
  bool complete = false;
  bool voided = false;
};

struct Walked {
  std::vector<ReservedLine> reservations;
  std::map<std::string, std::vector<Ran>> runs;  // by subject
};

long long Seconds(const std::string& time) {
  long long seconds = 0;
  return ParseIso8601(time, seconds) ? seconds : -1;
}

// The log read for reservations and sessions. The lines of several stations'
// logs interleave by their start times only, so nothing here depends on the
// order of lines of two stations: a release names its reservation by subject
// and time, and a session ends the reservations its station made before it.
Walked Walk(const std::vector<RunLogEntry>& log) {
  Walked w;
  // All reserve lines are collected before any release or session is looked at, so one that sorts
  // ahead of its reservation still finds it.
  for (size_t k = 0; k < log.size(); ++k) {
    const RunLogEntry& e = log[k];
    if (e.event == kEventReserve) {
      w.reservations.push_back({{e.subject, e.station, e.startTime}, k, Seconds(e.startTime), false});
    }
  }
  for (size_t k = 0; k < log.size(); ++k) {
    const RunLogEntry& e = log[k];
    if (e.event == kEventRelease) {
      // The releasing station's own reservation first: two stations that
      // reserved one subject in the same second each release only their own.
      ReservedLine* chosen = nullptr;
      for (ReservedLine& r : w.reservations) {
        // Times are compared as text, so a release must carry the reserve line's start time
        // exactly as written.
        if (r.ended || r.reservation.subject != e.subject || r.reservation.time != e.startTime) continue;
        if (r.reservation.station == e.station) {
          chosen = &r;
          break;
        }
        // With no match from the releasing station, the first open one of another station is
        // ended: this is how a station releases a reservation it did not make.
        if (chosen == nullptr) chosen = &r;
      }
      if (chosen != nullptr) chosen->ended = true;
    } else if (e.event == kEventSession) {
      long long end = Seconds(e.endTime.empty() ? e.startTime : e.endTime);
      if (end < 0) end = Seconds(e.startTime);
      for (ReservedLine& r : w.reservations) {
        if (r.reservation.subject != e.subject || r.reservation.station != e.station) continue;
        // A reservation made at 10:00:00 is ended by a session that ended at 10:40:00, while one
        // made at 11:00:00 stays open. If either time cannot be read, the position in the log
        // decides instead.
        const bool before = r.seconds >= 0 && end >= 0 ? r.seconds <= end : r.index < k;
        if (before) r.ended = true;
      }
      // A session without recorded trials has ended its reservation above but is no run, so the
      // subject can be free again.
      if (e.trialsRecorded > 0) {
        w.runs[e.subject].push_back(
            {e.station, e.session, e.resultsFile, e.exitStatusKnown && e.exitStatus == 0, false});
      }
    }
  }
  // Voids once every session is known: a void may be read before its run
  // when both fall in one second on two stations.
  for (const RunLogEntry& e : log) {
    if (e.event != kEventVoid) continue;
    // Indexing may leave an empty list for a subject with no runs, so a key found in runs is no
    // proof of a run.
    for (Ran& ran : w.runs[e.subject]) {
      // The file tells apart runs that share a session number; when either line lacks the name,
      // the number alone decides.
      const bool file = ran.resultsFile.empty() || e.resultsFile.empty() || ran.resultsFile == e.resultsFile;
      if (ran.session == e.session && file) ran.voided = true;
    }
  }
  return w;
}

// Runs outrank reservations: the last run not voided, in log order, decides alone, so a stopped
// run followed by a complete one gives kComplete. Open reservations matter only when no such run
// is left.
SubjectUse UseOf(const Walked& w, const std::string& subject) {
  auto runs = w.runs.find(subject);
  if (runs != w.runs.end()) {
    const Ran* last = nullptr;
    for (const Ran& ran : runs->second) {
      if (!ran.voided) last = &ran;
    }
    if (last != nullptr) return last->complete ? SubjectUse::kComplete : SubjectUse::kStopped;
  }
  for (const ReservedLine& r : w.reservations) {
    if (!r.ended && r.reservation.subject == subject) return SubjectUse::kReserved;
  }
  return SubjectUse::kFree;
}

std::vector<int> Counts(const Study& study, const Walked& w, const std::vector<std::string>& running) {
  // Lists are numbered from 1 and slot 0 is spare, so 4 lists give 5 slots. A value below 1 is
  // treated as one list.
  std::vector<int> counts(static_cast<size_t>(std::max(1, study.lists)) + 1, 0);
  for (const std::string& subject : study.subjects) {
    SubjectUse use = UseOf(w, subject);
    if (use == SubjectUse::kFree && std::count(running.begin(), running.end(), subject) > 0) {
      use = SubjectUse::kReserved;
    }
    if (use == SubjectUse::kComplete || use == SubjectUse::kReserved ||
        (use == SubjectUse::kStopped && study.keepStopped)) {
      ++counts[static_cast<size_t>(ListOfStudySubject(study, subject))];
    }
  }
  return counts;
}

}  // namespace

std::map<std::string, SubjectUse> SubjectUses(const std::vector<RunLogEntry>& log) {
  Walked w = Walk(log);
  std::map<std::string, SubjectUse> uses;
  for (const RunLogEntry& e : log) {
    if (!e.subject.empty()) uses[e.subject] = UseOf(w, e.subject);
  }
  return uses;
}

std::vector<Reservation> OpenReservations(const std::vector<RunLogEntry>& log) {
  std::vector<Reservation> open;
  for (const ReservedLine& r : Walk(log).reservations) {
    if (!r.ended) open.push_back(r.reservation);
  }
  return open;
}

int ListOfStudySubject(const Study& study, const std::string& subject) {
  // The floor of 1 matches the one in Counts, which uses this result as an index.
  return ListOfSubject(SubjectNumber(study, subject), std::max(1, study.lists));
}

std::vector<int> ListCounts(const Study& study, const std::vector<RunLogEntry>& log,
                            const std::vector<std::string>& running) {
  return Counts(study, Walk(log), running);
}

NextChoice ChooseNextSubject(const Study& study, const std::vector<RunLogEntry>& log, const std::string& station,
                             bool online, const std::vector<std::string>& running) {
  NextChoice choice;
  const StationBlock* own = BlockOf(study, station);
  if (!online && own == nullptr) {
    choice.refusal = "the shared store cannot be reached, and station " + station +
                     " has no block of subjects to take offline ([stations] in the study file)";
    return choice;
  }
  std::map<std::string, std::string> owners;  // subject -> the station whose block holds it
  for (const StationBlock& block : study.stationBlocks) {
    for (const std::string& subject : block.subjects) owners[subject] = block.station;
  }
  const Walked w = Walk(log);
  const std::vector<int> counts = Counts(study, w, running);
  int fewest = -1;
  for (const std::string& subject : study.subjects) {
    auto owner = owners.find(subject);
    // Online, subjects in no block are open to every station; offline they are left out, because
    // another station could be taking them unseen.
    const bool mayTake = online ? owner == owners.end() || owner->second == station
                                : owner != owners.end() && owner->second == station;
    if (!mayTake || UseOf(w, subject) != SubjectUse::kFree ||
        std::count(running.begin(), running.end(), subject) > 0) {
      continue;
    }
    const int list = ListOfStudySubject(study, subject);
    // Strictly fewer keeps the earlier subject on a tie. With counts of 3, 2 and 2 for lists 1 to
    // 3, and free subjects on lists 1, 3 and 2 in study order, the first is taken, the second
    // replaces it (2 < 3), and the third changes nothing.
    if (fewest < 0 || counts[static_cast<size_t>(list)] < fewest) {
      fewest = counts[static_cast<size_t>(list)];
      choice.subject = subject;
      choice.list = list;
    }
  }
  if (choice.subject.empty()) {
    choice.refusal = online ? "every subject this station may take has run, runs or is reserved"
                            : "every subject of station " + station + "'s block has run, runs or is reserved";
  }
  return choice;
}

RunLogEntry ReserveLine(const std::string& subject, const std::string& station, const std::string& time) {
  RunLogEntry line;
  line.event = kEventReserve;
  line.startTime = line.endTime = time;
  line.station = station;
  line.subject = subject;
  line.session = 0;
  line.exitStatusKnown = false;
  return line;
}

RunLogEntry ReleaseLine(const Reservation& reservation, const std::string& station, const std::string& time,
                        const std::string& reason) {
  RunLogEntry line;
  line.event = kEventRelease;
  line.startTime = reservation.time;
  line.endTime = time;
  line.station = station;
  line.subject = reservation.subject;
  line.session = 0;
  line.exitStatusKnown = false;
  line.note = "reservation by " + reservation.station + " at " + reservation.time + " released: " + reason;
  return line;
}

// Unlike UseOf it considers every open reservation and run, not just the deciding one, so a
// station's own later run does not hide another's earlier one.
bool TakenByAnother(const std::vector<RunLogEntry>& log, const std::string& subject, const std::string& station) {
  const Walked w = Walk(log);
  for (const ReservedLine& r : w.reservations) {
    if (!r.ended && r.reservation.subject == subject && r.reservation.station != station) return true;
  }
  auto runs = w.runs.find(subject);
  if (runs == w.runs.end()) return false;
  for (const Ran& ran : runs->second) {
    if (!ran.voided && ran.station != station) return true;
  }
  return false;
}

double ReservationHours(const Reservation& reservation, long long now) {
  long long at = Seconds(reservation.time);
  // A reservation made 5400 seconds before now gives 1.5; one whose time lies ahead of now gives a
  // negative age.
  return at < 0 ? -1 : static_cast<double>(now - at) / 3600.0;
}

bool OverTheLimit(const Study& study, const Reservation& reservation, long long now) {
  // An unreadable time gives -1, which is not above a limit of zero or more, so such a reservation
  // does not count as old.
  return ReservationHours(reservation, now) > study.reservationHours;
}

std::string DescribeReservation(const Study& study, const Reservation& reservation, long long now) {
  auto hours = [](double h) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f h", h);
    return std::string(text);
  };
  const double age = ReservationHours(reservation, now);
  std::string text = "subject " + reservation.subject + " is reserved by " + reservation.station + " since " +
                     reservation.time;
  if (age < 0) return text;
  if (!OverTheLimit(study, reservation, now)) return text + " (" + hours(age) + ")";
  return text + " (" + hours(age) + ", over the study's limit of " + hours(study.reservationHours) +
         "): `wordrt-kit release " + ShellLine({study.folder}) + " " + reservation.subject + "` releases it";
}
