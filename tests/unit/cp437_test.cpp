#include <gtest/gtest.h>

#include <string>

#include "platform/cp437.h"

namespace {

std::string Glyph(uint8_t code) {
  int n = 0;
  const char* bytes = Cp437Glyph(code, n);
  return std::string(bytes, static_cast<size_t>(n));
}

// The code point of one UTF-8 character.
uint32_t CodePoint(const std::string& utf8) {
  const auto b = [&utf8](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(utf8[i])); };
  if (utf8.size() == 1) return b(0);
  if (utf8.size() == 2) return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
}

struct GlyphCase {
  uint8_t code;
  uint32_t codePoint;
};

const GlyphCase kGlyphCases[] = {
    // Control codes show glyphs
    {0x00, 0x0020},
    {0x01, 0x263A},
    {0x07, 0x2022},
    {0x0A, 0x25D9},
    {0x0D, 0x266A},
    {0x1A, 0x2192},
    {0x1B, 0x2190},
    {0x1F, 0x25BC},
    {0x7F, 0x2302},
    // ASCII
    {0x20, 0x0020},
    {0x41, 0x0041},
    {0x7E, 0x007E},
    // Upper half
    {0x80, 0x00C7},
    {0x82, 0x00E9},
    {0x9E, 0x20A7},
    {0xB0, 0x2591},
    {0xC4, 0x2500},
    {0xDB, 0x2588},
    {0xE1, 0x00DF},
    {0xE6, 0x00B5},
    {0xF9, 0x2219},
    {0xFA, 0x00B7},
    {0xFE, 0x25A0},
    {0xFF, 0x00A0},
};

TEST(Cp437, SpotGlyphs) {
  for (const GlyphCase& c : kGlyphCases) {
    EXPECT_EQ(CodePoint(Glyph(c.code)), c.codePoint) << "code " << int{c.code};
  }
}

// Every code's glyph is printable UTF-8 and leads back to the code; code 0
// shows as the blank, which is code 32's.
TEST(Cp437, EveryGlyphRoundTrips) {
  for (int code = 0; code < 256; ++code) {
    const std::string g = Glyph(static_cast<uint8_t>(code));
    ASSERT_GE(g.size(), 1u) << code;
    ASSERT_LE(g.size(), 3u) << code;
    for (char b : g) EXPECT_FALSE(static_cast<uint8_t>(b) < 32 || b == 127) << "raw control byte in " << code;
    const int back = Cp437FromUnicode(CodePoint(g));
    EXPECT_EQ(back, code == 0 ? 32 : code) << "code " << code;
  }
}

TEST(Cp437, FromUnicodeOutsideTheTable) {
  EXPECT_EQ(Cp437FromUnicode(0x1B), 27);     // ASCII controls stay themselves
  EXPECT_EQ(Cp437FromUnicode(0x03B2), 0xE1);  // beta as the sharp s
  EXPECT_EQ(Cp437FromUnicode(0x03BC), 0xE6);  // mu as the micro sign
  EXPECT_EQ(Cp437FromUnicode(0x20AC), -1);    // the euro sign
  EXPECT_EQ(Cp437FromUnicode(0x1F600), -1);
  EXPECT_EQ(Cp437FromUnicode(0x00E3), -1);    // a with tilde
}

}  // namespace
