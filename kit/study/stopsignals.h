// A session's stop signals: SIGHUP (its terminal closed), SIGTERM, SIGINT and
// SIGQUIT (a break typed on its terminal). Once noted, the session lives on
// until wordrt has ended and the run log holds its line; the signal is only
// recorded here, and passed on to the wordrt that runs.
#pragma once
#include <string>
#include <vector>

#include "kit/base/subprocess.h"

// From now on the four signals are noted instead of ending the process, and
// SIGPIPE is ignored (a closed terminal or pipe fails the write instead).
void NoteStopSignals();

// The last stop signal noted (0: none), and how many have come.
int StopSignalNoted();
int StopSignalCount();

// "SIGHUP", "SIGTERM", ... for the four; "signal N" otherwise.
std::string StopSignalName(int signal);

// Runs argv in folder cwd ("" = here) sharing our terminal and output, and
// waits for it. The child starts with the default actions; every stop
// signal noted here while it runs is sent on to it, so a signal meant for
// the session alone (kill PID) reaches wordrt too, which takes it as a break.
// Once a stop signal has been noted it starts nothing (started false).
ProcessOutcome RunForwardingStops(const std::vector<std::string>& argv, const std::string& cwd);
