#include "kit/base/codepage.h"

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

}  // namespace
