// The experiment driver: start-up, the trial loop and the finish. The two
// stops are in platform/stops.h.
#pragma once
#include <cstdint>

#include "trialfiles/text.h"

extern int16_t trialNumber;  // the trial under way, counted from 1
extern Text breakMessage;    // "** You will now receive a short break **"

// Start-up, trial loop, finish. Never returns.
[[noreturn]] void RunExperiment();
