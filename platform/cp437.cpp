// Placeholder until this module is built.
#include "platform/cp437.h"
const char* Cp437Glyph(uint8_t, int& n) { n = 1; return "?"; }
int Cp437FromUnicode(uint32_t) { return -1; }
