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
  int16_t displayClusters = 0;  // derived: the letters within displayLength
};

extern TrialRecord trialRecord;
extern DosFile stimulusFile;  // opened by control/datafiles, closed by the driver

// True when no character is left in the stimulus file or the next one is the
// end marker 0x1A. Consumes nothing. A failed read is an error stop.
bool StimulusFileAtEnd();
// Reads the next trial's lines into trialRecord and derives displayLength.
void ReadTrial();
// One text line: up to 255 characters before CR, 0x1A or the end; the rest of
// the line skipped. With settings.utf8Text the line must be UTF-8 (error 107
// at the first byte that is not, its place in StimulusTextFault) and is cut
// after the last whole character that fits in 255 bytes; a byte order mark
// at the start of the file is passed over.
void ReadStimulusLine(Text& line);
// Where the last error 107 was found: line from 1 (lines end at CR) and
// column from 1, counted in characters.
struct StimulusTextPlace {
  int32_t line = 0;
  int32_t column = 0;
};
StimulusTextPlace StimulusTextFault();
// One number line; 0 at the end of the file; error 106 for an invalid token.
int16_t ReadNumberLine();
// The display length of stimulus: its length, or with singleWordCentring one
// less than the position of its last blank (0x20).
int16_t DisplayLengthOf(const Text& stimulus, bool singleWordCentring);
// The same for a UTF-8 stimulus, in what a terminal shows: the columns of
// its grapheme clusters (East Asian wide ones take two), with
// singleWordCentring those before its last blank; clusters gets the number
// of clusters within them.
int16_t Utf8DisplayLengthOf(const Text& stimulus, bool singleWordCentring, int16_t& clusters);
