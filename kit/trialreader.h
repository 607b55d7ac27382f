// A whole stimulus file read with the runner's own reader, as wordrt with the
// same mode options would read it; an error the runner would stop on comes
// back as a value (the kit links its own stops, which return instead of
// ending the process).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct KitTrial {
  int number = 0;              // 1-based, as wordrt counts trials
  std::string stimulus;        // code page 437 bytes, as read
  std::string secondWord;      // pairs mode
  int16_t compoundType = 0;
  int16_t splitPosition = 0;   // as read
  int16_t effectiveSplit = 0;  // after the -cond offset of its condition
  int16_t answerCode = 0;      // > 0: right hand correct
  int16_t conditionCode = 0;
  int16_t tagCode = 0;
  int16_t displayLength = 0;
  int64_t startOffset = 0;     // byte offset of the trial's first line
};

struct KitReadResult {
  std::vector<KitTrial> trials;  // every trial read completely
  int errorNumber = 0;           // 0, or what wordrt would stop with (106, 2 ...)
  uint32_t errorPlace = 0;       // the runner's place of the failing operation
  int errorTrial = 0;            // the trial being read when it failed
  int64_t errorOffset = 0;       // characters consumed when it failed
  std::string errorReason;       // the system's words, for errors other than 106
};

// Reads path (or, when modeOptions hold -input, that file; path wins when
// not empty) trial by trial until the reader's end test says the file is at
// its end or an error stops it. modeOptions are wordrt's own options.
KitReadResult ReadStimulusFileAsWordrt(const std::string& path, const std::vector<std::string>& modeOptions);
