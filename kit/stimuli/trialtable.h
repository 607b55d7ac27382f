// The trials of a stimulus file as `check --list` shows them: a table for a
// terminal, or CSV. Texts are code page 437 shown in UTF-8, control codes and
// the backslash escaped.
#pragma once
#include <string>

#include "kit/wordrt/trialreader.h"

// The column names for the modes of read: trial, stimulus, [second,]
// [type, split, effective_split,] answer, condition, tag, display.
std::vector<std::string> TrialTableHeader(const KitReadResult& read);
// One trial's row, in the header's order.
std::vector<std::string> TrialTableRow(const KitReadResult& read, const KitTrial& trial);

// The whole table with aligned columns, one line a row, each ending in "\n".
std::string TrialTableText(const KitReadResult& read);
// The whole table as CSV (header, then one row a trial).
std::string TrialTableCsv(const KitReadResult& read);
