// A zip archive of stored (uncompressed) files: the archive format the
// study servers import (JATOS's .jzip is one). Every entry carries the same
// fixed time, so that the same files make the same bytes.
#pragma once
#include <string>
#include <vector>

struct ZipEntry {
  std::string name;   // a relative path with '/' between folders
  std::string bytes;
};

// The archive's bytes. Entries of 4 GiB or more, or more than 65,535 of
// them, do not fit a zip without its 64-bit extension: "" then.
std::string StoredZip(const std::vector<ZipEntry>& entries);

// The zip's CRC-32 of bytes.
unsigned long ZipCrc32(const std::string& bytes);
