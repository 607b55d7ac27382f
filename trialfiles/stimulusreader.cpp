// The stimulus file: its text level (CR line ends, the 0x1A end marker), text
// lines and number lines, and the trial grammar of the stimulus-set modes. It
// is read strictly forward through the file's 128-character buffer.
#include "trialfiles/stimulusreader.h"

#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/stops.h"
#include "trialfiles/experimentsettings.h"
#include "trialfiles/numbers.h"

TrialRecord trialRecord;
DosFile stimulusFile;

namespace {

constexpr int kEnd = -1;
constexpr int kCR = 0x0D;
constexpr int kLF = 0x0A;
constexpr int kEndMarker = 0x1A;
constexpr int kTokenExamined = 32;
constexpr int16_t kTextMax = static_cast<int16_t>(sizeof(Text{}.chars));

// The next character of the stimulus file without consuming it; kEnd at the
// physical end and in front of the end marker. A failed read is an error stop
// at place.
int Peek(uint32_t place) {
  int c = PeekFileChar(stimulusFile);
  if (c == kEnd) {
    int error = IoResult();
    if (error != 0) IoErrorStop(error, place);
    return kEnd;
  }
  return c == kEndMarker ? kEnd : c;
}

// Passes over the character that Peek has just returned; it is in the buffer.
void Consume() { (void)ReadFileChar(stimulusFile); }

// Passes over everything up to and including the next CR and one LF right
// after it; stops in front of the end marker or at the end.
void SkipRestOfLine(uint32_t place) {
  for (;;) {
    int c = Peek(place);
    if (c == kEnd) return;
    Consume();
    if (c == kCR) break;
  }
  if (Peek(place) == kLF) Consume();
}

}  // namespace

// True at the physical end or in front of the end marker; consumes nothing.
// A failed read is an error stop.
bool StimulusFileAtEnd() { return Peek(kPlaceStimulusAtEnd) == kEnd; }

// Keeps every byte before the CR (LF, tabs and blanks included), at most 255;
// the rest of the line goes with the line end. Empty at the end of the file.
void ReadStimulusLine(Text& line) {
  line.length = 0;
  for (;;) {
    int c = Peek(kPlaceReadTextLine);
    if (c == kEnd) return;  // nothing left to skip
    if (c == kCR) break;
    Consume();
    if (line.length < kTextMax) line.chars[line.length++] = static_cast<uint8_t>(c);
  }
  SkipRestOfLine(kPlaceReadTextLine);
}

// Skips control characters and blanks across lines, takes the token (its
// first 32 characters examined), parses it with the command line's grammar
// and skips the rest of its line. 0 at the end without an error; an invalid
// token is error 106, and nothing further is read.
int16_t ReadNumberLine() {
  int c = Peek(kPlaceReadNumberLine);
  while (c != kEnd && c <= kBlank) {
    Consume();
    c = Peek(kPlaceReadNumberLine);
  }
  if (c == kEnd) return 0;
  uint8_t token[kTokenExamined];
  size_t length = 0;
  while (c != kEnd && c > kBlank) {
    Consume();
    if (length < sizeof token) token[length++] = static_cast<uint8_t>(c);
    c = Peek(kPlaceReadNumberLine);
  }
  int32_t value = 0;
  if (!ParseInteger32(token, length, value)) IoErrorStop(kInvalidNumberError, kPlaceReadNumberLine);
  SkipRestOfLine(kPlaceReadNumberLine);
  return Low16(value);
}

// The length of stimulus, or with singleWordCentring one less than the
// position of its last blank (0x20 only; a tab does not count).
int16_t DisplayLengthOf(const Text& stimulus, bool singleWordCentring) {
  int16_t displayLength = stimulus.length;
  if (!singleWordCentring) return displayLength;
  for (int16_t i = 1; i <= stimulus.length; ++i) {
    if (stimulus.chars[i - 1] == kBlank) displayLength = static_cast<int16_t>(i - 1);
  }
  return displayLength;
}

// One trial's group of lines in the order of the modes; fields the mode does
// not read keep their values, compoundType excepted (0 outside compound mode).
void ReadTrial() {
  ReadStimulusLine(trialRecord.stimulus);
  if (settings.pairsMode) ReadStimulusLine(trialRecord.secondWord);
  trialRecord.compoundType = 0;
  if (settings.compoundMode) {
    trialRecord.compoundType = ReadNumberLine();
    trialRecord.splitPosition = ReadNumberLine();
  }
  trialRecord.answerCode = ReadNumberLine();
  trialRecord.conditionCode = ReadNumberLine();
  trialRecord.tagCode = ReadNumberLine();
  trialRecord.displayLength = DisplayLengthOf(trialRecord.stimulus, settings.singleWordCentring);
}
