/*
 * Turns text into numbers by checking it against a fixed grammar before any value is used.
 * ParseInteger32 reports failure to its caller, while the two Convert functions turn every failure
 * into 0, so their callers cannot tell bad text from a real zero.
 */
#include "trialfiles/numbers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

int HexDigitValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool ParseInteger32(const uint8_t* text, size_t count, int32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < count && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i < count && text[i] == '$') {
    ++i;
    if (i == count) return false;  // "$" without a digit
    uint32_t magnitude = 0;
    for (; i < count; ++i) {
      int digit = HexDigitValue(text[i]);
      if (digit < 0) return false;
      // A value above this has its top four bits in use, and the shift would lose them. Leading
      // zeros cost nothing: $00FFFFFFFF still fits.
      if (magnitude > 0x0FFFFFFFu) return false;  // would not fit in 32 bits
      magnitude = magnitude << 4 | static_cast<uint32_t>(digit);
    }
    // Unsigned subtraction wraps, so -$1 becomes 0xFFFFFFFF and reads as -1.
    if (negative) magnitude = 0u - magnitude;  // negates the 32-bit value
    value = static_cast<int32_t>(magnitude);
    return true;
  }
  if (i == count) return false;  // empty, or a sign alone
  // 64 bits wide, so the step past the limit cannot overflow before the test below sees it.
  int64_t magnitude = 0;
  for (; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > 2147483647) return false;  // so -2147483648 is refused too
  }
  value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

int16_t Low16(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

int16_t ConvertIntegerArgument(const char* text) {
  while (*text == ' ') ++text;
  int32_t value = 0;
  if (!ParseInteger32(reinterpret_cast<const uint8_t*>(text), std::strlen(text), value)) return 0;
  return Low16(value);
}

double ConvertRealArgument(const char* text) {
  // Check the whole text against the grammar first; strtod alone would also
  // take hexadecimal floats, "inf", "nan" and leading blanks.
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  size_t digits = 0;
  while (*p >= '0' && *p <= '9') ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
  }
  // Refuses a lone sign or point; digits on either side of the point are enough.
  if (digits == 0) return 0;
  if (*p == 'E' || *p == 'e') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!(*p >= '0' && *p <= '9')) return 0;
    while (*p >= '0' && *p <= '9') ++p;
  }
  if (*p != '\0') return 0;
  double value = std::strtod(text, nullptr);
  // An exponent too large, as in 1e999, makes strtod return infinity, which becomes 0 here.
  return std::isfinite(value) ? value : 0;
}
