// Fuzz target: the number grammar of the command line and the stimulus file.
// Each input is taken as a whole token and as a command-line value (up to its
// first NUL) and checked against a reference built on std::from_chars, so a
// wrong value is a finding, not only a crash.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trialfiles/numbers.h"

namespace {

[[noreturn]] void Fail(const char* what, const uint8_t* data, size_t size) {
  std::fprintf(stderr, "numbers_fuzz: %s for \"%.*s\"\n", what, static_cast<int>(size),
               reinterpret_cast<const char*>(data));
  std::abort();
}

bool IsDecimal(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsHex(uint8_t c) { return IsDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// [+|-] (decimal digits, magnitude at most 2147483647 | "$" hex digits that
// fit in 32 bits, a "-" negating the 32-bit value).
bool ReferenceInteger(const uint8_t* text, size_t count, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < count && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const bool hex = i < count && text[i] == '$';
  if (hex) ++i;
  if (i == count) return false;
  for (size_t k = i; k < count; ++k) {
    if (!(hex ? IsHex(text[k]) : IsDecimal(text[k]))) return false;
  }
  uint64_t magnitude = 0;
  const char* first = reinterpret_cast<const char*>(text + i);
  const char* last = reinterpret_cast<const char*>(text + count);
  auto [end, error] = std::from_chars(first, last, magnitude, hex ? 16 : 10);
  if (error != std::errc{} || end != last) return false;  // beyond 64 bits is beyond 32 too
  if (hex) {
    if (magnitude > 0xFFFFFFFFu) return false;
    uint32_t bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  if (magnitude > 2147483647u) return false;
  value = static_cast<int32_t>(negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
  return true;
}

// [+|-] digits [. digits] with at least one digit, then optionally E or e,
// an optional sign and at least one digit; nothing else.
bool ReferenceRealForm(const std::string& s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDecimal(static_cast<uint8_t>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDecimal(static_cast<uint8_t>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'E' || s[i] == 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < s.size() && IsDecimal(static_cast<uint8_t>(s[i]))) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == s.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The whole input as one token of a stimulus number line.
  int32_t value = 0x5A5A5A5A;
  int32_t expected = 0;
  const bool accepted = ParseInteger32(data, size, value);
  const bool expectedAccepted = ReferenceInteger(data, size, expected);
  if (accepted != expectedAccepted) Fail(accepted ? "accepted, not a number" : "refused, a number", data, size);
  if (!accepted && value != 0x5A5A5A5A) Fail("value changed by a refused token", data, size);
  if (accepted && value != expected) Fail("wrong value", data, size);
  if (accepted && Low16(value) != static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFF))) {
    Fail("wrong low 16 bits", data, size);
  }

  // The input up to its first NUL as a command-line value.
  const std::string argument = size == 0 ? std::string()  // data may be null then
                                         : std::string(reinterpret_cast<const char*>(data),
                                                       strnlen(reinterpret_cast<const char*>(data), size));
  size_t blanks = 0;
  while (blanks < argument.size() && argument[blanks] == ' ') ++blanks;
  int32_t argumentValue = 0;
  if (!ReferenceInteger(reinterpret_cast<const uint8_t*>(argument.data()) + blanks, argument.size() - blanks,
                        argumentValue)) {
    argumentValue = 0;
  }
  if (ConvertIntegerArgument(argument.c_str()) != static_cast<int16_t>(static_cast<uint16_t>(argumentValue & 0xFFFF))) {
    Fail("wrong integer argument", data, size);
  }

  const double real = ConvertRealArgument(argument.c_str());
  if (!std::isfinite(real)) Fail("a real that is not finite", data, size);
  if (!ReferenceRealForm(argument) && real != 0) Fail("a real from a text that is none", data, size);
  // A whole number of up to 15 digits is exact.
  int32_t whole = 0;
  if (argument.size() <= 16 && argument.find('$') == std::string::npos &&
      ReferenceInteger(reinterpret_cast<const uint8_t*>(argument.data()), argument.size(), whole) &&
      real != static_cast<double>(whole)) {
    Fail("a whole number not exact as a real", data, size);
  }
  return 0;
}
