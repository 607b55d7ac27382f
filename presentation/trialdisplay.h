// The display sequence of one trial, up to stimulus onset; then the response.
#pragma once
#include <cstdint>

#include "trialfiles/experimentsettings.h"

// 40 - displayLength / 2: the column where every row of a trial begins.
int16_t StartColumn(int16_t displayLength);
// The condition offset for a condition code; 0 outside 1 to 10.
int16_t ConditionOffset(int16_t conditionCode);
// Draws the trial of trialRecord as the settings ask, then CaptureResponse.
void PresentTrial();
// The time a trial waits, as asked, from the space bar to its onset: the
// inter-trial wait, the dot delay when the dots are shown, the delay, and
// with a prime its forward mask, its own time and its backward mask. A
// negative wait waits not at all and counts 0.
int32_t WaitsBeforeOnsetMs(const ExperimentSettings& s);
