// The screen read back as cells: a buffer the window drew (or a screencopy
// of it) decoded into its 80 x 25 code page 437 codes by matching each
// cell's pixels against the font's glyph bitmaps, exactly.
//
// The layout it expects, the window's: glyphs of width x height pixels
// scaled by s = min(W / (80 * width), H / (25 * height)) (at least 1),
// the 80 x 25 area at x0 = (W - 80 * width * s) / 2, y0 = (H - 25 * height
// * s) / 2 (integer division), foreground one colour, the rest black
// (0x000000), every glyph pixel an s x s block of one colour.
#pragma once
#include <cstdint>
#include <string>

#include "tests/wayland/testcompositor.h"

namespace testcomp {

// The font as the window holds it: for each code 0..255, rows[y] with
// bit x of row y at rows[y] >> (31 - x) (the layout of PsfFont::glyphs).
struct CellFont {
  int width = 8;
  int height = 16;
  const uint32_t (*glyphs)[32] = nullptr;  // [256][32]
};

struct Cells {
  uint8_t code[25][80] = {};
  // Cells whose pixels match no glyph (code set to kUnmatched), and pixels
  // that break the layout: outside the area not black, a block not of one
  // colour, a second foreground colour.
  int unmatched = 0;
  int strayPixels = 0;
  uint32_t foreground = 0;  // the colour of the lit pixels (0: none lit)
  int scale = 0;
  int x0 = 0, y0 = 0;
  // The 25 rows, each 80 bytes of code page 437 codes, with "\n" after each.
  std::string Text() const;
  // One row, trailing blanks cut.
  std::string Row(int row) const;
};

// A PSF console font (version 1 or 2, gzipped or not) read on its own,
// apart from the window's reader, so that a fault there shows here: each
// code page 437 code gets the glyph the font's Unicode table gives for it
// (fromUnicode maps a code point to its code, -1 for none: pass
// Cp437FromUnicode); a font without a table is taken in code page 437
// order; a code the font lacks stays blank.
struct LoadedFont {
  uint32_t glyphs[256][32] = {};
  int width = 0;
  int height = 0;
  int missing = 0;  // codes the font has no glyph for
  CellFont Font() const { return {width, height, glyphs}; }
};
bool LoadCellFont(const std::string& path, int (*fromUnicode)(uint32_t), LoadedFont& font, std::string& why);

inline constexpr uint8_t kUnmatched = 0x7F;  // shown for a cell no glyph matches

// Decodes image with font. Of glyphs with the same bitmap the lowest
// printable ASCII code wins (space for blank cells), then the lowest code.
// False (cells untouched) when the image cannot hold 80 x 25 glyphs.
bool DecodeCells(const Image& image, const CellFont& font, Cells& cells);

}  // namespace testcomp
