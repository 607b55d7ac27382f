// The --list table and its CSV form.
#include "kit/stimuli/trialtable.h"

#include <algorithm>

#include "kit/base/csv.h"
#include "kit/stimuli/check.h"

namespace {

// Screen cells of a UTF-8 text: one per character.
size_t Cells(const std::string& utf8) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so each byte that is not one starts a
  // character. "é" is C3 A9: C3 & C0 gives C0 and counts, A9 & C0 gives 80 and does not, so the
  // text takes one cell.
  size_t n = 0;
  for (char c : utf8) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

// The optional columns must appear under the same conditions and in the same order as in
// TrialTableRow, since TrialTableText finds a cell's column by its index in this header.
std::vector<std::string> TrialTableHeader(const KitReadResult& read) {
  std::vector<std::string> header = {"trial", "stimulus"};
  if (read.pairsMode) header.push_back("second");
  if (read.compoundMode) header.insert(header.end(), {"type", "split", "effective_split"});
  header.insert(header.end(), {"answer", "condition", "tag", "display"});
  return header;
}

std::vector<std::string> TrialTableRow(const KitReadResult& read, const KitTrial& t) {
  std::vector<std::string> row = {std::to_string(t.number), EscapedText(t.stimulus)};
  if (read.pairsMode) row.push_back(EscapedText(t.secondWord));
  if (read.compoundMode) {
    row.insert(row.end(),
               {std::to_string(t.compoundType), std::to_string(t.splitPosition), std::to_string(t.effectiveSplit)});
  }
  row.insert(row.end(), {std::to_string(t.answerCode), std::to_string(t.conditionCode), std::to_string(t.tagCode),
                         std::to_string(t.displayLength)});
  return row;
}

std::string TrialTableText(const KitReadResult& read) {
  std::vector<std::vector<std::string>> rows = {TrialTableHeader(read)};
  // A copy, not a reference: the push_back calls below can move the elements of rows, which would
  // leave a reference to rows[0] dangling.
  const std::vector<std::string> header = rows[0];
  for (const KitTrial& t : read.trials) {
    rows.push_back(TrialTableRow(read, t));
    // Texts in quotes, so that leading and trailing blanks show.
    for (size_t c = 0; c < header.size(); ++c) {
      if (header[c] == "stimulus" || header[c] == "second") rows.back()[c] = "'" + rows.back()[c] + "'";
    }
  }
  // One width for each header column, measured after the quotes are added so that they are
  // counted. A row longer than the header would write past the end.
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Cells(row[c]));
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (size_t c = 0; c < row.size(); ++c) {
      // Texts left-aligned, numbers right-aligned.
      bool text = rows[0][c] == "stimulus" || rows[0][c] == "second";
      std::string cell = row[c];
      // This cannot wrap below zero, because the width is the maximum over these same cells: width
      // 8 and a cell of 5 give a pad of 3.
      size_t pad = widths[c] - Cells(cell);
      if (c > 0) line += "  ";
      // The header row is recognised by its address and is left-aligned in each column. The last
      // column gets no padding after it, so header lines do not end in blanks.
      if (text || &row == &rows[0]) line += cell + std::string(c + 1 == row.size() ? 0 : pad, ' ');
      else line += std::string(pad, ' ') + cell;
    }
    out += line + "\n";
  }
  return out;
}

std::string TrialTableCsv(const KitReadResult& read) {
  std::string out = CsvRow(TrialTableHeader(read));
  for (const KitTrial& t : read.trials) out += CsvRow(TrialTableRow(read, t));
  return out;
}
