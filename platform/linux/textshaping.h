// Text shaping for the window's UTF-8 words: a font found by fontconfig
// name or by file, a word split into runs of one direction by FriBidi,
// each run shaped by HarfBuzz (ligatures, joined forms, marks), the runs
// laid out in visual order, and the glyphs rasterised by FreeType.
//
// Shaping allocates (HarfBuzz and FriBidi do): it is done before a trial's
// sequence begins, never between onset and the key. The results are plain
// records of fixed size.
//
// Units: positions and boxes in 1/64 pixel (26.6), x to the right from the
// word's origin (the left end of its pen path), y up from the baseline.
#pragma once
#include <cstddef>
#include <cstdint>

struct ShapingFont {
  void* ftLibrary = nullptr;  // FT_Library
  void* ftFace = nullptr;     // FT_Face, at pixelSize
  void* hbFont = nullptr;     // hb_font_t, scaled to pixelSize * 64
  void* hbBuffer = nullptr;   // hb_buffer_t, reused by every shaping
  char file[512] = {};        // the font file
  int faceIndex = 0;          // the face in a collection (.ttc)
  char family[128] = {};      // the family the file names
  char version[128] = {};     // its version string ("Version 2.003")
  int32_t size64 = 0;         // the em, in 1/64 pixel
  int32_t ascender = 0;       // 26.6, above the baseline
  int32_t descender = 0;      // 26.6, below it (negative)
};

// Opens the font named by nameOrFile at pixelSize: a path (it holds a '/'
// or ends in .ttf, .otf, .ttc or .otc) is opened as it is, anything else is
// a fontconfig family, optionally with a style ("Noto Sans Hebrew",
// "Noto Sans CJK JP:bold"). A family fontconfig does not have is missing,
// even though fontconfig would offer its nearest. False with why (one line,
// naming the font and what is wrong with it) for a missing font, a file
// that is not a font, or a size outside 4 to 1000 pixels. size64 is the em in
// 1/64 pixel, so that a size given in degrees is kept to a 128th of a pixel.
bool OpenShapingFont(const char* nameOrFile, int32_t size64, ShapingFont& font, char* why, size_t whySize);
void CloseShapingFont(ShapingFont& font);

constexpr int kShapedGlyphsMax = 512;

struct ShapedGlyph {
  uint32_t glyph = 0;    // the font's glyph index; 0 is .notdef, a missing glyph
  uint32_t cluster = 0;  // byte offset in the text of the first character it shows
  int32_t x = 0;         // its origin: pen position plus HarfBuzz's offset
  int32_t y = 0;
  int32_t advance = 0;   // the pen's advance after it
};

struct ShapedBox {
  int32_t left = 0;
  int32_t right = 0;
  int32_t top = 0;     // above the baseline
  int32_t bottom = 0;  // below it when negative
  bool empty = true;   // no glyph has ink
};

struct ShapedText {
  int count = 0;             // glyphs, in visual order (left to right)
  ShapedGlyph glyphs[kShapedGlyphsMax];
  int32_t advance = 0;       // the pen path's whole length
  ShapedBox ink;             // the union of the glyphs' ink
  bool rightToLeft = false;  // the word's own direction (its first strong letter)
  bool mixedDirections = false;  // strong letters of both directions
  uint32_t missing = 0;      // the first character with no glyph in the font, or 0
  bool tooLong = false;      // more glyphs than kShapedGlyphsMax: the rest left out
};

// Shapes n bytes of valid UTF-8 with font. Never fails: a character the
// font lacks is drawn as .notdef and named in missing.
void ShapeText(const ShapingFont& font, const uint8_t* utf8, size_t n, ShapedText& out);

// A glyph's coverage at the font's size: width by height bytes (0 to 255),
// row by row, placed with its top left corner at (left, -top) from the
// glyph's origin in whole pixels (y down). False when FreeType cannot
// render it; bitmap then is untouched.
struct GlyphBitmap {
  int width = 0;
  int height = 0;
  int left = 0;
  int top = 0;
  const uint8_t* coverage = nullptr;  // valid until the next RenderGlyph
  int pitch = 0;
};
bool RenderGlyph(const ShapingFont& font, uint32_t glyph, GlyphBitmap& bitmap);
