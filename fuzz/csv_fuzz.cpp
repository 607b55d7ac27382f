// Fuzz target: the kit's CSV reader. The input's first byte chooses a block
// size, the rest is the table. Read whole from memory and read from a file in
// blocks of that size, it must give the same records (fields, lines, offsets)
// and the same fault; going back to a record's offset must give that record
// again; and ParseCsv must agree with the records. A difference is a finding,
// not only a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/base/csv.h"

namespace {

struct Read {
  std::vector<std::vector<std::string>> records;
  std::vector<int> lines;
  std::vector<uint64_t> offsets;
  bool failed = false;
  CsvError error;
};

Read ReadAll(CsvReader& reader) {
  Read read;
  std::vector<std::string_view> fields;
  while (reader.Next(fields)) {
    read.records.emplace_back(fields.begin(), fields.end());
    read.lines.push_back(reader.RecordLine());
    read.offsets.push_back(reader.RecordOffset());
  }
  read.failed = reader.Failed();
  read.error = reader.Error();
  return read;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "csv_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t block = 1 + data[0] % 16;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  CsvReader whole(text);
  const char separator = whole.Separator();
  const std::string firstLine(whole.FirstLine());
  Read expected = ReadAll(whole);

  int fd = memfd_create("csv_fuzz", 0);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) Fail("no memory file");
  lseek(fd, 0, SEEK_SET);
  CsvReader blocks(fd, block);
  if (blocks.Separator() != separator || blocks.FirstLine() != firstLine) Fail("separator or first line differ");
  Read got = ReadAll(blocks);
  if (got.records != expected.records || got.lines != expected.lines || got.offsets != expected.offsets) {
    Fail("records differ");
  }
  if (got.failed != expected.failed || got.error.line != expected.error.line ||
      got.error.message != expected.error.message) {
    Fail("faults differ");
  }
  std::vector<std::string_view> fields;
  for (size_t r = expected.records.size(); r-- > 0 && r + 8 >= expected.records.size();) {
    blocks.Seek(expected.offsets[r]);
    if (!blocks.Next(fields) || std::vector<std::string>(fields.begin(), fields.end()) != expected.records[r]) {
      Fail("a record read again at its offset differs");
    }
  }
  close(fd);

  CsvError error;
  std::optional<CsvTable> table = ParseCsv(text, error);
  bool widths = true;
  for (const auto& record : expected.records) widths = widths && record.size() == expected.records[0].size();
  if (table.has_value() != (!expected.failed && !expected.records.empty() && widths)) {
    Fail("ParseCsv and the records disagree");
  }
  if (table && (table->rows.size() + 1 != expected.records.size() || table->header != expected.records[0])) {
    Fail("ParseCsv's rows differ from the records");
  }
  return 0;
}
