// Reading wordrt's results files back: seven CR LF lines per trial, parsed
// strictly and proven by formatting each line again with the results writer's
// own code, so that reader and writer can never disagree about a record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ResultRecord {
  int32_t trial = 0;         // 1-based position in the file (line 1 holds its low 16 bits)
  double rtMs = 0;           // a value the writer formats to the line as it stands
  int64_t rtTenths = 0;      // the line's magnitude in tenths of a millisecond
  bool rtNegative = false;   // the line starts with "-" (also "-0.0")
  int16_t correct = 0;       // 0 or 1
  int16_t answer = 0;
  int16_t condition = 0;
  int16_t tag = 0;
  int line = 0;              // the record's first line in the file
};

// The place and reason of the first fault in a results file.
struct ResultsFileError {
  int line = 0;    // 1-based
  int column = 1;  // 1-based
  std::string code;     // short name for the finding, e.g. "cut-short"
  std::string message;
};

// Parses a whole results file. Appends every complete, valid record before
// the first fault to records; returns false with error set at that fault
// (a record cut short, a line that is not the writer's text, a trial number
// out of sequence, a line end other than CR LF). An empty file holds no
// record. A 0x1A ends the file, as DOS reads it; anything but further 0x1A
// after it is a fault.
bool ParseResultsFile(std::string_view bytes, std::vector<ResultRecord>& records, ResultsFileError& error);

// The reaction time as the table writes it: the line without its blanks.
// out needs 32 bytes; returns the length.
int ReactionTimeText(const ResultRecord& record, char* out);

