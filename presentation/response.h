// Response capture and scoring: from stimulus onset to the key, its hand
// group, the score and the tones.
#pragma once
#include <cstdint>

#include "trialfiles/resultswriter.h"  // TrialResult, filled here


// 0 left-hand group, 1 right-hand group, -1 unrecognised.
int16_t KeyGroup(uint8_t key);
// 1 when responseSide agrees with answerCode (> 0 right, <= 0 left), else 0.
int16_t ScoreAnswer(int16_t responseSide, int16_t answerCode);
// At onset: t1, the tight KeyAvailable poll, t2, the key, its group, the
// reaction time, the score, the tones. Fills trialResult (not trialNumber).
void CaptureResponse();
