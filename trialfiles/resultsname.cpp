/*
 * Builds the results file name from its parts and finds those parts again in an existing name,
 * both using the same limits and middle text.
 */
#include "trialfiles/resultsname.h"

namespace {

const uint8_t kMiddle[kResultsNameMiddleChars] = {'d', 'a', 't', '.', 's'};

// A negative length counts as 0, so nothing is copied.
int Kept(int length, int limit) { return length < 0 ? 0 : length < limit ? length : limit; }

}  // namespace

int MakeResultsFileName(const uint8_t* experiment, int experimentLength, const uint8_t* subject, int subjectLength,
                        uint8_t* out) {
  int n = 0;
  for (int k = 0; k < Kept(experimentLength, kResultsNameExperimentChars); ++k) out[n++] = experiment[k];
  for (int k = 0; k < kResultsNameMiddleChars; ++k) out[n++] = kMiddle[k];
  for (int k = 0; k < Kept(subjectLength, kResultsNameSubjectChars); ++k) out[n++] = subject[k];
  return n;
}

bool SplitResultsFileName(const uint8_t* name, int length, int& experimentLength) {
  for (int at = 0; at <= kResultsNameExperimentChars && at + kResultsNameMiddleChars <= length; ++at) {
    // Too much would be left for the subject here, so try further on: lexdcdat.s07 has 12
    // characters, leaving 7 at 0 but 2 at 5.
    if (length - at - kResultsNameMiddleChars > kResultsNameSubjectChars) continue;
    bool middle = true;
    for (int k = 0; k < kResultsNameMiddleChars && middle; ++k) middle = name[at + k] == kMiddle[k];
    if (!middle) continue;
    experimentLength = at;
    return true;
  }
  return false;
}
