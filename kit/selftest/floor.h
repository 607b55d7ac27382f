// The floor program that the timing benchmark and the self-test run beside
// wordrt: a normal-mode run shown and timed the plainest way, on
// CLOCK_MONOTONIC, so that its error is what the pseudo-terminal and the
// machine cost.
#pragma once
#include <string>
#include <vector>

// Runs the floor with its arguments (-nodots, -iti MS, -delay MS, -dotdelay MS,
// -name X, -subject NN, -input FILE, -poll) on the controlling terminal.
// Returns the exit status: 0 after the run, 1 when the results file exists or
// the terminal cannot be opened, 3 when the terminal fails, 101 when the
// results cannot be written.
int RunFloor(const std::vector<std::string>& args);
