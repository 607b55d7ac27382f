// Placeholder until this module is built.
#include "presentation/response.h"
TrialResult trialResult;
int16_t KeyGroup(uint8_t) { return -1; }
int16_t ScoreAnswer(int16_t, int16_t) { return 0; }
void CaptureResponse() {}
