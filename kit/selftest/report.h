// The words of `wordrt-kit selftest`, the timing self-test a lab runs on the
// machine where subjects will sit.
#pragma once
#include <string>

#include "kit/selftest/rtmeasure.h"

// The verdict in words from one run of wordrt beside the floor: what was
// measured, wordrt's own share, how often the machine delayed a program,
// advice, and what the test cannot see. Empty results give the failures.
std::string SelftestReport(const rtmeasure::RunResult& run, int trials);
