// The display sequence of one trial: dot rows, compound preview, stimulus,
// blanking of the dot rows, second word or primed target. Every write has
// reached the screen when it returns, so onset is the moment the last write
// of the sequence returns; CaptureResponse starts right there.
//
// Rows: 11 and 13 the dots, 12 the preview, the stimulus and a primed target,
// 14 the second word of an unprimed pair. A masked prime has its masks on
// row 12 too, over every column its prime and target take.
#include "presentation/trialdisplay.h"

#include "devices/console.h"
#include "devices/display.h"
#include "devices/timingaudit.h"
#include "platform/cp437.h"
#include "platform/unicodetext.h"
#include "presentation/response.h"
#include "trialfiles/experimentsettings.h"
#include "trialfiles/stimulusreader.h"

namespace {

constexpr int16_t kUpperDotRow = 11;
constexpr int16_t kStimulusRow = 12;
constexpr int16_t kLowerDotRow = 13;
constexpr int16_t kSecondWordRow = 14;

// The sum of two 16-bit values as the 16-bit field keeps it: worked out in
// int, then wrapped to 16 bits (no signed overflow).
int16_t Add16(int16_t a, int16_t b) {
  return static_cast<int16_t>(static_cast<int>(a) + static_cast<int>(b));
}

// The letters of a UTF-8 stimulus (-utf8): its grapheme clusters, where each
// begins in the text and in how many columns from the text's first. Filled
// before the sequence begins; a code page 437 run never uses it.
struct Letters {
  int16_t count = 0;
  int16_t start[256] = {};   // byte offset of letter i + 1; start[count] is the length
  int16_t column[256] = {};  // columns before letter i + 1; column[count] is the width
};
Letters letters;

void IndexLetters(const Text& text) {
  const size_t n = static_cast<size_t>(text.length);
  size_t at = 0;
  int16_t count = 0, columns = 0;
  while (at < n) {
    const size_t length = GraphemeClusterLength(text.chars + at, n - at);
    letters.start[count] = static_cast<int16_t>(at);
    letters.column[count] = columns;
    columns = static_cast<int16_t>(columns + ClusterColumns(text.chars + at, length));
    ++count;
    at += length;
  }
  letters.start[count] = static_cast<int16_t>(n);
  letters.column[count] = columns;
  letters.count = count;
}

// The columns a whole text takes: its length in code page 437, the sum of
// its clusters' columns in UTF-8.
int16_t TextColumns(const Text& text) {
  if (!settings.utf8Text) return text.length;
  int16_t clusters = 0;
  return Utf8DisplayLengthOf(text, false, clusters);
}

// One code page 437 character: the code itself, or in a UTF-8 run its
// glyph's UTF-8 bytes (the centred dot 0xFA is U+00B7).
void WriteGlyph(uint8_t c) {
  if (!settings.utf8Text) {
    WriteText(c);
    return;
  }
  int n = 0;
  const char* glyph = Cp437Glyph(c, n);
  WriteText(reinterpret_cast<const uint8_t*>(glyph), static_cast<int16_t>(n));
}

// Moves to (column, row) and writes c count times, one character per write.
// count 0 or less writes nothing (the move still happens).
void WriteRepeated(int16_t column, int16_t row, uint8_t c, int16_t count) {
  MoveCursor(column, row);
  for (int16_t i = 0; i < count; ++i) WriteGlyph(c);
}

// Letters first to last (1-based, inclusive) of the stimulus, one letter per
// write from the cursor on: a character, or in a UTF-8 run a grapheme
// cluster. Only the stimulus's own letters are written: positions below 1 or
// beyond its length are left out.
void WriteLetters(const Text& stimulus, int first, int last) {
  if (first < 1) first = 1;
  if (!settings.utf8Text) {
    if (last > stimulus.length) last = stimulus.length;
    for (int i = first; i <= last; ++i) WriteText(stimulus.chars[i - 1]);
    return;
  }
  if (last > letters.count) last = letters.count;
  for (int i = first; i <= last; ++i) {
    WriteText(stimulus.chars + letters.start[i - 1], static_cast<int16_t>(letters.start[i] - letters.start[i - 1]));
  }
}

// The columns before letter i (from 1, at most one past the last) of the
// stimulus: i - 1 in code page 437.
int LetterColumn(int i) { return settings.utf8Text ? letters.column[i - 1] : i - 1; }

// Step 6: the part of a compound word shown before the whole word, for a
// split position s that already holds the condition's offset. Type 1 shows
// letters 1 to s - 1 from the start column; type 2 letters s to the display
// length, each where it stands in the whole word. Any other type: nothing.
void WritePreview(const TrialRecord& trial, int16_t startColumn) {
  const int s = trial.splitPosition;
  if (trial.compoundType == 1) {
    WriteLetters(trial.stimulus, 1, s - 1);  // the cursor stands at the start column
  } else if (trial.compoundType == 2) {
    const int lastLetter = settings.utf8Text ? trial.displayClusters : trial.displayLength;
    if (s > lastLetter) return;
    const int first = s < 1 ? 1 : s;  // letters before position 1 do not exist
    MoveCursor(static_cast<int16_t>(startColumn + LetterColumn(first)), kStimulusRow);
    WriteLetters(trial.stimulus, first, lastLetter);
  }
}

// The columns of row 12 that a primed pair's prime and target take: the
// prime's written length (and its blanking) from the start column, the
// target's from its own centred column. Every such stretch holds column 40
// or begins there, so together they make one stretch; it is cut to the
// screen. first > last when both words are empty.
struct MaskStretch {
  int16_t first;
  int16_t last;
};

MaskStretch MaskColumns(const TrialRecord& trial, int16_t startColumn) {
  int first = 81, last = 0;
  auto cover = [&first, &last](int column, int length) {
    if (length <= 0) return;
    if (column < first) first = column;
    if (column + length - 1 > last) last = column + length - 1;
  };
  const int16_t written = TextColumns(trial.stimulus);
  const int primeLength = written > trial.displayLength ? written : trial.displayLength;
  cover(startColumn, primeLength);
  const int16_t second = TextColumns(trial.secondWord);
  cover(StartColumn(second), second);
  if (first < 1) first = 1;
  if (last > 80) last = 80;
  return {static_cast<int16_t>(first), static_cast<int16_t>(last)};
}

// A mask: maskChar over the stretch, in one write, so that it appears
// whole. Nothing when the stretch is empty.
// In a UTF-8 run the mask is -maskchar's string (else the mask character's
// glyph), its letters repeated from the first column on, as many as fit;
// a wide letter that would reach past the stretch leaves a blank instead.
// The row is cut to a Text's 255 bytes.
void WriteMask(MaskStretch stretch) {
  static uint8_t row[255];
  const int16_t count = static_cast<int16_t>(stretch.last - stretch.first + 1);
  if (count <= 0) return;
  int16_t length = 0;
  if (!settings.utf8Text) {
    for (int16_t i = 0; i < count; ++i) row[length++] = settings.maskChar;
  } else {
    const uint8_t* pattern = settings.maskText.chars;
    size_t patternLength = static_cast<size_t>(settings.maskText.length);
    int glyphLength = 0;
    if (patternLength == 0) {
      pattern = reinterpret_cast<const uint8_t*>(Cp437Glyph(settings.maskChar, glyphLength));
      patternLength = static_cast<size_t>(glyphLength);
    }
    int columns = 0;
    size_t at = 0;
    while (columns < count) {
      if (at == patternLength) at = 0;
      const size_t n = GraphemeClusterLength(pattern + at, patternLength - at);
      const int width = ClusterColumns(pattern + at, n);
      const bool fits = columns + width <= count;
      const size_t bytes = fits ? n : 1;
      if (static_cast<size_t>(length) + bytes > sizeof row) break;
      for (size_t k = 0; k < bytes; ++k) row[length++] = fits ? pattern[at + k] : kBlank;
      columns += fits ? width : 1;
      at += n;
    }
  }
  MoveCursor(stretch.first, kStimulusRow);
  WriteText(row, length);
}

}  // namespace

// 40 - displayLength / 2 (rounded down; displayLength is never negative).
// 0 gives 40, 4 and 5 give 38, 79 gives 1; 80 and more give 0 or less, a
// column the console ignores.
int16_t StartColumn(int16_t displayLength) {
  return static_cast<int16_t>(40 - displayLength / 2);
}

// settings.ConditionOffsets[conditionCode] for codes 1 to 10; any other code
// has no offset (0). Never reads outside the table.
int16_t ConditionOffset(int16_t conditionCode) {
  if (conditionCode < 1 || conditionCode > 10) return 0;
  return settings.ConditionOffsets[conditionCode];
}

int32_t WaitsBeforeOnsetMs(const ExperimentSettings& s) {
  auto wait = [](int16_t ms) { return ms > 0 ? int32_t{ms} : 0; };
  int32_t total = wait(s.itiMs) + wait(s.delayMs);
  if (s.dotsOn) total += wait(s.dotDelayMs);
  if (s.pairsMode && s.primeMs > 0) total += wait(s.maskMs) + wait(s.primeMs) + wait(s.backwardMaskMs);
  return total;
}

// Draws trialRecord as the settings ask, from the cleared screen to onset,
// then hands over to CaptureResponse. Adds the condition's offset to
// trialRecord.splitPosition in place, in 16 bits. Dots, blanks and preview
// letters go one character per write; the stimulus, the second word and
// each mask are one write each. Allocates nothing and touches no file.
void PresentTrial() {
  TrialRecord& trial = trialRecord;
  const int16_t length = trial.displayLength;
  const int16_t startColumn = StartColumn(length);
  if (settings.utf8Text) IndexLetters(trial.stimulus);
  const int16_t secondWordColumn = StartColumn(TextColumns(trial.secondWord));

  WaitRetraceClear();  // the sequence's only contact with the refresh

  if (settings.dotsOn) {
    WriteRepeated(startColumn, kUpperDotRow, dotChar, length);
    WriteRepeated(startColumn, kLowerDotRow, dotChar, length);
    AuditedWaitMs(TimedWait::kDotDelay, settings.dotDelayMs);
  }

  trial.splitPosition = Add16(trial.splitPosition, ConditionOffset(trial.conditionCode));

  MoveCursor(startColumn, kStimulusRow);
  WritePreview(trial, startColumn);

  // The write that makes the onset: the second word of a pair, else the
  // last blank of the lower dot row, else the stimulus. The audit takes its
  // readings just before it.
  const bool blanksLast = !settings.pairsMode && settings.eraseDots && length > 0;
  const bool stimulusLast = !settings.pairsMode && !blanksLast;
  const bool primed = settings.pairsMode && settings.primeMs > 0;
  const MaskStretch mask = MaskColumns(trial, startColumn);

  MoveCursor(startColumn, kStimulusRow);
  AuditedWaitMs(TimedWait::kDelay, settings.delayMs);
  if (primed && settings.maskMs > 0) {  // the forward mask, right before the prime
    WriteMask(mask);
    AuditedWaitMs(TimedWait::kMask, settings.maskMs);
    MoveCursor(startColumn, kStimulusRow);
  }
  if (stimulusLast) AuditBeforeLastWrite();
  WriteText(trial.stimulus.chars, trial.stimulus.length);  // whole, over the preview

  if (settings.eraseDots) {  // also when no dots were drawn
    WriteRepeated(startColumn, kUpperDotRow, kBlank, length);
    if (blanksLast) {
      WriteRepeated(startColumn, kLowerDotRow, kBlank, static_cast<int16_t>(length - 1));
      AuditBeforeLastWrite();
      WriteText(kBlank);
    } else {
      WriteRepeated(startColumn, kLowerDotRow, kBlank, length);
    }
  }

  if (settings.pairsMode) {
    if (primed) {
      AuditedWaitMs(TimedWait::kPrime, settings.primeMs);  // the prime's time
      if (settings.backwardMaskMs > 0) {  // over the prime, before the target
        WriteMask(mask);
        AuditedWaitMs(TimedWait::kBackwardMask, settings.backwardMaskMs);
      }
      WriteRepeated(startColumn, kStimulusRow, kBlank, length);
      MoveCursor(secondWordColumn, kStimulusRow);
    } else {
      MoveCursor(startColumn, kSecondWordRow);
    }
    AuditBeforeLastWrite();
    WriteText(trial.secondWord.chars, trial.secondWord.length);
  }

  ShowFrame();        // the window's onset frame; nothing in the terminal
  CaptureResponse();  // onset: the last write has returned
}
