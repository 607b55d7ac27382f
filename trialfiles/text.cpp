/*
 * Fills and compares byte strings that carry a length and no NUL; the setters share one clamp, so
 * a stored length stays at most 255.
 */
#include "trialfiles/text.h"

#include <cstring>

void SetText(Text& text, const uint8_t* bytes, size_t count) {
  if (count > sizeof text.chars) count = sizeof text.chars;
  if (count > 0) std::memcpy(text.chars, bytes, count);
  text.length = static_cast<int16_t>(count);
}

void SetText(Text& text, const char* cstring) {
  SetText(text, reinterpret_cast<const uint8_t*>(cstring), std::strlen(cstring));
}

bool TextEquals(const Text& text, const char* cstring) {
  size_t n = std::strlen(cstring);
  return n == static_cast<size_t>(text.length) && std::memcmp(text.chars, cstring, n) == 0;
}
