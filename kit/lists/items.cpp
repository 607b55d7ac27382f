// Reading and checking the items of `wordrt-kit lists`.
#include "kit/lists/items.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "kit/wordrt/codepage.h"
#include "kit/wordrt/numbergrammar.h"

namespace {

// Turns the text of an items table into checked trials. ReadListItems parses the table, cleans the
// header and drops blank rows, then stops at header faults before it looks at a data cell. Each
// remaining row then goes through Reader, which converts one cell at a time and adds to the errors
// list shared with the caller. That list also decides the result: if anything is in it at the end,
// no items come back, so callers must pass it in empty. ListOfSubject stands apart and works out
// which list a subject gets.
constexpr size_t kMaxErrors = 50;
constexpr size_t kMaxText = 255;

// Only spaces and tabs are cut, and a cell of nothing else becomes "". For " 12 " the first kept
// index is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// After reporting a bad cell, each conversion returns a placeholder (0 or "") so that the row loop
// can go on and report further cells. The placeholders never reach a caller, because ReadListItems
// returns nullopt once an error is listed.
struct Reader {
  const CsvTable& table;
  std::vector<ItemsError>& errors;

  void Error(size_t r, size_t column, const std::string& text, const char* code) {
    if (errors.size() >= kMaxErrors) return;
    errors.push_back({std::to_string(table.rowLines[r]) + ":" + std::to_string(column + 1) + ": error: " + text +
                      " [" + code + "]"});
  }

  // A code cell: wordrt's number grammar, and a value a 16-bit field holds unchanged.
  int16_t Code(size_t r, size_t column) {
    const std::string cell = Trim(table.rows[r][column]);
    std::optional<int16_t> value = WordrtCode(cell);
    if (!value) {
      Error(r, column,
            "row " + std::to_string(r + 1) + ": " + table.header[column] + " '" + table.rows[r][column] +
                "' is no integer from -32768 to 32767",
            "bad-code");
      return 0;
    }
    return *value;
  }

  // A text cell in code page 437 that stays on one line of the stimulus file.
  std::string Text(size_t r, size_t column, bool mayBeEmpty) {
    // Unlike code cells, text is not trimmed: outer blanks stay part of what is shown.
    const std::string& cell = table.rows[r][column];
    const std::string where = "row " + std::to_string(r + 1) + ": " + table.header[column];
    if (cell.empty() && !mayBeEmpty) {
      Error(r, column, where + " is empty", "empty-stimulus");
      return "";
    }
    Cp437Failure failure;
    std::optional<std::string> bytes = Utf8ToCp437(cell, failure);
    if (!bytes) {
      uint32_t codePoint = 0;
      // The conversion fails for two different reasons, told apart here: a length of 0 at the
      // failing offset means the bytes there form no UTF-8 character, otherwise the character is
      // valid but has no place in code page 437.
      if (Utf8CharacterLength(cell, failure.offset, codePoint) == 0) {
        // A spreadsheet's plain "CSV" is often Windows-1252 or Latin-1, not UTF-8.
        char byte[8];
        // Without the cast a byte such as 0xE9 could be sign-extended where char is signed, and
        // would print as more than two digits.
        std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(cell[failure.offset]));
        Error(r, column,
              where + " holds byte " + byte + ", which is not UTF-8: the table was saved in another encoding; "
                      "save it as UTF-8 (\"CSV UTF-8\" in a spreadsheet)",
              "not-utf8");
        return "";
      }
      Error(r, column, where + " holds '" + failure.character + "', which code page 437 lacks", "not-cp437");
      return "";
    }
    if (bytes->find_first_of(std::string("\r\n\x1A", 3)) != std::string::npos) {
      Error(r, column, where + " holds a line end or the end marker (0x1A), which would split the trial",
            "bad-text");
      return "";
    }
    // Counted after conversion, when one byte is one character; the UTF-8 cell may be longer. 255
    // passes, 256 does not.
    if (bytes->size() > kMaxText) {
      Error(r, column,
            where + " has " + std::to_string(bytes->size()) + " characters; wordrt reads at most 255",
            "text-too-long");
      return "";
    }
    return *bytes;
  }

  // A positive whole number (list, fixed), or 0 for an empty cell.
  int Positive(size_t r, size_t column, const char* code) {
    const std::string cell = Trim(table.rows[r][column]);
    if (cell.empty()) return 0;
    // Six digits at most keep atoi well inside int. Anything else, "0" included, ends up below 1
    // and is reported; only an empty cell gives 0 without an error.
    bool digits = cell.size() <= 6 && cell.find_first_not_of("0123456789") == std::string::npos;
    int value = digits ? std::atoi(cell.c_str()) : 0;
    if (value < 1) {
      Error(r, column,
            "row " + std::to_string(r + 1) + ": " + table.header[column] + " '" + table.rows[r][column] +
                "' is no whole number from 1",
            code);
      return 0;
    }
    return value;
  }
};

}  // namespace

// The order is a contract with the row loop in ReadListItems, which takes the columns by position.
// A name added or moved here needs the same change there.
std::vector<std::string> RequiredColumns(bool pairs, bool compound) {
  std::vector<std::string> names{"stimulus"};
  if (pairs) names.push_back("second");
  if (compound) {
    names.push_back("type");
    names.push_back("split");
  }
  for (const char* n : {"answer", "condition", "tag"}) names.push_back(n);
  return names;
}

std::string CodeText(int16_t value) { return std::to_string(value); }

std::optional<ListItems> ReadListItems(const std::string& text, bool pairs, bool compound,
                                       std::vector<ItemsError>& errors) {
  ListItems out;
  out.pairs = pairs;
  out.compound = compound;
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(text, csvError);
  if (!table) {
    errors.push_back({std::to_string(csvError.line) + ":1: error: " + csvError.message + " [bad-table]"});
    return std::nullopt;
  }
  out.table = std::move(*table);
  for (std::string& name : out.table.header) name = Trim(name);  // "answer " in a spreadsheet is answer
  // Rows whose cells are all empty (",,,,", which spreadsheets write for rows
  // that were cleared or only formatted) are no items, as blank lines are not.
  for (size_t r = out.table.rows.size(); r-- > 0;) {
    // Walking from the last row to the first means an erase shifts only rows already visited. rows
    // and rowLines must lose the same index, or later errors would name the wrong line.
    const std::vector<std::string>& cells = out.table.rows[r];
    if (std::all_of(cells.begin(), cells.end(), [](const std::string& c) { return Trim(c).empty(); })) {
      out.table.rows.erase(out.table.rows.begin() + static_cast<std::ptrdiff_t>(r));
      out.table.rowLines.erase(out.table.rowLines.begin() + static_cast<std::ptrdiff_t>(r));
    }
  }
  const CsvTable& t = out.table;

  std::map<std::string, size_t> seen;
  for (size_t c = 0; c < t.header.size(); ++c) {
    // Names are compared after trimming, so "tag" and "tag " collide. The later column is the one
    // reported, and the loop goes on to find further duplicates.
    if (!seen.emplace(t.header[c], c).second) {
      errors.push_back({"1:" + std::to_string(c + 1) + ": error: column '" + t.header[c] + "' appears twice [duplicate-column]"});
    }
  }
  // A header that is one column holding semicolons: a spreadsheet that saves
  // CSV with semicolons (where the comma is the decimal mark).
  if (t.header.size() == 1 && t.header[0].find(';') != std::string::npos) {
    errors.push_back({"1:1: error: the header is one column, '" + t.header[0] +
                      "': the table is separated by semicolons; save it with commas (CSV) or tabs [bad-table]"});
    return std::nullopt;
  }
  // Holds one column index per required name, in RequiredColumns order. A missing column still
  // pushes 0 to keep the positions aligned; that 0 is never used, since the error beside it ends
  // the call before the rows are read.
  std::vector<size_t> required;
  for (const std::string& name : RequiredColumns(pairs, compound)) {
    std::optional<size_t> c = t.Column(name);
    if (!c) {
      size_t spelt = t.header.size();  // the column as written with other capitals
      for (size_t h = 0; h < t.header.size(); ++h) {
        const std::string& n = t.header[h];
        // Only the header's side is lowered, because the required names are lower case already.
        // The cast matters: tolower is undefined for negative char values.
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == b;
            })) {
          spelt = h;
        }
      }
      if (spelt < t.header.size()) {
        errors.push_back({"1:" + std::to_string(spelt + 1) + ": error: the header has no column '" + name +
                          "', but '" + t.header[spelt] + "': column names are lower case [missing-column]"});
        required.push_back(0);
        continue;
      }
      errors.push_back({"1:1: error: the header has no column '" + name + "' (this mode needs " + [&] {
                          std::string all;
                          for (const std::string& n : RequiredColumns(pairs, compound)) all += (all.empty() ? "" : ", ") + n;
                          return all;
                        }() + ") [missing-column]"});
    }
    required.push_back(c.value_or(0));
  }
  if (!errors.empty()) return std::nullopt;
  // Reached also when the table had rows but all of them were blank and removed above.
  if (t.rows.empty()) {
    errors.push_back({"1:1: error: the table has a header but no rows [no-rows]"});
    return std::nullopt;
  }

  Reader reader{t, errors};
  const std::optional<size_t> listColumn = t.Column("list");
  const std::optional<size_t> blockColumn = t.Column("block");
  const std::optional<size_t> fixedColumn = t.Column("fixed");
  std::map<std::string, int> blockIndex;
  for (size_t r = 0; r < t.rows.size(); ++r) {
    ListItem item;
    item.row = static_cast<int>(r + 1);
    item.line = t.rowLines[r];
    // k steps through required in the same order as RequiredColumns: in pairs mode stimulus is 0,
    // second 1, answer 2, condition 3 and tag 4.
    size_t k = 0;
    item.stimulus = reader.Text(r, required[k++], false);
    if (pairs) item.secondWord = reader.Text(r, required[k++], true);
    if (compound) {
      item.compoundType = reader.Code(r, required[k++]);
      item.splitPosition = reader.Code(r, required[k++]);
    }
    item.answerCode = reader.Code(r, required[k++]);
    item.conditionCode = reader.Code(r, required[k++]);
    item.tagCode = reader.Code(r, required[k++]);
    if (listColumn) item.list = reader.Positive(r, *listColumn, "bad-list");
    if (fixedColumn) item.fixed = reader.Positive(r, *fixedColumn, "bad-fixed");
    std::string blockName = blockColumn ? t.rows[r][*blockColumn] : "";
    // The next free index is the current size of blockNames, so blocks are numbered by first
    // appearance: rows B, A, B get 0, 1, 0. Without a block column every row shares the name ""
    // and thus one block.
    auto [it, added] = blockIndex.emplace(blockName, static_cast<int>(out.blockNames.size()));
    if (added) out.blockNames.push_back(blockName);
    item.block = it->second;
    if (item.list > out.listCount) out.listCount = item.list;
    out.items.push_back(std::move(item));
  }
  if (!errors.empty()) return std::nullopt;
  return out;
}

int ListOfSubject(int subject, int listCount) {
  // A count below 1 would make the remainder meaningless or divide by zero, so it means one list.
  // With 3 lists, subject 5 gives 4 % 3 = 1, hence list 2; subject 0 gives -1, which is lifted to
  // 2, hence list 3.
  if (listCount < 1) return 1;
  int place = (subject - 1) % listCount;
  return (place < 0 ? place + listCount : place) + 1;
}
