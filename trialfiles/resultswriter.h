// The results file: one seven-line record per trial.
#pragma once
#include <cstdint>

#include "platform/dosfile.h"

// The outcome of the current trial, filled by the response capture.
struct TrialResult {
  int16_t trialNumber = 0;
  double reactionTimeMs = 0;
  int16_t responseSide = 0;  // 0 left hand or unrecognised, 1 right hand
  int16_t correct = 0;
};

extern TrialResult trialResult;
extern DosFile resultsFile;  // created by control/datafiles, closed by the driver

// Appends the record of the trial just presented (trialResult and the codes
// of trialRecord) to resultsFile and commits it to the disk; a failure of
// either is an error stop.
void WriteTrialResult();
// Integer text: "-" for a negative value, digits without leading zeros.
// Returns the length; out needs 7 bytes.
int FormatIntegerText(int16_t value, char* out);
// Real text: rounded half away from zero to one decimal on the first 12
// significant digits, right-aligned in 6, "-" for every negative value.
// Returns the length; out needs 32 bytes.
int FormatRealText(double value, char* out);
