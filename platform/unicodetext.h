// UTF-8 text as a screen shows it: characters decoded and checked, grapheme
// clusters (what a reader takes for one letter: a base with its marks, a
// Hangul syllable, an emoji sequence) and the columns each takes in a
// terminal. Pure: no allocation, no system call. The tables come from the
// Unicode data (scripts/gen-unicode-tables, platform/unicodetables.cpp).
#pragma once
#include <cstddef>
#include <cstdint>

// A UTF-8 reader fed one byte at a time, for text that arrives byte by
// byte. Rejects what the standard rejects: stray continuation bytes,
// overlong forms, surrogates, code points beyond U+10FFFF, a sequence cut
// short.
struct Utf8Check {
  uint32_t codePoint = 0;  // the character being built
  uint32_t lowest = 0;     // the least code point its length may encode
  int8_t need = 0;         // continuation bytes still to come
};
enum class Utf8Step : uint8_t { kMore, kDone, kInvalid };
// kDone: check.codePoint is whole. kMore: more bytes must follow. kInvalid:
// this byte breaks the sequence (the check is reset for the next byte).
Utf8Step FeedUtf8(Utf8Check& check, uint8_t byte);

// The character at bytes[0..n): its code point and byte length (1 to 4).
// False for an invalid or cut sequence (length then 1).
bool DecodeUtf8(const uint8_t* bytes, size_t n, uint32_t& codePoint, int& length);
// The offset of the first byte that makes bytes[0..n) invalid UTF-8; -1 when
// the whole is valid.
long FirstInvalidUtf8(const uint8_t* bytes, size_t n);

// The byte length of the grapheme cluster that starts at bytes[0..n) (n > 0),
// by the extended rules of Unicode's text segmentation. An invalid byte is a
// cluster of its own.
size_t GraphemeClusterLength(const uint8_t* bytes, size_t n);
// The columns a character takes in a terminal: 2 for East Asian wide and
// fullwidth characters, 0 for combining marks and format characters, 1 for
// the rest (the C0 and C1 controls included: they are shown as glyphs).
int CharacterColumns(uint32_t codePoint);
// The columns a cluster takes: the sum over its characters, at least 1,
// as terminals that place each character by its own width show it.
int ClusterColumns(const uint8_t* bytes, size_t n);

// ---- The generated tables ---------------------------------------------------

struct UnicodeRange {
  uint32_t first;
  uint32_t last;
  uint8_t value;
};
// Grapheme cluster break classes, by GraphemeClass below.
extern const UnicodeRange kGraphemeClassRanges[];
extern const int kGraphemeClassRangeCount;
// Columns other than 1.
extern const UnicodeRange kWidthRanges[];
extern const int kWidthRangeCount;

enum GraphemeClass : uint8_t {
  kGcOther, kGcCR, kGcLF, kGcControl, kGcExtend, kGcZWJ, kGcRegionalIndicator, kGcPrepend,
  kGcSpacingMark, kGcL, kGcV, kGcT, kGcLV, kGcLVT, kGcExtendedPictographic,
};
GraphemeClass GraphemeClassOf(uint32_t codePoint);
