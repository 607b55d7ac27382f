// `wordrt-kit lists`: one pseudo-randomised stimulus file per subject from a
// lab's items table, with a manifest beside each and a summary of the call.
#pragma once
#include <string>
#include <vector>

#include "kit/commands.h"

// Runs the command on its arguments (everything after "lists"), writing
// messages to standard output and errors to standard error. Returns the exit
// status: 0 when every file was written and proven, 1 when an item cell is
// bad or the constraints cannot be met (nothing written), 2 on a usage error
// or an unreadable items file.
int RunListsCommand(const std::vector<std::string>& args);

CommandRun SetupListsCommand(CLI::App& command);
