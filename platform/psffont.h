// PSF console fonts (version 1 and 2, as the Linux console loads them) and
// the glyph each code page 437 code is drawn with. Pure: the caller reads
// the file; nothing here allocates.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kPsfMaxWidth = 32;
constexpr int kPsfMaxHeight = 32;
constexpr int kPsfMaxGlyphs = 512;

struct PsfFont {
  int width = 0;   // pixels per glyph row
  int height = 0;  // rows per glyph
  int glyphCount = 0;
  bool unicodeTable = false;
  // Each code page 437 code's glyph: bit x of row y is rows[y] >> (31 - x).
  uint32_t glyphs[256][kPsfMaxHeight] = {};
  // Codes the font has no glyph for (drawn with the replacement below).
  int missingCodes = 0;
};

// Builds font from a PSF file's bytes. Codes are found through the font's
// Unicode table (code page 437's glyph for each code); a font without one is
// taken to be laid out in code page 437 order. A code the font lacks gets
// the font's U+FFFD, else its "?". False, with why naming the fault, for
// bytes that are no PSF font or a font wider or taller than 32 pixels.
bool ParsePsfFont(const uint8_t* bytes, size_t size, PsfFont& font, const char*& why);
