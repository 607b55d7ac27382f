// PSF fonts. Version 1: a 4-byte header (0x36 0x04, mode, height), 256 or
// 512 glyphs of one byte a row, and with mode bit 1 (or 2) a Unicode table
// of 16-bit little-endian code points per glyph, 0xFFFE starting a sequence,
// 0xFFFF ending the glyph's entry. Version 2: a 32-byte header, glyphs of
// (width + 7) / 8 bytes a row, and with flag bit 0 a table of UTF-8
// characters per glyph, 0xFE starting a sequence, 0xFF ending the entry.
#include "platform/psffont.h"

#include "platform/cp437.h"

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The code point of a UTF-8 character at p (at most left bytes); its length
// in n. 0 and n = 1 for a byte that starts none.
uint32_t DecodeUtf8(const uint8_t* p, size_t left, int& n) {
  const uint8_t b = p[0];
  int extra = 0;
  uint32_t cp = 0;
  if (b < 0x80) {
    n = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    n = 1;
    return 0;
  }
  if (static_cast<size_t>(extra) >= left) {
    n = 1;
    return 0;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      n = 1;
      return 0;
    }
    cp = cp << 6 | (p[i] & 0x3F);
  }
  n = extra + 1;
  return cp;
}

// Code page 437's character for code, as a code point.
uint32_t Cp437CodePoint(uint8_t code) {
  int n = 0;
  const char* glyph = Cp437Glyph(code, n);
  int used = 0;
  return DecodeUtf8(reinterpret_cast<const uint8_t*>(glyph), static_cast<size_t>(n), used);
}

struct Layout {
  const uint8_t* glyphData;
  int bytesPerRow;
  int bytesPerGlyph;
};

void CopyGlyph(const Layout& layout, int height, int index, uint32_t rows[kPsfMaxHeight]) {
  const uint8_t* g = layout.glyphData + static_cast<size_t>(index) * static_cast<size_t>(layout.bytesPerGlyph);
  for (int y = 0; y < height; ++y) {
    uint32_t bits = 0;
    for (int b = 0; b < layout.bytesPerRow; ++b) bits |= uint32_t{g[y * layout.bytesPerRow + b]} << (24 - 8 * b);
    rows[y] = bits;
  }
}

// For each code page 437 code, the glyph index whose table entry names its
// code point (-1: none); also the indices of U+FFFD and "?".
struct Lookup {
  int glyphOf[256];
  int replacement = -1;
  int question = -1;
};

void Note(Lookup& lookup, const uint32_t (&points)[256], uint32_t cp, int glyph) {
  if (cp == 0xFFFD && lookup.replacement < 0) lookup.replacement = glyph;
  if (cp == '?' && lookup.question < 0) lookup.question = glyph;
  for (int code = 0; code < 256; ++code)
    if (points[code] == cp && lookup.glyphOf[code] < 0) lookup.glyphOf[code] = glyph;
}

}  // namespace

bool ParsePsfFont(const uint8_t* bytes, size_t size, PsfFont& font, const char*& why) {
  font = PsfFont{};
  Layout layout{};
  const uint8_t* table = nullptr;
  size_t tableSize = 0;
  bool wide = false;  // version 1's 16-bit table
  if (size >= 4 && bytes[0] == 0x36 && bytes[1] == 0x04) {
    const uint8_t mode = bytes[2];
    font.width = 8;
    font.height = bytes[3];
    font.glyphCount = (mode & 0x01) != 0 ? 512 : 256;
    font.unicodeTable = (mode & 0x06) != 0;
    layout = {bytes + 4, 1, font.height};
    wide = true;
  } else if (size >= 32 && Le32(bytes) == 0x864AB572u) {
    const uint32_t headerSize = Le32(bytes + 8);
    const uint32_t flags = Le32(bytes + 12);
    const uint32_t count = Le32(bytes + 16);
    const uint32_t glyphBytes = Le32(bytes + 20);
    const uint32_t height = Le32(bytes + 24);
    const uint32_t width = Le32(bytes + 28);
    if (width == 0 || height == 0 || width > kPsfMaxWidth || height > kPsfMaxHeight) {
      why = "its glyphs are larger than 32 by 32 pixels";
      return false;
    }
    const uint32_t perRow = (width + 7) / 8;
    if (glyphBytes != perRow * height || count == 0 || headerSize < 32 || headerSize > size) {
      why = "its header does not describe its glyphs";
      return false;
    }
    font.width = static_cast<int>(width);
    font.height = static_cast<int>(height);
    font.glyphCount = count > kPsfMaxGlyphs ? kPsfMaxGlyphs : static_cast<int>(count);
    font.unicodeTable = (flags & 1) != 0;
    layout = {bytes + headerSize, static_cast<int>(perRow), static_cast<int>(glyphBytes)};
    const uint64_t end = uint64_t{headerSize} + uint64_t{count} * glyphBytes;
    if (end > size) {
      why = "it ends inside its glyphs";
      return false;
    }
    table = bytes + end;
    tableSize = size - static_cast<size_t>(end);
  } else {
    why = "it is not a PSF font";
    return false;
  }
  if (wide) {
    if (font.height == 0 || font.height > kPsfMaxHeight) {
      why = "its glyphs are larger than 32 by 32 pixels";
      return false;
    }
    const size_t end = 4 + static_cast<size_t>(font.glyphCount) * static_cast<size_t>(font.height);
    if (end > size) {
      why = "it ends inside its glyphs";
      return false;
    }
    table = bytes + end;
    tableSize = size - end;
  }

  uint32_t points[256];
  for (int code = 0; code < 256; ++code) points[code] = Cp437CodePoint(static_cast<uint8_t>(code));
  Lookup lookup;
  for (int& g : lookup.glyphOf) g = -1;
  if (!font.unicodeTable) {
    for (int code = 0; code < 256 && code < font.glyphCount; ++code) lookup.glyphOf[code] = code;
    lookup.question = '?';
  } else {
    // Each glyph's entry: single characters, then sequences (not used here),
    // up to the terminator.
    size_t at = 0;
    for (int glyph = 0; glyph < font.glyphCount && at < tableSize; ++glyph) {
      bool inSequence = false;
      while (at < tableSize) {
        if (wide) {
          if (at + 1 >= tableSize) {
            at = tableSize;
            break;
          }
          const uint32_t v = uint32_t{table[at]} | uint32_t{table[at + 1]} << 8;
          at += 2;
          if (v == 0xFFFF) break;
          if (v == 0xFFFE) {
            inSequence = true;
            continue;
          }
          if (!inSequence) Note(lookup, points, v, glyph);
        } else {
          const uint8_t b = table[at];
          if (b == 0xFF) {
            ++at;
            break;
          }
          if (b == 0xFE) {
            ++at;
            inSequence = true;
            continue;
          }
          int n = 1;
          const uint32_t cp = DecodeUtf8(table + at, tableSize - at, n);
          at += static_cast<size_t>(n);
          if (!inSequence && cp != 0) Note(lookup, points, cp, glyph);
        }
      }
    }
  }
  const int fallback = lookup.replacement >= 0 ? lookup.replacement : lookup.question;
  for (int code = 0; code < 256; ++code) {
    int glyph = lookup.glyphOf[code];
    if (glyph < 0) {
      ++font.missingCodes;
      glyph = fallback;
    }
    if (glyph >= 0) CopyGlyph(layout, font.height, glyph, font.glyphs[code]);
  }
  return true;
}
