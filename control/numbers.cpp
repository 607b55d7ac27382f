// Placeholder until this module is built.
#include "control/numbers.h"
bool ParseInteger32(const uint8_t*, size_t, int32_t&) { return false; }
int16_t Low16(int32_t value) { return static_cast<int16_t>(value); }
int16_t ConvertIntegerArgument(const char*) { return 0; }
double ConvertRealArgument(const char*) { return 0; }
