// `wordrt-kit pilot [KIT OPTIONS] -- [WORDRT OPTIONS]`: virtual subjects
// through the real wordrt, each in its own pseudo-terminal and folder, the
// run checked from outside afterwards, everything marked simulated.
#pragma once
#include <string>

#include "kit/commands.h"

CommandRun SetupPilotCommand(CLI::App& command);

// The name of the file that marks a folder's results as simulated.
constexpr const char* kSimulatedMarkName = "SIMULATED";
// The table of what each virtual subject typed, in its folder.
constexpr const char* kKeysTableName = "pilot-keys.csv";
