#include "kit/wordrt/codepage.h"

#include <gtest/gtest.h>

namespace {

TEST(Codepage, Utf8AndCp437RoundTrip) {
  Cp437Failure failure;
  auto cp = Utf8ToCp437("caf\xC3\xA9 \xC3\x9F\xE2\x96\x91", failure);  // café ß░
  ASSERT_TRUE(cp.has_value());
  EXPECT_EQ(*cp, "caf\x82 \xE1\xB0");
  EXPECT_EQ(Cp437ToUtf8(*cp), "caf\xC3\xA9 \xC3\x9F\xE2\x96\x91");
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  auto back = Utf8ToCp437(Cp437ToUtf8(all), failure);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, all);
}

TEST(Codepage, MissingCharacterNamesItsOffset) {
  Cp437Failure failure;
  EXPECT_FALSE(Utf8ToCp437("ab\xE2\x82\xAC!", failure).has_value());  // the euro sign
  EXPECT_EQ(failure.offset, 2u);
  EXPECT_EQ(failure.character, "\xE2\x82\xAC");
  EXPECT_FALSE(Utf8ToCp437("x\xFFy", failure).has_value());
  EXPECT_EQ(failure.offset, 1u);
}

TEST(Codepage, GlyphsAreWhatTheScreenShows) {
  // UTF-8 "café" read as code page 437 bytes: the subject sees caf├⌐.
  EXPECT_EQ(Cp437Glyphs("caf\xC3\xA9"), "caf\xE2\x94\x9C\xE2\x8C\x90");
  EXPECT_EQ(Cp437Glyphs("\x09\x1B"), "\xE2\x97\x8B\xE2\x86\x90");
}

TEST(Codepage, Utf8BeyondAscii) {
  EXPECT_TRUE(IsUtf8BeyondAscii("caf\xC3\xA9"));
  EXPECT_FALSE(IsUtf8BeyondAscii("cafe"));
  EXPECT_FALSE(IsUtf8BeyondAscii("caf\x82"));          // code page 437 é
  EXPECT_FALSE(IsUtf8BeyondAscii("\xC0\xAF"));         // overlong
  EXPECT_FALSE(IsUtf8BeyondAscii("\xED\xA0\x80"));     // surrogate
  EXPECT_FALSE(IsUtf8BeyondAscii("ab\xC3"));           // cut short
}

// UTF-16 told by its mark or by the NUL beside each Latin letter, and
// converted only when well formed.
TEST(Codepage, Utf16DetectedAndConverted) {
  struct Detect {
    std::string bytes;
    Utf16Form form;
  };
  const Detect detects[] = {
      {"\xFF\xFE", Utf16Form::kLittleEndian},
      {"\xFE\xFF", Utf16Form::kBigEndian},
      {std::string("h\0o\0u\0s\0", 8), Utf16Form::kLittleEndianUnmarked},
      {std::string("\0h\0o\0u\0s", 8), Utf16Form::kBigEndianUnmarked},
      {std::string("h\0o\0u\0", 6), Utf16Form::kNone},          // fewer than four characters
      {std::string("h\0o\0u\0s\0\0\0", 10), Utf16Form::kNone},  // a NUL in an even place too
      {"house\r\n1\r\n", Utf16Form::kNone},
  };
  for (const Detect& d : detects) EXPECT_EQ(DetectUtf16(d.bytes), d.form) << d.bytes.size();

  struct Convert {
    std::string bytes;
    const char* utf8;  // nullptr: refused
    size_t failOffset;
  };
  const Convert converts[] = {
      {std::string("\xFF\xFEh\0\xE9\0", 6), "h\xC3\xA9", 0},
      {std::string("\xFE\xFF\0h\0\xE9", 6), "h\xC3\xA9", 0},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", 0},  // a surrogate pair
      {std::string("\xFF\xFEh\0\x3D\xD8h\0", 8), nullptr, 4},                // a high one alone
      {std::string("\xFF\xFE\x00\xDEh\0", 6), nullptr, 2},                     // a low one alone
      {std::string("\xFF\xFEh\0o", 5), nullptr, 4},                              // an odd last byte
      {"house", nullptr, 0},                                                         // no mark
  };
  for (const Convert& c : converts) {
    Cp437Failure failure;
    auto utf8 = Utf16ToUtf8(c.bytes, failure);
    if (c.utf8 == nullptr) {
      EXPECT_FALSE(utf8.has_value()) << c.bytes.size();
      EXPECT_EQ(failure.offset, c.failOffset) << failure.character;
    } else {
      ASSERT_TRUE(utf8.has_value()) << failure.character;
      EXPECT_EQ(*utf8, c.utf8);
    }
  }
}

}  // namespace
