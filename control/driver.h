// The experiment driver: start-up, the trial loop and the finish. The two
// stops are in platform/stops.h.
#pragma once
#include <cstdint>

#include "trialfiles/experimentsettings.h"  // trialNumber and breakMessage, beside the settings

// ReadSettings, then OpenDataFiles. Returns only when the settings are
// complete and both files are open; otherwise the process has ended (usage,
// refusal or error stop).
void InitExperiment();

// Start-up, trial loop, finish. Never returns.
[[noreturn]] void RunExperiment();
