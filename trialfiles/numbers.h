// The one number grammar of wordrt, shared by the command line and the number
// lines of the stimulus file:
//   [+|-] ( decimal digits | "$" hexadecimal digits )
// worked out in 32 bits. A decimal magnitude may be at most 2147483647 (so
// -2147483648 is refused); hexadecimal digits must fit in 32 bits and a "-"
// before them negates the 32-bit value. A 16-bit field keeps the low 16 bits.
#pragma once
#include <cstddef>
#include <cstdint>

// Parses the whole of text[0..count) by the grammar above. Returns false, and
// leaves value untouched, when the text does not fit it (empty text, any
// other character, a sign or "$" without a digit, a magnitude too large).
bool ParseInteger32(const uint8_t* text, size_t count, int32_t& value);

// The low 16 bits of a 32-bit value, read as a signed number (70000 -> 4464).
int16_t Low16(int32_t value);

// Command-line integer: leading blanks are passed over, then the grammar
// above; anything that does not fit gives 0. Never reports an error.
int16_t ConvertIntegerArgument(const char* text);

// Command-line real: [+|-] digits with an optional point and fraction (5, 5.,
// 5.25 and .5), then optionally E or e and a signed or unsigned whole
// exponent. Anything else, and empty text, gives 0.
double ConvertRealArgument(const char* text);
