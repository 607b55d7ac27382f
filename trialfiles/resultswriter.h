// The results file: one seven-line record per trial.
#pragma once
#include <cstdint>

// Appends the record of the trial just presented to resultsFile.
void WriteTrialResult();
// Integer text: "-" for a negative value, digits without leading zeros.
// Returns the length; out needs 7 bytes.
int FormatIntegerText(int16_t value, char* out);
// Real text: rounded half away from zero to one decimal on the first 12
// significant digits, right-aligned in 6, "-" for every negative value.
// Returns the length; out needs 32 bytes.
int FormatRealText(double value, char* out);
