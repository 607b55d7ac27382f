// Code page 437: the glyph of every code as UTF-8, and back.
#pragma once
#include <cstdint>

// The blank (space) of code page 437, as of ASCII.
constexpr uint8_t kBlank = 0x20;

// The UTF-8 bytes of code's glyph (1 to 3 bytes, no NUL), its length in n.
// Every code 0 to 255 has a glyph: 0x1B is U+2190, 0xFA is U+00B7.
const char* Cp437Glyph(uint8_t code, int& n);
// The code page 437 code of a Unicode character, or -1 when it has none.
int Cp437FromUnicode(uint32_t codePoint);
