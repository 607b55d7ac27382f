// Names shown safely: the bytes that could steer a terminal as \xHH.
#include "platform/shownname.h"

#include <cstdio>
#include <cstring>

namespace {

// The length of the valid UTF-8 sequence at text[0..left) (1 to 4), or 0
// when it is not one: a stray continuation byte, an overlong form, a
// surrogate, beyond U+10FFFF, a C1 control (U+0080 to U+009F), or cut short.
size_t Utf8SequenceLength(const unsigned char* text, size_t left) {
  unsigned char lead = text[0];
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    if (lead == 0xC2) low = 0xA0;  // C2 80 to C2 9F are the C1 controls
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (left < length) return 0;
  if (text[1] < low || text[1] > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (text[k] < 0x80 || text[k] > 0xBF) return 0;
  }
  return length;
}

}  // namespace

size_t ShowName(const unsigned char* name, size_t length, char* out) {
  size_t shown = 0;
  for (size_t i = 0; i < length;) {
    unsigned char c = name[i];
    size_t keep = 0;
    if (c >= 0x20 && c < 0x7F) keep = 1;
    else if (c >= 0x80) keep = Utf8SequenceLength(name + i, length - i);
    if (keep == 0) {
      std::snprintf(out + shown, 5, "\\x%02x", c);
      shown += 4;
      ++i;
    } else {
      std::memcpy(out + shown, name + i, keep);
      shown += keep;
      i += keep;
    }
  }
  out[shown] = '\0';
  return shown;
}
