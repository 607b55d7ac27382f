// A whole stimulus file read with the runner's own reader, as wordrt with the
// same mode options would read it; an error the runner would stop on comes
// back as a value (the kit links its own stops, which throw instead of
// ending the process, and the reader catches them).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The lines of a trial, in the order the mode reads them.
enum class KitField { kStimulus, kSecondWord, kCompoundType, kSplitPosition, kAnswerCode, kConditionCode, kTagCode };

// "stimulus", "second word", "compound type", "split position", "answer
// code", "condition code", "tag code".
const char* KitFieldName(KitField field);

// The bytes one field's line reader consumed: [start, end) as offsets from
// the start of the file (the end includes the skipped rest of the line).
struct KitFieldSpan {
  KitField field = KitField::kStimulus;
  int64_t start = 0;
  int64_t end = 0;
};

struct KitTrial {
  int number = 0;              // 1-based, as wordrt counts trials
  std::string stimulus;        // code page 437 bytes, as read
  std::string secondWord;      // pairs mode
  int16_t compoundType = 0;
  int16_t splitPosition = 0;   // as read (compound mode)
  int16_t effectiveSplit = 0;  // after the -cond offset of its condition (compound mode)
  int16_t answerCode = 0;      // > 0: right hand correct
  int16_t conditionCode = 0;
  int16_t tagCode = 0;
  int16_t displayLength = 0;     // columns (code page 437: characters)
  int16_t displayClusters = 0;   // the letters within them (UTF-8: grapheme clusters)
  int64_t startOffset = 0;     // byte offset of the trial's first line
  std::vector<KitFieldSpan> fields;  // every line read, in file order
};

// The error number of a number wordrt cannot read (106): the one error after
// which trials read before it still stand.
extern const int kBadNumberError;
// The error number of a text line that is not UTF-8 in a -utf8 run (107):
// trials read before it stand too.
extern const int kBadTextError;

struct KitReadResult {
  std::vector<KitTrial> trials;  // every trial read completely
  bool opened = false;           // false: the file could not be opened or read
  int errorNumber = 0;           // 0, or what wordrt would stop with (106, 2 ...)
  uint32_t errorPlace = 0;       // the runner's place of the failing operation
  int errorTrial = 0;            // the trial being read when it failed (0: none)
  int64_t errorTrialStart = 0;   // where that trial's first line starts
  KitField errorField = KitField::kStimulus;  // the line being read when it failed
  int64_t errorFieldStart = 0;   // where that line's reader started
  int64_t errorOffset = 0;       // characters consumed when it failed
  std::string errorReason;       // the system's words, for errors other than 106 and 107
  int errorLine = 0;             // 107: the line and column (in characters) wordrt names
  int errorColumn = 0;
  bool pairsMode = false;        // the modes the options gave
  bool compoundMode = false;
  bool singleWordCentring = true;
  int16_t primeMs = 0;           // > 0: primed pairs (the second word replaces the first)
  int16_t maskMs = 0;            // > 0 in primed pairs: a forward mask before the prime
  int16_t backwardMaskMs = 0;    // > 0 in primed pairs: a backward mask after it
  bool utf8Text = false;         // -utf8: the texts are UTF-8
};

// Reads path (or, when path is empty, the file that modeOptions name with
// -input, "infile.dat" by default) trial by trial until the reader's end test
// says the file is at its end or an error stops it. modeOptions are wordrt's
// own options. The trials are read with the runner's text and number line
// readers in the order of its trial reader, and its display length rule.
// Never ends the process; never writes to the file.
KitReadResult ReadStimulusFileAsWordrt(const std::string& path, const std::vector<std::string>& modeOptions);

// The columns a text takes on wordrt's screen: its length in code page 437,
// its clusters' columns in UTF-8 (East Asian wide ones take two).
int ShownColumns(const std::string& text, bool utf8);

// The name that ReadStimulusFileAsWordrt reads for path and modeOptions.
std::string StimulusFileNameFor(const std::string& path, const std::vector<std::string>& modeOptions);
