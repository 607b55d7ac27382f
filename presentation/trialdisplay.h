// The display sequence of one trial, up to stimulus onset; then the response.
#pragma once
#include <cstdint>

// 40 - displayLength / 2: the column where every row of a trial begins.
int16_t StartColumn(int16_t displayLength);
// The condition offset for a condition code; 0 outside 1 to 10.
int16_t ConditionOffset(int16_t conditionCode);
// Draws the trial of trialRecord as the settings ask, then CaptureResponse.
void PresentTrial();
