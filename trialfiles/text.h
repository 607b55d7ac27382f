// Texts: byte strings of at most 255 characters in code page 437.
#pragma once
#include <cstddef>
#include <cstdint>

struct Text {
  int16_t length = 0;   // 0 to 255
  uint8_t chars[255] = {};
};

// Stores the bytes, cut to 255.
void SetText(Text& text, const uint8_t* bytes, size_t count);
// Stores a NUL-terminated string, cut to 255.
void SetText(Text& text, const char* cstring);
// True when text holds exactly the bytes of cstring.
bool TextEquals(const Text& text, const char* cstring);
