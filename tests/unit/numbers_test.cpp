/*
 * Checks the number grammar through tables of text and expected value. The strict 32-bit parser
 * reports validity separately from its value, while the two command-line converters return only a
 * number, so refused text shows up as 0. Low16 covers the narrowing to 16 bits that the integer
 * argument results also show.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "trialfiles/numbers.h"

namespace {

struct IntegerCase {
  const char* text;
  bool valid;
  int32_t value;
};

// Decimal magnitudes stop at 2147483647 with either sign, while hexadecimal may fill all 32 bits,
// so $FFFFFFFF reads as -1.
const IntegerCase kIntegerCases[] = {
    // Decimal
    {"0", true, 0},
    {"+7", true, 7},
    {"-0", true, 0},
    {"-5", true, -5},
    {"2147483647", true, 2147483647},
    {"-2147483647", true, -2147483647},
    {"007", true, 7},
    // Hexadecimal
    {"$1f", true, 31},
    {"$1F4", true, 500},
    {"$FFFF", true, 65535},
    {"$FFFFFFFF", true, -1},
    {"-$1", true, -1},
    {"$000000001", true, 1},
    // Invalid
    {"", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"$", false, 0},
    {"-$", false, 0},
    {"3rd", false, 0},
    {"1.5", false, 0},
    {"2,0", false, 0},
    {"12x", false, 0},
    {" 5", false, 0},
    {"$G", false, 0},
    {"+-1", false, 0},
    // Out of range
    {"2147483648", false, 0},
    {"-2147483648", false, 0},
    {"99999999999999999999", false, 0},
    {"$100000000", false, 0},
};

TEST(NumberGrammar, IntegerTable) {
  for (const IntegerCase& c : kIntegerCases) {
    // No row expects 12345, so finding it afterwards proves that refused text left the output
    // untouched.
    int32_t value = 12345;
    bool valid = ParseInteger32(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text), value);
    EXPECT_EQ(valid, c.valid) << "text \"" << c.text << "\"";
    if (c.valid) EXPECT_EQ(value, c.value) << "text \"" << c.text << "\"";
    else EXPECT_EQ(value, 12345) << "text \"" << c.text << "\" changed the value";
  }
}

TEST(NumberGrammar, SixteenBitFieldKeepsLowBits) {
  // Wraps modulo 65536: 70000 - 65536 = 4464, and 40000 - 65536 = -25536.
  EXPECT_EQ(Low16(70000), 4464);
  EXPECT_EQ(Low16(40000), -25536);
  EXPECT_EQ(Low16(-40000), 25536);
  EXPECT_EQ(Low16(65535), -1);
  EXPECT_EQ(Low16(-1), -1);
}

TEST(NumberGrammar, CommandLineIntegers) {
  // Leading blanks are accepted here, though the strict parser refuses " 5".
  struct { const char* text; int16_t value; } cases[] = {
      {"", 0}, {"12x", 0}, {"+250", 250}, {"$1F4", 500}, {"-5", -5},
      {"70000", 4464}, {"  42", 42}, {"-dots", 0}, {"$FFFF", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertIntegerArgument(c.text), c.value) << "text \"" << c.text << "\"";
}

TEST(NumberGrammar, CommandLineReals) {
  struct { const char* text; double value; } cases[] = {
      // Accepted
      {"5", 5}, {"5.", 5}, {"5.0", 5}, {"5e0", 5}, {"5.25", 5.25}, {".5", 0.5},
      {"-2", -2}, {"+3", 3}, {"50E-1", 5}, {"0.5e+1", 5},
      // Refused
      {"", 0}, {"x", 0}, {".", 0}, {"5e", 0}, {"e5", 0}, {"5x", 0}, {" 5", 0},
      {"inf", 0}, {"nan", 0}, {"0x10", 0}, {"1e999", 0},
  };
  // Exact comparison works because each expected value is exactly representable in binary.
  for (const auto& c : cases) EXPECT_EQ(ConvertRealArgument(c.text), c.value) << "text \"" << c.text << "\"";
}

}  // namespace
