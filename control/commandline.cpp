// Placeholder until this module is built.
#include "control/commandline.h"
#include <cstdlib>
void SetCommandLineArguments(int, char**) {}
int ArgumentCount() { return 0; }
const char* Argument(int) { return ""; }
void ParseCommandLine() {}
const char* const kUsageLines[19] = {};
void ShowUsage() { std::exit(1); }
