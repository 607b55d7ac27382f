// Who runs next on a study shared by several stations. `session STUDY next`
// reserves its subject with a `reserve` line in the station's own run log,
// committed and sent to the shared store before wordrt starts; the station
// whose commit the store took first has the subject. The session's own line
// later ends the reservation, as does a `release` line (the station lost the
// race, its session never started, or the lab released a reservation left
// too long).
//
// Everything here is a function of the run log's lines of every station, so
// that each station comes to the same answer from the same lines.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "kit/study/runlog.h"
#include "kit/study/study.h"

// A reserve line that no session line of its station and no release line has
// ended yet.
struct Reservation {
  std::string subject;
  std::string station;
  std::string time;  // the reserve line's start time, as written
};

// What the log says of a subject, for the next one's choice.
enum class SubjectUse {
  kFree,      // never ran (or only in voided sessions, or sessions that recorded nothing), not reserved
  kReserved,  // reserved, or running on a station
  kComplete,  // ran to the list's end
  kStopped,   // ran, stopped early (a break stop, an error, killed)
};

// Each subject the log names, with its use (subjects it does not name are free).
std::map<std::string, SubjectUse> SubjectUses(const std::vector<RunLogEntry>& log);

// The reservations still open, in the log's order.
std::vector<Reservation> OpenReservations(const std::vector<RunLogEntry>& log);

// The subjects of each list (index 1 to study.lists; index 0 unused) that
// count for the balance: complete, reserved or running, and stopped ones
// when the study keeps them. running: subjects whose session runs on this
// station now (their reservation may be on no line, when typed by hand).
std::vector<int> ListCounts(const Study& study, const std::vector<RunLogEntry>& log,
                            const std::vector<std::string>& running = {});

// The subject's list, by the rule `lists` gives each subject number.
int ListOfStudySubject(const Study& study, const std::string& subject);

struct NextChoice {
  std::string subject;  // "" when there is none to take: refusal says why
  int list = 0;
  std::string refusal;
};

// The next subject for station: of the free subjects it may take (online:
// any not in another station's block; offline: only those of its own
// block), the first in the study's order whose list has the fewest subjects.
NextChoice ChooseNextSubject(const Study& study, const std::vector<RunLogEntry>& log, const std::string& station,
                             bool online, const std::vector<std::string>& running = {});

// The line that reserves subject for station, at time.
RunLogEntry ReserveLine(const std::string& subject, const std::string& station, const std::string& time);

// The line by which station ends reservation at time: its start time is the
// reservation's (that is how it names it), its end time the release's.
RunLogEntry ReleaseLine(const Reservation& reservation, const std::string& station, const std::string& time,
                        const std::string& reason);

// Whether the log holds a line of another station than station that takes
// subject: an open reservation or a session that counts.
bool TakenByAnother(const std::vector<RunLogEntry>& log, const std::string& subject, const std::string& station);

// The age of a reservation in hours at now (unix seconds); -1 when its time
// cannot be read.
double ReservationHours(const Reservation& reservation, long long now);

// Whether reservation is older than the study's limit at now; such a one may
// be released by hand.
bool OverTheLimit(const Study& study, const Reservation& reservation, long long now);

// The reservation in words: "subject 05 is reserved by room2 since T (1.2 h)",
// and for one over the limit the release command that frees it.
std::string DescribeReservation(const Study& study, const Reservation& reservation, long long now);
