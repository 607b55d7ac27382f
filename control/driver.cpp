// Placeholder until this module is built.
#include "control/driver.h"
#include <cstdlib>
int16_t trialNumber = 0;
Text breakMessage;
void RunExperiment() { std::exit(0); }
int FormatIoErrorReport(char* out, int, uint32_t) { out[0] = 0; return 0; }
void IoErrorStop(int errorNumber, uint32_t) { std::exit(errorNumber); }
void BreakStop() { std::exit(255); }
