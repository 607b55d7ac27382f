// The items of `wordrt-kit lists`: a lab's spreadsheet (CSV or TSV) read into
// trials ready for the stimulus file, every cell checked first.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kit/base/csv.h"

struct ListItem {
  int row = 0;                // 1-based data row (header not counted)
  int line = 0;               // line of the items file where the row starts
  std::string stimulus;       // code page 437 bytes
  std::string secondWord;     // pairs mode
  int16_t compoundType = 0;   // compound mode
  int16_t splitPosition = 0;  // compound mode
  int16_t answerCode = 0;
  int16_t conditionCode = 0;
  int16_t tagCode = 0;
  int list = 0;               // 0: every list
  int block = 0;              // index into ListItems::blockNames
  int fixed = 0;              // 0: shuffled; k: keeps position k
};

struct ListItems {
  CsvTable table;                       // the cells as read (UTF-8); header names without outer blanks
  std::vector<ListItem> items;          // one per table row
  std::vector<std::string> blockNames;  // in order of first appearance
  int listCount = 1;                    // the largest list number, at least 1
  bool pairs = false;
  bool compound = false;
};

struct ItemsError {
  std::string message;  // "FILE:LINE:COL: error: text [code]" without the file part: "LINE:COL: ..."
};

// The counterbalanced list of subject number subject (1-based) among
// listCount lists: ((subject - 1) mod listCount) + 1.
int ListOfSubject(int subject, int listCount);

// The column names the mode needs, in the order of the file's lines.
std::vector<std::string> RequiredColumns(bool pairs, bool compound);

// Reads the items from the text of a table. A missing required column, an
// empty stimulus, a text code page 437 lacks or one that would break the
// line structure (CR, LF, the end marker 0x1A, over 255 characters), or a
// code that is no integer in -32768..32767 is an error: every such cell is
// reported (up to a limit), each naming line and column, and nullopt comes back.
std::optional<ListItems> ReadListItems(const std::string& text, bool pairs, bool compound,
                                       std::vector<ItemsError>& errors);

// The code cells as wordrt reads them back (decimal), for the manifest.
std::string CodeText(int16_t value);
