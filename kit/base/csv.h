// CSV and TSV tables (RFC 4180): quoted fields with embedded separators,
// quotes and line ends; LF or CR LF; UTF-8 with or without a byte order mark.
// Reading keeps where each row began, so errors can name the line.
#pragma once
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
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

// Reads a table record by record, from a text in memory or from an open file
// in blocks (only the block at hand and the longest record are held), by the
// grammar below. Fields are views, valid until the next call to Next.
class CsvReader {
 public:
  // text must outlive the reader.
  explicit CsvReader(std::string_view text);
  // Reads fd from its current offset on, block bytes at a time; the reader
  // does not close it.
  explicit CsvReader(int fd, size_t block = 1 << 20);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The separator, guessed from the header line as ParseCsv does.
  char Separator();
  // The input's first line (up to its first CR or LF, the whole input when
  // there is none), a byte order mark included.
  std::string_view FirstLine();
  // The next record that is not a blank line, into fields. False at the end
  // of the input, and at a fault of the CSV (Failed, error set).
  bool Next(std::vector<std::string_view>& fields);
  int RecordLine() const { return recordLine_; }          // where the last record starts, 1-based
  uint64_t RecordOffset() const { return recordOffset_; }  // the byte where it starts
  bool Failed() const { return failed_; }
  const CsvError& Error() const { return error_; }
  int ReadError() const { return readError_; }  // the errno of a failed read of the file, or 0
  // Goes back or on to the record at offset (a RecordOffset of this input);
  // line numbers are not kept after it.
  void Seek(uint64_t offset);

 private:
  struct Span {
    size_t begin, end;  // in the buffer
    bool escaped;       // holds doubled quotes
  };
  void Start();
  bool Fill();  // keeps the bytes from recordStart_ on and reads more; false at the end
  enum class Parse { kRecord, kMore, kFault };
  Parse ParseRecord();

  int fd_ = -1;
  size_t block_ = 0;
  std::string buffer_;
  const char* data_ = nullptr;
  size_t size_ = 0, pos_ = 0;
  uint64_t base_ = 0;  // offset of data_[0] in the input
  bool eof_ = false, started_ = false, failed_ = false;
  int readError_ = 0;
  char separator_ = ',';
  bool special_[256] = {};
  std::string firstLine_;
  int line_ = 1, recordLine_ = 0;
  uint64_t recordOffset_ = 0;
  size_t recordStart_ = 0;
  std::vector<Span> spans_;
  bool anyQuoted_ = false;
  std::string unescaped_;
  CsvError error_;
};

// Reads every record of reader: the first as the header, each further one
// as a row, handed to row while row returns true and every row so far has
// been as wide as the header. A fault of the CSV anywhere outweighs a row of
// the wrong width before it, so reading goes on to the end in any case.
// False with error set at the first fault, or else at the first row of the
// wrong width; a table without even a header is a fault too.
bool ReadCsvRows(CsvReader& reader, std::vector<std::string>& header,
                 const std::function<bool(const std::vector<std::string_view>&)>& row, CsvError& error);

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

// A cell of a table written for people, guarded against a spreadsheet that
// would take it for a formula: a cell that begins with =, +, -, @, a tab or
// a CR and is not a number gets a ' in front (the spreadsheets' own sign
// for "text as typed"), as OWASP advises. Any other cell as it is.
std::string SpreadsheetSafe(const std::string& cell);
