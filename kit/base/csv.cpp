// CSV and TSV tables: a small RFC 4180 reader and writer.
#include "kit/base/csv.h"

#include <cstdlib>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/base/filesys.h"

// The match is exact, and the leftmost column wins when two share a name.
std::optional<size_t> CsvTable::Column(const std::string& name) const {
  for (size_t c = 0; c < header.size(); ++c) {
    if (header[c] == name) return c;
  }
  return std::nullopt;
}

namespace {

const char kByteOrderMark[] = "\xEF\xBB\xBF";

}  // namespace

// With eof_ set from the start, Fill returns at once and the end of the text counts as the end of
// the input. Fields are views into the caller's text, save those with doubled quotes, which point
// into unescaped_.
CsvReader::CsvReader(std::string_view text) : data_(text.data()), size_(text.size()), eof_(true) {}

// At least 1: with a block of 0 the buffer would stay empty, and a read of no bytes would pass for
// the end of the file.
CsvReader::CsvReader(int fd, size_t block) : fd_(fd), block_(std::max<size_t>(block, 1)) {}

char CsvReader::Separator() {
  if (!started_) Start();
  return separator_;
}

std::string_view CsvReader::FirstLine() {
  if (!started_) Start();
  return firstLine_;
}

bool CsvReader::Fill() {
  if (fd_ < 0 || eof_) return false;
  size_t keep = size_ - pos_;
  // The bytes from pos_ on are not parsed yet and move to the front. base_ grows by as much, so
  // base_ plus an index still gives the offset in the input.
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
    base_ += pos_;
    recordStart_ -= std::min(recordStart_, pos_);
    pos_ = 0;
  }
  // Grows only when less than half a block of room is left, so a long record does not lead to ever
  // smaller reads. With a block of 100 and 80 bytes kept in a buffer of 100, 100 is below 130 and
  // the buffer becomes 200.
  if (buffer_.size() < keep + (block_ + 1) / 2) buffer_.resize(std::max(buffer_.size() * 2, keep + block_));
  ssize_t n = FsRead(fd_, buffer_.data() + keep, buffer_.size() - keep);
  // A failed read ends the input just as the end of the file does; only ReadError tells the two
  // apart.
  if (n < 0) readError_ = errno;
  if (n <= 0) eof_ = true;
  size_ = keep + static_cast<size_t>(std::max<ssize_t>(n, 0));
  data_ = buffer_.data();
  return n > 0;
}

// The separator from the header line: tab when it holds a tab and no comma
// outside quotes. The whole header line is read in first.
void CsvReader::Start() {
  started_ = true;
  bool tab = false, comma = false;
  size_t from = 0;
  while (true) {
    // Each round scans again from the first byte, which Fill keeps while pos_ is 0, so a mark or a
    // quoted field split between two reads is still seen whole.
    size_t skip = size_ >= 3 && std::memcmp(data_, kByteOrderMark, 3) == 0 ? 3 : 0;
    bool quoted = false, ended = false;
    tab = comma = false;
    for (size_t k = skip; k < size_; ++k) {
      char c = data_[k];
      if (c == '"') quoted = !quoted;
      if (quoted) continue;
      if (c == '\n' || c == '\r') {
        ended = true;
        break;
      }
      tab = tab || c == '\t';
      comma = comma || c == ',';
    }
    from = skip;
    if (ended || eof_) break;
    Fill();
  }
  pos_ = from;
  separator_ = tab && !comma ? '\t' : ',';
  size_t firstEnd = 0;
  while (firstEnd < size_ && data_[firstEnd] != '\r' && data_[firstEnd] != '\n') ++firstEnd;
  // data_ can be null when the input is empty, and assign must not be given a null pointer.
  firstLine_.assign(data_ == nullptr ? "" : data_, firstEnd);
  // Filled only now because the separator is one of the bytes at which the scan of an unquoted
  // field stops.
  for (unsigned char c : {static_cast<unsigned char>(separator_), static_cast<unsigned char>('\r'),
                          static_cast<unsigned char>('\n'), static_cast<unsigned char>('"')}) {
    special_[c] = true;
  }
}

// One record from pos_: a field quoted or not, then a separator, a line end
// or the end. kMore when the block ends inside it and more can be read.
CsvReader::Parse CsvReader::ParseRecord() {
  spans_.clear();
  anyQuoted_ = false;
  // Works on copies of pos_ and line_, stored back only for a complete record. After kMore the
  // record is therefore parsed again from its first byte, with no line counted twice.
  size_t p = pos_;
  int line = line_;
  const int startLine = line;
  const char sep = separator_;
  while (true) {
    Span span{p, p, false};
    if (p < size_ && data_[p] == '"') {
      anyQuoted_ = true;
      span.begin = ++p;
      while (true) {
        const void* quote = std::memchr(data_ + p, '"', size_ - p);
        size_t q = quote == nullptr ? size_ : static_cast<size_t>(static_cast<const char*>(quote) - data_);
        line += static_cast<int>(std::count(data_ + p, data_ + q, '\n'));
        if (quote == nullptr) {
          if (!eof_) return Parse::kMore;
          // Names the line where the record starts, since the missing quote shows only at the end
          // of the input.
          error_ = {startLine, "a quoted field is not closed"};
          return Parse::kFault;
        }
        p = q + 1;
        if (p >= size_ && !eof_) return Parse::kMore;  // a doubled quote may follow
        if (p < size_ && data_[p] == '"') {
          span.escaped = true;
          ++p;
          continue;
        }
        span.end = q;
        break;
      }
      if (p < size_ && data_[p] != sep && data_[p] != '\n' && data_[p] != '\r') {
        error_ = {line, "text after a closing quote"};
        return Parse::kFault;
      }
    } else {
      while (p < size_ && !special_[static_cast<unsigned char>(data_[p])]) ++p;
      if (p < size_ && data_[p] == '"') {
        error_ = {line, "a quote inside a field that is not quoted"};
        return Parse::kFault;
      }
      if (p >= size_ && !eof_) return Parse::kMore;
      span.end = p;
    }
    spans_.push_back(span);
    if (p >= size_) break;
    char c = data_[p++];
    // A separator opens another field even at the very end: "a," gives two fields, the second
    // empty.
    if (c == sep) continue;
    if (c == '\r') {
      // A CR as the last byte at hand may be half of a CR LF. Ending the record here would leave
      // the LF to be counted as a line of its own.
      if (p >= size_ && !eof_) return Parse::kMore;
      if (p < size_ && data_[p] == '\n') ++p;
    }
    ++line;
    break;
  }
  pos_ = p;
  line_ = line;
  recordLine_ = startLine;
  return Parse::kRecord;
}

bool CsvReader::Next(std::vector<std::string_view>& fields) {
  if (!started_) Start();
  while (!failed_) {
    if (pos_ >= size_) {
      if (eof_) return false;
      Fill();
      continue;
    }
    recordStart_ = pos_;
    Parse parse = ParseRecord();
    if (parse == Parse::kMore) {
      // If nothing more comes, Fill sets eof_, and the next parse then ends in a record or a
      // fault, so this cannot loop forever.
      Fill();
      continue;
    }
    if (parse == Parse::kFault) {
      failed_ = true;
      return false;
    }
    // A blank line (nothing on it, not even "") is no record.
    if (spans_.size() == 1 && spans_[0].begin == spans_[0].end && !anyQuoted_) continue;
    recordOffset_ = base_ + recordStart_;
    size_t escaped = 0;
    for (const Span& span : spans_) escaped += span.escaped ? span.end - span.begin : 0;
    unescaped_.clear();
    // The raw length is an upper bound (a""b takes 4 bytes and yields 3), so appending never moves
    // the string under views already handed to fields.
    unescaped_.reserve(escaped);  // the views below stay where they are
    fields.clear();
    for (const Span& span : spans_) {
      if (!span.escaped) {
        fields.emplace_back(data_ + span.begin, span.end - span.begin);
        continue;
      }
      size_t from = unescaped_.size();
      for (size_t k = span.begin; k < span.end; ++k) {
        unescaped_ += data_[k];
        if (data_[k] == '"') ++k;  // the second of a doubled quote
      }
      fields.emplace_back(unescaped_.data() + from, unescaped_.size() - from);
    }
    return true;
  }
  return false;
}

void CsvReader::Seek(uint64_t offset) {
  if (!started_) Start();
  failed_ = false;
  // An offset still in the buffer needs no read. For any other the buffer is emptied and the file
  // repositioned, and the next call to Next fills it from there.
  if (offset >= base_ && offset <= base_ + size_) {
    pos_ = static_cast<size_t>(offset - base_);
    return;
  }
  base_ = offset;
  size_ = pos_ = 0;
  eof_ = false;
  if (FsSeek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) {
    readError_ = errno;
    eof_ = true;
  }
}

bool ReadCsvRows(CsvReader& reader, std::vector<std::string>& header,
                 const std::function<bool(const std::vector<std::string_view>&)>& row, CsvError& error) {
  std::vector<std::string_view> fields;
  bool any = reader.Next(fields);
  // Copied at once, since the views end with the next call to Next.
  header.assign(fields.begin(), fields.end());
  std::optional<CsvError> width;
  bool handing = any;
  while (any && reader.Next(fields)) {
    // Widths are still checked after row has returned false, so a caller that stops early still
    // learns of a later bad row.
    if (fields.size() != header.size() && !width) {
      width = CsvError{reader.RecordLine(), "the row has " + std::to_string(fields.size()) + " fields, the header " +
                                                std::to_string(header.size())};
      handing = false;
    }
    if (handing) handing = row(fields);
  }
  if (reader.Failed()) {
    error = reader.Error();
    return false;
  }
  if (!any) {
    error = {1, "the table has no header row"};
    return false;
  }
  if (width) error = *width;
  return !width;
}

std::optional<CsvTable> ParseCsv(const std::string& text, CsvError& error) {
  CsvTable table;
  CsvReader reader(text);
  table.separator = reader.Separator();
  bool read = ReadCsvRows(reader, table.header, [&](const std::vector<std::string_view>& fields) {
    table.rows.emplace_back(fields.begin(), fields.end());
    // Inside the callback RecordLine still belongs to the record being handed over, which keeps
    // rowLines in step with rows.
    table.rowLines.push_back(reader.RecordLine());
    return true;
  }, error);
  if (!read) return std::nullopt;
  return table;
}

std::string CsvField(const std::string& value, char separator) {
  // Only the separator in use forces quotes: a comma stays bare in a tab-separated row.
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

std::string SpreadsheetSafe(const std::string& cell) {
  if (cell.empty() || std::string("=+-@\t\r").find(cell[0]) == std::string::npos) return cell;
  // A number (-12.5, +3, -1e-3) stays a number.
  char* end = nullptr;
  // The number must take up the whole cell: "-12.5" stays, while "-1+2" stops at the second sign
  // and gets the mark. strtod skips leading white space, so without the test of the first
  // character "\t5" would pass as a number.
  std::strtod(cell.c_str(), &end);
  if (end != cell.c_str() && *end == '\0' && cell[0] != '\t' && cell[0] != '\r' && cell[0] != '=' && cell[0] != '@') {
    return cell;
  }
  return "'" + cell;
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
