// Stored zip archives: local headers, the data, the central directory.
#include "kit/base/zipfile.h"

#include <cstdint>

namespace {

// Builds the whole archive in memory. StoredZip appends each entry's local header, name and data
// to one string and a matching record to a second, the directory, which follows the last entry and
// is closed by the end record. Put16 and Put32 write every number low byte first, whatever the
// machine's own order.
constexpr uint16_t kDosTime = 0;              // 00:00:00
// Month and day count from 1, so a plain 0 would name no date; this packs to 33.
constexpr uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr uint16_t kVersion = 20;             // 2.0: folders, stored files

void Put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}

// The low half goes first: 0x04034B50 comes out as the bytes 50 4B 03 04.
void Put32(std::string& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

unsigned long ZipCrc32(const std::string& bytes) {
  static uint32_t table[256];
  // Entry 0 is 0 even in a finished table, so entry 1 tells whether it is built.
  if (table[1] == 0) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  }
  // Starting from all ones makes leading zero bytes count; with the inversion at the end, empty
  // input gives 0.
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string StoredZip(const std::vector<ZipEntry>& entries) {
  if (entries.size() > 0xFFFF) return "";
  std::string out, directory;
  for (const ZipEntry& e : entries) {
    if (e.bytes.size() >= 0xFFFFFFFFu || e.name.size() > 0xFFFF || out.size() >= 0xFFFFFFFFu) return "";
    const uint32_t crc = static_cast<uint32_t>(ZipCrc32(e.bytes));
    const uint32_t size = static_cast<uint32_t>(e.bytes.size());
    // Taken before the header is appended, since the directory must point at the header's first
    // byte.
    const uint32_t offset = static_cast<uint32_t>(out.size());
    Put32(out, 0x04034B50);  // local file header
    Put16(out, kVersion);
    Put16(out, 0x0800);      // names in UTF-8
    Put16(out, 0);           // stored
    Put16(out, kDosTime);
    Put16(out, kDosDate);
    Put32(out, crc);
    Put32(out, size);
    // Packed and unpacked size are equal, as the data is stored.
    Put32(out, size);
    Put16(out, static_cast<uint32_t>(e.name.size()));
    Put16(out, 0);
    out += e.name;
    out += e.bytes;

    Put32(directory, 0x02014B50);  // central directory header
    Put16(directory, 0x0300 | kVersion);  // made on Unix
    Put16(directory, kVersion);
    Put16(directory, 0x0800);
    Put16(directory, 0);
    Put16(directory, kDosTime);
    Put16(directory, kDosDate);
    Put32(directory, crc);
    Put32(directory, size);
    Put32(directory, size);
    Put16(directory, static_cast<uint32_t>(e.name.size()));
    Put16(directory, 0);  // extra
    Put16(directory, 0);  // comment
    Put16(directory, 0);  // disk
    Put16(directory, 0);  // internal attributes
    // The Unix mode sits in the upper 16 bits.
    Put32(directory, 0100644u << 16);  // -rw-r--r--
    Put32(directory, offset);
    directory += e.name;
  }
  if (out.size() + directory.size() >= 0xFFFFFFFFu) return "";
  const uint32_t directoryAt = static_cast<uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054B50);  // end of central directory
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put16(out, static_cast<uint32_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, directoryAt);
  Put16(out, 0);
  return out;
}
