#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/keydecoder.h"

namespace {

// Keys as text: "97" for a character code, "0:72" for 0 and a scan code.
std::string Describe(const PcKey* keys, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    if (!text.empty()) text += ' ';
    text += keys[i].charCode != 0 ? std::to_string(keys[i].charCode) : "0:" + std::to_string(keys[i].scanCode);
  }
  return text;
}

std::string Decode(KeyDecoder& decoder, const std::string& bytes, bool flush) {
  std::string text;
  PcKey keys[kKeyDecodeOutMax];
  auto add = [&text](const std::string& more) {
    if (more.empty()) return;
    if (!text.empty()) text += ' ';
    text += more;
  };
  for (char b : bytes) {
    const int n = KeyDecoderFeed(decoder, static_cast<uint8_t>(b), keys);
    add(Describe(keys, n));
  }
  if (flush) add(Describe(keys, KeyDecoderFlush(decoder, keys)));
  return text;
}

struct DecodeCase {
  std::string bytes;
  bool flush;  // no further byte came in time
  const char* keys;
};

const DecodeCase kDecodeCases[] = {
    // Keys with a character code
    {"a", false, "97"},
    {"Z", false, "90"},
    {"\r", false, "13"},
    {"\t", false, "9"},
    {"\x7f", false, "8"},
    {"\x08", false, "8"},
    {"\x03", false, "3"},
    {"\x1a", false, "26"},
    {std::string("\0", 1), false, "0:3"},
    // Cursor keys: normal and application mode
    {"\x1b[A", false, "0:72"},
    {"\x1bOA", false, "0:72"},
    {"\x1b[B", false, "0:80"},
    {"\x1bOB", false, "0:80"},
    {"\x1b[C", false, "0:77"},
    {"\x1bOC", false, "0:77"},
    {"\x1b[D", false, "0:75"},
    {"\x1bOD", false, "0:75"},
    // Editing keys: xterm, VT220 and Linux console, rxvt
    {"\x1b[H", false, "0:71"},
    {"\x1bOH", false, "0:71"},
    {"\x1b[1~", false, "0:71"},
    {"\x1b[7~", false, "0:71"},
    {"\x1b[F", false, "0:79"},
    {"\x1bOF", false, "0:79"},
    {"\x1b[4~", false, "0:79"},
    {"\x1b[5~", false, "0:73"},
    {"\x1b[6~", false, "0:81"},
    {"\x1b[2~", false, "0:82"},
    {"\x1b[3~", false, "0:83"},
    // Function keys: xterm, VT220, Linux console
    {"\x1bOP", false, "0:59"},
    {"\x1bOS", false, "0:62"},
    {"\x1b[11~", false, "0:59"},
    {"\x1b[15~", false, "0:63"},
    {"\x1b[17~", false, "0:64"},
    {"\x1b[21~", false, "0:68"},
    {"\x1b[23~", false, "0:133"},
    {"\x1b[24~", false, "0:134"},
    {"\x1b[[A", false, "0:59"},
    {"\x1b[[E", false, "0:63"},
    // Application keypad
    {"\x1bOp", false, "48"},
    {"\x1bOy", false, "57"},
    {"\x1bOM", false, "13"},
    // Alt and a letter
    {"\x1b" "d", false, "0:32"},
    {"\x1b" "D", false, "0:32"},
    {"\x1bq", false, "0:16"},
    {"\x1bm", false, "0:50"},
    {"\x1bO", true, "0:24"},
    // Escape on its own
    {"\x1b", false, ""},
    {"\x1b", true, "27"},
    {"\x1b\x1b", true, "27 27"},
    {"\x1b" "1", false, "27 49"},
    {"\x1b[", true, "27 91"},
    {"\x1b\r", false, "27 13"},
    // Unknown and unfinished sequences are dropped whole
    {"\x1b[1;5A", false, ""},
    {"\x1b[1;5Ax", false, "120"},
    {"\x1b[99~a", false, "97"},
    {"\x1bOE", false, ""},
    {"\x1b[[Z", false, ""},
    {"\x1b[15", false, ""},
    {"\x1b[15", true, ""},
    {"\x1b[1234567890123A", false, ""},
    // A byte that breaks a sequence off, or comes after its final byte, is
    // a key of its own
    {"\x1b[[\x03", false, "3"},
    {"\x1b[[1", false, "49"},
    {"\x1b[1\x7f", false, "8"},
    {std::string("\x1b[[\0", 4), false, "0:3"},
    // Runs of keys
    {"a\x1b[Ab", false, "97 0:72 98"},
    {"\x1b[A\x1bOB\x1b[3~", false, "0:72 0:80 0:83"},
    {"\x1b\x1b[A", false, "27 0:72"},
    // UTF-8 to code page 437
    {"\xc3\xa9", false, "130"},
    {"\xc3\xbc", false, "129"},
    {"\xc3\x9f", false, "225"},
    {"\xc2\xb7", false, "250"},
    {"\xe2\x98\xba", false, "1"},
    {"\xe2\x96\x91", false, "176"},
    {"\xe2\x82\xac", false, ""},
    {"\xf0\x9f\x98\x80", false, ""},
    {"\xc3", true, ""},
    {"\xc3" "a", false, "97"},
    {"\xa9" "b", false, "98"},
    {"\xc1\x81", false, ""},
    {"\xe0\x81\x81", false, ""},
    {"\xc3\xa9\x1b[A", false, "130 0:72"},
};

TEST(KeyDecoder, DecodesTerminalBytes) {
  for (const DecodeCase& c : kDecodeCases) {
    KeyDecoder decoder;
    KeyDecoderInit(decoder);
    std::string shown;
    for (char b : c.bytes) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<uint8_t>(b));
      shown += (b >= 32 && b < 127) ? std::string(1, b) : std::string(hex);
    }
    EXPECT_EQ(Decode(decoder, c.bytes, c.flush), c.keys) << "bytes " << shown << (c.flush ? " then flush" : "");
    if (c.flush) {
      EXPECT_FALSE(KeyDecoderHolding(decoder)) << shown;
    }
  }
}

TEST(KeyDecoder, HoldsAnEscapeUntilFlushed) {
  KeyDecoder decoder;
  KeyDecoderInit(decoder);
  EXPECT_EQ(Decode(decoder, "\x1b", false), "");
  EXPECT_TRUE(KeyDecoderHolding(decoder));
  EXPECT_EQ(Decode(decoder, "[B", false), "0:80");  // the rest came in time
  EXPECT_FALSE(KeyDecoderHolding(decoder));
}

TEST(KeyDecoder, TakesTerminfoSequencesBesideTheBuiltIns) {
  KeyDecoder decoder;
  KeyDecoderInit(decoder);
  KeyDecoderAdd(decoder, "\x1b[99~", PcKey{0, 59});
  KeyDecoderAdd(decoder, "\x1b[A", PcKey{0, 63});     // known already: kept as it was
  KeyDecoderAdd(decoder, "\x7f", PcKey{0, 83});       // not an escape sequence
  KeyDecoderAdd(decoder, "\x1b[123456789~", PcKey{0, 60});  // too long
  KeyDecoderAdd(decoder, nullptr, PcKey{0, 61});
  EXPECT_EQ(Decode(decoder, "\x1b[99~\x1b[A\x7f", false), "0:59 0:72 8");
}

// A terminfo sequence that goes on past a complete control sequence holds the
// bytes after it; when they turn out not to be that key they are keys of
// their own, not dropped with the unknown sequence.
TEST(KeyDecoder, BytesHeldPastAnUnknownSequenceAreKeys) {
  KeyDecoder decoder;
  KeyDecoderInit(decoder);
  KeyDecoderAdd(decoder, "\x1b[Qab", PcKey{0, 60});
  KeyDecoderAdd(decoder, "\x1bOzab", PcKey{0, 61});
  EXPECT_EQ(Decode(decoder, "\x1b[Qab", false), "0:60");
  EXPECT_EQ(Decode(decoder, "\x1b[Qax", false), "97 120");
  EXPECT_EQ(Decode(decoder, "\x1b[Q\x03", false), "3");
  EXPECT_EQ(Decode(decoder, "\x1bOzax", false), "97 120");
}

}  // namespace
