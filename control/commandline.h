// The command line: option table, value conversions, and the usage screen.
#pragma once

// Hands the process's arguments (argv[1..argc-1]) to ParseCommandLine.
// The platform splits them already, so no splitting rule is applied here.
void SetCommandLineArguments(int argc, char** argv);
int ArgumentCount();
// Argument i, counted from 1; "" beyond the last.
const char* Argument(int i);

// Reads the arguments into settings through the option table, in matching
// order, left to right. No argument at all: ShowUsage.
void ParseCommandLine();

// The 19 lines of the usage screen, exactly as they are written.
extern const char* const kUsageLines[19];

// ClearScreen, the usage screen, exit status 1. Does not return.
[[noreturn]] void ShowUsage();
