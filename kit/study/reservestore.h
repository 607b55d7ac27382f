// Reservations made, sent and released through the study's shared store:
// `session STUDY next` reserves its subject before wordrt starts, and
// `release` ends a reservation left too long. A reservation or release is a
// line of the station's own run log, committed and sent like a session's.
// Each function takes the study's lock itself.
#pragma once
#include <string>

#include "kit/study/reservations.h"
#include "kit/study/study.h"

// The rounds a station tries before it gives up on a store that other
// stations keep changing under it.
constexpr int kReserveRounds = 30;

// Takes the next subject for this station: fetches what the other stations
// sent, chooses (ChooseNextSubject), writes the reserve line and commits and
// sends it. When the store refuses the push (another station sent first),
// it takes in what came, and keeps its subject only when it is still the
// one to take; else it releases its own reservation (a release line, saying
// why) and takes the following one. Offline (the store cannot be reached),
// only a subject of the station's block, whose reservation waits on the
// station. Prints what it reserved and where the reservation is. False
// with error set when no subject was reserved.
bool ReserveNextSubject(const Study& study, Reservation& reserved, std::string& error);

// Ends this station's own reservation (its session never started): a
// release line with reason, committed and sent. Prints what it did.
bool ReleaseOwnReservation(const Study& study, const Reservation& reservation, const std::string& reason,
                           std::string& error);

enum class ReleaseOutcome { kReleased, kNone, kTooYoung, kFailed };

// `release`: ends the open reservations of subject that are older than the
// study's limit, with reason, as lines of this station committed and sent.
// kNone when the subject has no open reservation, kTooYoung when each of
// them is younger than the limit (error says whose and how old).
ReleaseOutcome ReleaseOldReservations(const Study& study, const std::string& subject, const std::string& reason,
                                      std::string& error);
