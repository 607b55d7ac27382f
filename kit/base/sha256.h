// SHA-256 (FIPS 180-4) of a file or of bytes, as lower-case hexadecimal: the
// run log records which stimulus file and which wordrt a session used.
#pragma once
#include <cstdint>
#include <string>

std::string Sha256Hex(const std::string& bytes);
// "" when the file cannot be read; the reason then goes to reason when given.
// Read in blocks; a link is followed, but only a regular file is read.
std::string Sha256OfFile(const std::string& path, std::string* reason = nullptr);
// Of a file another station may have sent, read as ReadPulledFileInBlocks
// reads it (no link followed, a regular file of at most most bytes).
std::string Sha256OfPulledFile(const std::string& path, uint64_t most, std::string* reason = nullptr);
