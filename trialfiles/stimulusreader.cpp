// The stimulus file: its text level (CR line ends, the 0x1A end marker), text
// lines and number lines, and the trial grammar of the stimulus-set modes. It
// is read strictly forward through the file's 128-character buffer.
#include "trialfiles/stimulusreader.h"

#include "platform/cp437.h"
#include "platform/dosfile.h"
#include "platform/stops.h"
#include "platform/unicodetext.h"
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

int32_t linesEnded = 0;  // CRs consumed: the line being read is linesEnded + 1
StimulusTextPlace textFault;

// Before the first character of the file is consumed: the line count
// starts, and in a UTF-8 run a byte order mark (EF BB BF, all in the first
// block) is passed over as if it were not there.
int AtFileStart(int c) {
  linesEnded = 0;
  const uint8_t* b = stimulusFile.buffer;
  if (settings.utf8Text && stimulusFile.count >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    stimulusFile.position = 3;
    return PeekFileChar(stimulusFile);
  }
  return c;
}

// The next character of the stimulus file without consuming it; kEnd at the
// physical end and in front of the end marker. A failed read is an error stop
// at place.
int Peek(uint32_t place) {
  int c = PeekFileChar(stimulusFile);
  if (stimulusFile.position == 0 && stimulusFile.blockStart == 0) c = AtFileStart(c);
  if (c == kEnd) {
    int error = IoResult();
    if (error != 0) IoErrorStop(error, place);
    return kEnd;
  }
  return c == kEndMarker ? kEnd : c;
}

// Passes over the character that Peek has just returned; it is in the buffer.
void Consume() {
  if (ReadFileChar(stimulusFile) == kCR) ++linesEnded;
}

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

// The error stop of a UTF-8 text line that breaks at column of the line
// being read.
[[noreturn]] void InvalidText(int32_t column) {
  textFault = {linesEnded + 1, column};
  IoErrorStop(kInvalidTextError, kPlaceReadTextLine);
}

// A UTF-8 text line: every byte checked, whole characters kept while they
// fit. The fault's column is that of the character whose bytes break off
// (a stray byte is a character of its own).
void ReadUtf8Line(Text& line) {
  Utf8Check check;
  int32_t column = 0;      // characters begun on this line
  int32_t leadColumn = 0;  // the column of the character being read
  uint8_t pending[4];
  int pendingCount = 0;
  bool full = false;       // a character did not fit: nothing more is kept
  for (;;) {
    const int c = Peek(kPlaceReadTextLine);
    if (c == kEnd || c == kCR) {
      if (check.need > 0) InvalidText(leadColumn);  // cut short by the line end
      if (c == kEnd) return;
      break;
    }
    Consume();
    const bool inSequence = check.need > 0;
    if (!inSequence) leadColumn = ++column;
    const Utf8Step step = FeedUtf8(check, static_cast<uint8_t>(c));
    if (step == Utf8Step::kInvalid) InvalidText(inSequence ? leadColumn : column);
    pending[pendingCount++] = static_cast<uint8_t>(c);
    if (step == Utf8Step::kMore) continue;
    if (!full && line.length + pendingCount <= kTextMax) {
      for (int i = 0; i < pendingCount; ++i) line.chars[line.length++] = pending[i];
    } else {
      full = true;
    }
    pendingCount = 0;
  }
  SkipRestOfLine(kPlaceReadTextLine);
}

}  // namespace

// True at the physical end or in front of the end marker; consumes nothing.
// A failed read is an error stop.
bool StimulusFileAtEnd() { return Peek(kPlaceStimulusAtEnd) == kEnd; }

// Keeps every byte before the CR (LF, tabs and blanks included), at most 255;
// the rest of the line goes with the line end. Empty at the end of the file.
void ReadStimulusLine(Text& line) {
  line.length = 0;
  if (settings.utf8Text) {
    ReadUtf8Line(line);
    return;
  }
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

StimulusTextPlace StimulusTextFault() { return textFault; }

// Clusters up to the last blank one (a lone 0x20; a blank carrying a mark
// shows, so it is no blank) count with singleWordCentring.
int16_t Utf8DisplayLengthOf(const Text& stimulus, bool singleWordCentring, int16_t& clusters) {
  int columns = 0, count = 0;
  int columnsBeforeBlank = -1, countBeforeBlank = 0;
  size_t at = 0;
  const size_t n = static_cast<size_t>(stimulus.length);
  while (at < n) {
    const size_t length = GraphemeClusterLength(stimulus.chars + at, n - at);
    if (length == 1 && stimulus.chars[at] == kBlank) {
      columnsBeforeBlank = columns;
      countBeforeBlank = count;
    }
    columns += ClusterColumns(stimulus.chars + at, length);
    ++count;
    at += length;
  }
  if (singleWordCentring && columnsBeforeBlank >= 0) {
    columns = columnsBeforeBlank;
    count = countBeforeBlank;
  }
  clusters = static_cast<int16_t>(count);
  return static_cast<int16_t>(columns);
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
  if (settings.utf8Text) {
    trialRecord.displayLength =
        Utf8DisplayLengthOf(trialRecord.stimulus, settings.singleWordCentring, trialRecord.displayClusters);
  } else {
    trialRecord.displayLength = DisplayLengthOf(trialRecord.stimulus, settings.singleWordCentring);
    trialRecord.displayClusters = trialRecord.displayLength;
  }
}
