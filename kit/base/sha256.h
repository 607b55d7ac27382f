// SHA-256 (FIPS 180-4) of a file or of bytes, as lower-case hexadecimal: the
// run log records which stimulus file and which wordrt a session used.
#pragma once
#include <string>

std::string Sha256Hex(const std::string& bytes);
// "" when the file cannot be read; the reason then goes to reason when given.
std::string Sha256OfFile(const std::string& path, std::string* reason = nullptr);
