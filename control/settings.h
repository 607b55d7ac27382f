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

// The screen from -display and -font, chosen before the console starts:
// the terminal unless "-display wayland" is given. Any other -display value
// ends the process with one line on standard error and exit status 1, before
// anything is written. Reads the command line into the defaults, as
// RefuseTerminalStimulus does; no argument at all: the terminal.
void ChooseDisplay();
