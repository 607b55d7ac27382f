// The files `wordrt-kit pilot` leaves in each virtual subject's folder beside
// what wordrt wrote; `wordrt-kit results` tells simulated results by the mark.
#pragma once

// The name of the file that marks a folder's results as simulated.
constexpr const char* kSimulatedMarkName = "SIMULATED";
// The table of what each virtual subject typed, in its folder.
constexpr const char* kKeysTableName = "pilot-keys.csv";
// wordrt's timing log of a subject, kept by the pilot unless its options name one.
constexpr const char* kPilotTimingLogName = "pilot-timing.csv";
