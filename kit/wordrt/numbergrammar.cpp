/*
 * Passes integers through the runner's own parser and formatter, adding a 16-bit range check for
 * codes.
 */
#include "kit/wordrt/numbergrammar.h"

#include "trialfiles/numbers.h"
#include "trialfiles/resultswriter.h"

bool ParseWordrtInteger(const char* text, size_t count, int32_t& value) {
  return ParseInteger32(reinterpret_cast<const uint8_t*>(text), count, value);
}

std::optional<int16_t> WordrtCode(std::string_view text) {
  int32_t value = 0;
  if (!ParseWordrtInteger(text.data(), text.size(), value)) return std::nullopt;
  // Without this test the cast would turn 40000 into -25536.
  if (value < INT16_MIN || value > INT16_MAX) return std::nullopt;
  return static_cast<int16_t>(value);
}

std::string WordrtIntegerText(int16_t value) {
  char text[8];
  int n = FormatIntegerText(value, text);
  return std::string(text, static_cast<size_t>(n));
}
