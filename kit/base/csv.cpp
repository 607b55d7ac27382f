// CSV and TSV tables: a small RFC 4180 reader and writer.
#include "kit/base/csv.h"

#include <algorithm>

std::optional<size_t> CsvTable::Column(const std::string& name) const {
  for (size_t c = 0; c < header.size(); ++c) {
    if (header[c] == name) return c;
  }
  return std::nullopt;
}

namespace {

// The separator from the header line: tab when it holds a tab and no comma.
char GuessSeparator(const std::string& text, size_t from) {
  bool tab = false;
  bool comma = false;
  bool quoted = false;
  for (size_t k = from; k < text.size(); ++k) {
    char c = text[k];
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    if (c == '\n' || c == '\r') break;
    if (c == '\t') tab = true;
    if (c == ',') comma = true;
  }
  return tab && !comma ? '\t' : ',';
}

bool IsBlankRecord(const std::vector<std::string>& fields) {
  return fields.size() == 1 && fields[0].empty();
}

}  // namespace

std::optional<CsvTable> ParseCsv(const std::string& text, CsvError& error) {
  CsvTable table;
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  table.separator = GuessSeparator(text, pos);
  const char sep = table.separator;

  std::vector<std::vector<std::string>> records;
  std::vector<int> recordLines;
  int line = 1;
  while (pos < text.size()) {
    std::vector<std::string> fields;
    std::string field;
    const int startLine = line;
    bool anyQuoted = false;
    bool endOfRecord = false;
    while (!endOfRecord) {
      field.clear();
      if (pos < text.size() && text[pos] == '"') {
        anyQuoted = true;
        ++pos;
        while (true) {
          if (pos >= text.size()) {
            error = {startLine, "a quoted field is not closed"};
            return std::nullopt;
          }
          char c = text[pos++];
          if (c == '"') {
            if (pos < text.size() && text[pos] == '"') {
              field += '"';
              ++pos;
            } else {
              break;
            }
          } else {
            if (c == '\n') ++line;
            field += c;
          }
        }
        // After the closing quote: a separator, a line end or the end.
        if (pos < text.size() && text[pos] != sep && text[pos] != '\n' && text[pos] != '\r') {
          error = {line, "text after a closing quote"};
          return std::nullopt;
        }
      } else {
        while (pos < text.size() && text[pos] != sep && text[pos] != '\n' && text[pos] != '\r') {
          if (text[pos] == '"') {
            error = {line, "a quote inside a field that is not quoted"};
            return std::nullopt;
          }
          field += text[pos++];
        }
      }
      fields.push_back(field);
      if (pos >= text.size()) {
        endOfRecord = true;
      } else if (text[pos] == sep) {
        ++pos;
      } else if (text[pos] == '\r') {
        ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;
        ++line;
        endOfRecord = true;
      } else {  // '\n'
        ++pos;
        ++line;
        endOfRecord = true;
      }
    }
    // A blank line (nothing on it, not even "") is no row.
    if (IsBlankRecord(fields) && !anyQuoted) continue;
    records.push_back(std::move(fields));
    recordLines.push_back(startLine);
  }
  if (records.empty()) {
    error = {1, "the table has no header row"};
    return std::nullopt;
  }
  table.header = std::move(records[0]);
  for (size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != table.header.size()) {
      error = {recordLines[r], "the row has " + std::to_string(records[r].size()) + " fields, the header " +
                                   std::to_string(table.header.size())};
      return std::nullopt;
    }
    table.rows.push_back(std::move(records[r]));
    table.rowLines.push_back(recordLines[r]);
  }
  return table;
}

std::string CsvField(const std::string& value, char separator) {
  bool quote = value.find_first_of(std::string{separator, '"', '\r', '\n'}) != std::string::npos;
  if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) quote = true;
  if (!quote) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string CsvRow(const std::vector<std::string>& fields, char separator) {
  std::string out;
  for (size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) out += separator;
    out += CsvField(fields[k], separator);
  }
  out += "\r\n";
  return out;
}
