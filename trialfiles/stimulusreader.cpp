// Placeholder until this module is built.
#include "trialfiles/stimulusreader.h"
TrialRecord trialRecord;
bool StimulusFileAtEnd() { return true; }
void ReadTrial() {}
void ReadStimulusLine(Text& line) { line.length = 0; }
int16_t ReadNumberLine() { return 0; }
int16_t DisplayLengthOf(const Text& stimulus, bool) { return stimulus.length; }
