// The stimulus file: its text level, its trial grammar, and the trial reader.
#pragma once
#include <cstdint>

#include "platform/dosfile.h"
#include "trialfiles/text.h"

struct TrialRecord {
  Text stimulus;
  Text secondWord;            // pairs mode only
  int16_t compoundType = 0;   // compound mode only; 0 in every other trial
  int16_t splitPosition = 0;  // compound mode only
  int16_t answerCode = 0;     // > 0: right hand correct
  int16_t conditionCode = 0;
  int16_t tagCode = 0;
  int16_t displayLength = 0;  // derived: the columns used to centre
};

extern TrialRecord trialRecord;
extern DosFile stimulusFile;  // opened by control/datafiles, closed by the driver

// True when no character is left in the stimulus file or the next one is the
// end marker 0x1A. Consumes nothing. A failed read is an error stop.
bool StimulusFileAtEnd();
// Reads the next trial's lines into trialRecord and derives displayLength.
void ReadTrial();
// One text line: up to 255 characters before CR, 0x1A or the end; the rest of
// the line skipped.
void ReadStimulusLine(Text& line);
// One number line; 0 at the end of the file; error 106 for an invalid token.
int16_t ReadNumberLine();
// The display length of stimulus: its length, or with singleWordCentring one
// less than the position of its last blank (0x20).
int16_t DisplayLengthOf(const Text& stimulus, bool singleWordCentring);
