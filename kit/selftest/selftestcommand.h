// `wordrt-kit selftest [--trials N]`: the timing self-test a lab runs on the
// machine where subjects will sit, and `wordrt-kit floor`, the reference
// program it times beside wordrt.
#pragma once
#include <string>

#include "kit/commands.h"
#include "kit/selftest/rtmeasure.h"

CommandRun SetupSelftestCommand(CLI::App& command);
CommandRun SetupFloorCommand(CLI::App& command);

// The verdict in words from one run of wordrt beside the floor: what was
// measured, wordrt's own share, how often the machine delayed a program,
// advice, and what the test cannot see. Empty results give the failures.
std::string SelftestReport(const rtmeasure::RunResult& run, int trials);
