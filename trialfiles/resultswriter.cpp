// The results file: one seven-line record per trial, each line ended by CR LF,
// gathered in the file's 128-character buffer and committed to the disk as
// soon as it is complete.
#include "trialfiles/resultswriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dosfile.h"
#include "platform/stops.h"
#include "trialfiles/stimulusreader.h"

TrialResult trialResult;
DosFile resultsFile;

namespace {

constexpr int kFieldWidth = 6;
constexpr int kSignificantDigits = 12;
// Beyond this the expanded text would not fit 32 bytes; no 32-bit clock
// reaches it, so such a value is written in exponent form.
constexpr double kLargestExpanded = 1e27;

// Writes text and CR LF to resultsFile; a failed write is an error stop.
void WriteResultLine(const char* text, int length) {
  for (int i = 0; i < length; ++i) WriteFileChar(resultsFile, static_cast<uint8_t>(text[i]));
  WriteFileChar(resultsFile, '\r');
  WriteFileChar(resultsFile, '\n');
  int error = IoResult();
  if (error != 0) IoErrorStop(error, kPlaceWriteResult);
}

void WriteIntegerLine(int16_t value) {
  char text[8];
  WriteResultLine(text, FormatIntegerText(value, text));
}

// Moves text[0..length) to the right of a field of kFieldWidth blanks when it
// is shorter; returns the new length. text needs room for kFieldWidth + 1.
int RightAlign(char* text, int length) {
  if (length >= kFieldWidth) return length;
  int blanks = kFieldWidth - length;
  std::memmove(text + blanks, text, static_cast<size_t>(length) + 1);
  std::memset(text, ' ', static_cast<size_t>(blanks));
  return kFieldWidth;
}

// The magnitude's digits from its highest place down to the first decimal,
// rounded half up on its first 12 significant digits (later ones dropped);
// writes them with the point into out and returns the length.
int RoundedMagnitudeText(double magnitude, char* out) {
  // 41 significant digits: far more than needed for the first 12 to be exact
  // truncations, since no run of 29 nines can follow them in a double.
  char expansion[64];
  std::snprintf(expansion, sizeof expansion, "%.40e", magnitude);
  int significant[kSignificantDigits];
  significant[0] = expansion[0] - '0';
  for (int i = 1; i < kSignificantDigits; ++i) significant[i] = expansion[i + 1] - '0';
  int exponent = std::atoi(std::strchr(expansion, 'e') + 1);  // place of significant[0]

  // The place of digit i is exponent - i; keep the places from the highest
  // (at least the units) down to 10^-1.
  int highest = exponent > 0 ? exponent : 0;
  int kept[32];  // index 0: the carry place in front of the highest
  int count = 0;
  kept[count++] = 0;
  for (int place = highest; place >= -1; --place) {
    int i = exponent - place;
    kept[count++] = (i >= 0 && i < kSignificantDigits) ? significant[i] : 0;
  }
  int next = exponent + 2;  // index of the digit at 10^-2
  if (next >= 0 && next < kSignificantDigits && significant[next] >= 5) {
    for (int k = count - 1; k >= 0; --k) {
      if (++kept[k] < 10) break;
      kept[k] = 0;
    }
  }
  int first = kept[0] != 0 ? 0 : 1;  // the carry place only when a carry reached it
  int length = 0;
  for (int k = first; k < count - 1; ++k) out[length++] = static_cast<char>('0' + kept[k]);
  // Leading zeros of the integer part go, one digit always stays.
  int skip = 0;
  while (skip < length - 1 && out[skip] == '0') ++skip;
  if (skip > 0) {
    std::memmove(out, out + skip, static_cast<size_t>(length - skip));
    length -= skip;
  }
  out[length++] = '.';
  out[length++] = static_cast<char>('0' + kept[count - 1]);
  out[length] = '\0';
  return length;
}

}  // namespace

// "-" for a negative value, then the digits without leading zeros, no blanks.
int FormatIntegerText(int16_t value, char* out) {
  char* end = std::to_chars(out, out + 6, value).ptr;  // "-32768" fills all 6
  *end = '\0';
  return static_cast<int>(end - out);
}

// One decimal, half away from zero on the first 12 significant digits, "-"
// for every negative value (so -0.04 reads -0.0), right-aligned in 6 and never
// cut. Not finite, or beyond 1e27: the 12 digits in exponent form.
int FormatRealText(double value, char* out) {
  bool negative = value < 0;
  double magnitude = std::fabs(value);
  int length = 0;
  if (!std::isfinite(value) || magnitude >= kLargestExpanded) {
    length = std::snprintf(out, 32, "%.11E", value);
  } else {
    if (negative) out[length++] = '-';
    length += RoundedMagnitudeText(magnitude, out + length);
  }
  return RightAlign(out, length);
}

// Trial number, reaction time, correct, the three codes as read, and a line
// holding one blank; then the record is committed to the disk, so that a
// crash or a power cut takes at most the trial under way. A record (under 80
// characters) always fits the buffer, which is empty when it begins: the
// whole record goes out in one write, and a disk that fills is found at the
// record that does not fit.
void WriteTrialResult() {
  WriteIntegerLine(trialResult.trialNumber);
  char text[32];
  WriteResultLine(text, FormatRealText(trialResult.reactionTimeMs, text));
  WriteIntegerLine(trialResult.correct);
  WriteIntegerLine(trialRecord.answerCode);
  WriteIntegerLine(trialRecord.conditionCode);
  WriteIntegerLine(trialRecord.tagCode);
  WriteResultLine(" ", 1);
  CommitFile(resultsFile);
  if (int error = IoResult(); error != 0) IoErrorStop(error, kPlaceWriteResult);
}
