/*
 * Checks that SetText, given 300 bytes, keeps the first 255, through index 254.
 */
#include <gtest/gtest.h>

#include "trialfiles/text.h"

TEST(TextStore, CutsAt255) {
  uint8_t bytes[300];
  for (int i = 0; i < 300; ++i) bytes[i] = static_cast<uint8_t>('a' + i % 26);
  Text t;
  SetText(t, bytes, sizeof bytes);
  EXPECT_EQ(t.length, 255);
  EXPECT_EQ(t.chars[254], bytes[254]);
}
