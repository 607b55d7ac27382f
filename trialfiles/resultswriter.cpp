// Placeholder until this module is built.
#include "trialfiles/resultswriter.h"
void WriteTrialResult() {}
int FormatIntegerText(int16_t, char* out) { out[0] = 0; return 0; }
int FormatRealText(double, char* out) { out[0] = 0; return 0; }
