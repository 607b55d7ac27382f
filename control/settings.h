// The start-up that fills the settings of a run with their defaults and the
// command line. The record itself is in trialfiles/experimentsettings.h.
#pragma once
#include <cstdint>

#include "trialfiles/experimentsettings.h"

// Every field of settings to its default, breakMessage included.
void SetDefaultSettings();

// The first steps of InitExperiment (control/driver.h): defaults, ClearScreen, ParseCommandLine
// (or ShowUsage), trialNumber 0, dotChar. Touches no file.
void ReadSettings();
