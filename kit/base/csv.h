// CSV and TSV tables (RFC 4180): quoted fields with embedded separators,
// quotes and line ends; LF or CR LF; UTF-8 with or without a byte order mark.
// Reading keeps where each row began, so errors can name the line.
#pragma once
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

struct CsvTable {
  std::vector<std::string> header;            // the first row
  std::vector<std::vector<std::string>> rows;  // every row after it, each as wide as the header
  std::vector<int> rowLines;                  // 1-based line where each row starts
  char separator = ',';

  // The index of the column called name, or nullopt.
  std::optional<size_t> Column(const std::string& name) const;
};

struct CsvError {
  int line = 0;  // 1-based
  std::string message;
};

// Parses text (the whole file). The separator is tab when the header line
// holds a tab and no comma, else comma. A row with more or fewer fields than
// the header, an unterminated quote, or a stray quote inside an unquoted field
// is an error. Blank lines (nothing on them, not even "") are no rows.
std::optional<CsvTable> ParseCsv(const std::string& text, CsvError& error);

// One field quoted when it needs it (separator, quote, CR or LF inside, or a
// leading or trailing blank); quotes doubled.
std::string CsvField(const std::string& value, char separator = ',');
// A whole row of fields joined by the separator, ending in "\r\n" as RFC 4180 says.
std::string CsvRow(const std::vector<std::string>& fields, char separator = ',');
