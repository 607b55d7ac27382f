// The window's shaped words: the run's font through the text shaping module,
// the trial's words and the mask's letters shaped before the sequence, their
// glyphs rendered into an atlas kept across trials, and the list of what
// stands on the rows, painted into a buffer with nothing allocated.
#include "platform/linux/window_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/linux/textshaping.h"
#include "platform/linux/window_internal.h"
#include "platform/unicodetext.h"
#include "platform/visualangle.h"
#include "platform/window.h"

namespace {

// Blend raises a pixel towards this level, so full coverage over black gives exactly 0xAA and a
// pixel already at 0xAA stays there.
constexpr uint32_t kGreyLevel = 0xAA;  // the cells' light grey
constexpr uint32_t kBlack = 0xFF000000;
constexpr int kSlots = 4;              // the stimulus, the second word, the mask's letters, a check
constexpr int kMaskSlot = 2;
// A slot of its own, so that WindowWordShows can shape a word without overwriting one that listed
// items still paint from.
constexpr int kCheckSlot = 3;
constexpr int kItemsMax = 64;
constexpr size_t kAtlasBytes = 8u << 20;
// Glyph masks its hash with kCacheSize - 1, which picks a valid entry just because the size is a
// power of two.
constexpr int kCacheSize = 4096;       // glyphs rendered, a power of two

// One entry of an open-addressed hash table. An entry that is used but has no width or height
// records a blank, so that a space is not rendered at each lookup. The bitmap lies at offset,
// width bytes a row with no gaps.
struct CachedGlyph {
  uint32_t glyph = 0;
  bool used = false;
  int width = 0, height = 0, left = 0, top = 0;
  size_t offset = 0;  // into the atlas
};

// A text as last shaped. Items name their slot by index and keep no copy of the glyphs, so shaping
// a slot again changes what the items already listed for it paint.
struct Slot {
  ShapedText shaped;
  int16_t letterOf[kShapedGlyphsMax];  // each glyph's letter, from 1
  int16_t letters = 0;
};

enum class ItemKind : uint8_t { kWord, kDots, kBlank, kMask };

// Which fields count depends on the kind: a word uses slot, row, x and the letter range; dots and
// blanks use row, left and right; a mask uses its four edges and ignores row.
struct Item {
  ItemKind kind = ItemKind::kWord;
  int slot = 0;
  int16_t row = 12;
  int32_t x = 0;
  int16_t firstLetter = 0, lastLetter = 0;
  int32_t left = 0, right = 0, top = 0, bottom = 0;  // px; top and bottom from row 12's baseline, down
};

// WindowTextOpen fills in the choice and WindowTextSetSize the font and everything measured in
// pixels. Shaping then fills slots and the atlas, the WindowPut calls append items, and painting
// reads them all. The version starts at 1, which differs from the 0 a new Buffer holds.
struct TextLayer {
  bool active = false;
  ShapedTextChoice choice;
  char fontName[512] = {};
  uint8_t maskText[255] = {};
  int16_t maskLength = 0;
  ShapingFont font;
  double sizePx = 0;
  double degrees = -1;
  int width = 0, height = 0;
  int32_t baseline12 = 0;   // px from the top
  int32_t lineHeight = 0;   // px
  int32_t ascender = 0, descender = 0;  // px, descender negative
  Slot slots[kSlots];
  Item items[kItemsMax];
  int itemCount = 0;
  uint32_t version = 1;
  int bandTop = 0, bandBottom = 0;  // the rows the list may have painted, ever
  uint8_t atlas[kAtlasBytes];
  size_t atlasUsed = 0;
  CachedGlyph cache[kCacheSize];
  uint32_t dotGlyph = 0;
  int32_t dotAdvance = 0;
};

TextLayer t;

// From 1/64 px to whole pixels, halves upwards: 96 (1.5 px) gives 2, 32 gives 1 and -32 gives 0.
// The floor makes negative positions round the same way as positive ones, where a plain cast would
// pull them towards zero.
int32_t Px(int32_t v64) { return static_cast<int32_t>(std::floor(v64 / 64.0 + 0.5)); }

// The entries and atlasUsed go together: an entry left behind would point at bytes that later
// glyphs overwrite.
void ForgetGlyphs() {
  for (CachedGlyph& c : t.cache) c = CachedGlyph{};
  t.atlasUsed = 0;
}

// The glyph rendered, from the cache or into it; nullptr when it has no
// bitmap (a blank) or the atlas is full even after a fresh start.
const CachedGlyph* Glyph(uint32_t glyph, bool mayRender) {
  // The multiplier is odd, so glyph numbers 0 to 4095 each start at a different entry; collisions
  // come from numbers further apart.
  uint32_t at = (glyph * 2654435761u) & (kCacheSize - 1);
  // Linear probing, wrapping at the end. Entries are not removed one by one, so the first unused
  // entry proves that the glyph is not cached, and it is also where the glyph will go.
  for (int probe = 0; probe < kCacheSize; ++probe, at = (at + 1) & (kCacheSize - 1)) {
    CachedGlyph& c = t.cache[at];
    if (c.used && c.glyph == glyph) return c.width > 0 && c.height > 0 ? &c : nullptr;
    if (c.used) continue;
    // Painting passes false: a glyph that shaping did not prepare is left out rather than rendered
    // in the middle of a frame.
    if (!mayRender) return nullptr;
    GlyphBitmap bitmap;
    if (!RenderGlyph(t.font, glyph, bitmap)) return nullptr;
    const size_t bytes = static_cast<size_t>(bitmap.width) * static_cast<size_t>(bitmap.height);
    // The entry is still unused here, so a glyph that does not fit leaves the cache as it was and
    // can be tried again.
    if (t.atlasUsed + bytes > kAtlasBytes) return nullptr;
    c.used = true;
    c.glyph = glyph;
    c.width = bitmap.width;
    c.height = bitmap.height;
    c.left = bitmap.left;
    c.top = bitmap.top;
    c.offset = t.atlasUsed;
    for (int y = 0; y < bitmap.height; ++y) {
      // Row by row, because the renderer's pitch need not equal the width, while the atlas packs
      // its rows tightly.
      std::memcpy(t.atlas + t.atlasUsed + static_cast<size_t>(y * bitmap.width),
                  bitmap.coverage + static_cast<ptrdiff_t>(y) * bitmap.pitch, static_cast<size_t>(bitmap.width));
    }
    t.atlasUsed += bytes;
    return bytes > 0 ? &c : nullptr;
  }
  return nullptr;
}

// Shapes text into slot and renders its glyphs; each glyph gets the letter
// (grapheme cluster, from 1) its cluster begins in.
void ShapeSlot(int slot, const uint8_t* utf8, size_t n) {
  Slot& s = t.slots[slot];
  ShapeText(t.font, utf8, n, s.shaped);
  // Static to keep it off the stack, so this function must not run twice at once.
  static uint32_t letterStart[257];
  int16_t letters = 0;
  // Stops at 256 letters; glyphs from any bytes after that count with the last letter.
  for (size_t at = 0; at < n && letters < 256;) {
    letterStart[letters++] = static_cast<uint32_t>(at);
    at += GraphemeClusterLength(utf8 + at, n - at);
  }
  s.letters = letters;
  for (int i = 0; i < s.shaped.count; ++i) {
    // Finds the last letter that starts at or before the glyph's byte offset. With letters
    // starting at bytes 0, 1 and 3, a glyph of cluster 1 passes the start at 1, stops at 3 and
    // gets letter 2. A ligature belongs to the first letter it joins.
    int16_t letter = 1;
    while (letter < letters && letterStart[letter] <= s.shaped.glyphs[i].cluster) ++letter;
    s.letterOf[i] = letter;
    if (Glyph(s.shaped.glyphs[i].glyph, true) == nullptr && t.atlasUsed + 4096 > kAtlasBytes) {
      ForgetGlyphs();  // full: start again, this trial's glyphs first
      for (int k = 0; k <= i; ++k) Glyph(s.shaped.glyphs[k].glyph, true);
    }
  }
}

// Call after anything that alters what the list paints. The version tells buffers painted earlier
// from the present list, and dirty makes the next WindowKeyWaiting or WindowReadKey commit a
// frame.
void Changed() {
  ++t.version;
  window::w.dirty = true;  // a frame to commit
}

// The order of the list is the order of painting, so a later item covers an earlier one where they
// overlap. When the list is full the oldest goes, as the one most likely to be covered.
void Add(const Item& item) {
  if (t.itemCount == kItemsMax) {  // a trial never writes this many; keep the newest
    std::memmove(t.items, t.items + 1, sizeof(Item) * (kItemsMax - 1));
    --t.itemCount;
  }
  t.items[t.itemCount++] = item;
  Changed();
}

// With row 12 at 311 and lines of 38 px, row 11 is at 273 and row 14 at 387. These are the font's
// own line heights, not the cells'.
int32_t Baseline(int16_t row) { return t.baseline12 + (row - 12) * t.lineHeight; }

// Blends grey at coverage into one pixel.
inline uint32_t Blend(uint32_t dst, uint32_t coverage) {
  const uint32_t d = dst & 0xFF;  // the band is grey or black: one channel tells
  // Coverage 128 over black gives 170 * 128 / 255 = 85. The arithmetic is unsigned, so d must not
  // exceed kGreyLevel, or the difference wraps round.
  const uint32_t v = d + (kGreyLevel - d) * coverage / 255;
  return kBlack | (v << 16) | (v << 8) | v;
}

// The origin is the pen's place on the baseline. The bitmap's top counts upwards from there: a
// baseline at 300 and a top of 20 put the first row at 280.
void PaintGlyph(uint32_t* pixels, int stride, uint32_t glyph, int32_t originX, int32_t originY) {
  const CachedGlyph* c = Glyph(glyph, false);
  if (c == nullptr) return;
  const int x0 = originX + c->left, y0 = originY - c->top;
  for (int y = 0; y < c->height; ++y) {
    const int py = y0 + y;
    // Clipping to the band keeps the rule that WindowTextBand relies on: nothing from the list
    // lies outside it, so clearing the band removes all of it.
    if (py < t.bandTop || py >= t.bandBottom) continue;
    const uint8_t* src = t.atlas + c->offset + static_cast<size_t>(y * c->width);
    uint32_t* line = pixels + static_cast<ptrdiff_t>(py) * stride;
    for (int x = 0; x < c->width; ++x) {
      const int px = x0 + x;
      if (px < 0 || px >= t.width || src[x] == 0) continue;
      line[px] = Blend(line[px], src[x]);
    }
  }
}

// Right and bottom are exclusive. A box that is inverted, or empty after clipping, paints nothing,
// so callers need not check.
void FillBlack(uint32_t* pixels, int stride, int32_t left, int32_t right, int32_t top, int32_t bottom) {
  if (left < 0) left = 0;
  if (right > t.width) right = t.width;
  if (top < t.bandTop) top = t.bandTop;
  if (bottom > t.bandBottom) bottom = t.bandBottom;
  for (int32_t y = top; y < bottom; ++y)
    for (int32_t x = left; x < right; ++x) pixels[static_cast<ptrdiff_t>(y) * stride + x] = kBlack;
}

// A word's letters: their glyphs' pen boxes cleared over the row's line,
// then the glyphs.
void PaintWord(uint32_t* pixels, int stride, const Item& item) {
  const Slot& s = t.slots[item.slot];
  const int32_t base = Baseline(item.row);
  // All the boxes are cleared before any glyph is drawn, since a glyph's ink may reach into its
  // neighbour's box and clearing in turn would cut it off.
  for (int i = 0; i < s.shaped.count; ++i) {
    // The range is inclusive, and the glyphs of one letter come and go together. The others keep
    // their places in the whole word, so showing part of it does not shift the letters.
    if (s.letterOf[i] < item.firstLetter || s.letterOf[i] > item.lastLetter) continue;
    const ShapedGlyph& g = s.shaped.glyphs[i];
    const int32_t penLeft = item.x + Px(g.x - 0);
    // The end is rounded as a position, not as a width, so that a box ends where the next pen
    // position begins. For two advances of 100 (1.5625 px) the edges are 0, 2 and 3; rounding each
    // width would give 0, 2 and 4.
    FillBlack(pixels, stride, penLeft, item.x + Px(g.x + g.advance), base - t.ascender, base - t.descender);
  }
  for (int i = 0; i < s.shaped.count; ++i) {
    if (s.letterOf[i] < item.firstLetter || s.letterOf[i] > item.lastLetter) continue;
    const ShapedGlyph& g = s.shaped.glyphs[i];
    // Shaped offsets count upwards and pixel rows downwards, hence the subtraction.
    PaintGlyph(pixels, stride, g.glyph, item.x + Px(g.x), base - Px(g.y));
  }
}

// As many dots as fit in the span, one dot advance apart, centred in it.
void PaintDots(uint32_t* pixels, int stride, const Item& item) {
  // A dotAdvance of 0 means that no dot glyph has been found; it would also divide by zero below.
  if (t.dotAdvance <= 0 || item.right <= item.left) return;
  const int32_t span = item.right - item.left;
  int32_t count = span / t.dotAdvance;
  if (count < 1) count = 1;
  // A span of 100 with an advance of 12 takes 8 dots, 96 px, and starts 2 px in. A span narrower
  // than one advance still gets one dot, which then starts left of the span so as to stay centred.
  const int32_t start = item.left + (span - count * t.dotAdvance) / 2;
  for (int32_t i = 0; i < count; ++i) PaintGlyph(pixels, stride, t.dotGlyph, start + i * t.dotAdvance, Baseline(item.row));
}

// The mask's letters repeated over the box, line under line, their ink
// from the box's top left corner on, until the box is covered by ink.
void PaintMask(uint32_t* pixels, int stride, const Item& item) {
  const Slot& s = t.slots[kMaskSlot];
  const int32_t advance = Px(s.shaped.advance);
  // Cleared before the test below, so the box hides what was under it even when the mask has no
  // ink.
  FillBlack(pixels, stride, item.left, item.right, t.baseline12 + item.top, t.baseline12 + item.bottom);
  // An advance of 0 would keep the inner loop from ending.
  if (advance <= 0 || s.shaped.ink.empty) return;
  const int32_t inkTop = Px(s.shaped.ink.top), inkLeft = Px(s.shaped.ink.left);
  int32_t inkHeight = inkTop - Px(s.shaped.ink.bottom);
  // At least 1, so that the loop over the lines moves on.
  if (inkHeight < 1) inkHeight = 1;
  // Lines are an ink height apart, not a line height, so no black gap is left between them. Ink
  // from 18 above to 4 below the baseline is 22 high; a box from -30 to 30 gets lines at -30, -8
  // and 14.
  for (int32_t lineTop = item.top; lineTop < item.bottom; lineTop += inkHeight) {
    const int32_t base = t.baseline12 + lineTop + inkTop;
    // Starting at left - inkLeft puts the first ink, not the pen, on the box's edge. The last
    // repeat may run past the right edge, as glyphs are clipped to the band and the window, not to
    // the box.
    for (int32_t x = item.left - inkLeft; x + inkLeft < item.right; x += advance) {
      for (int i = 0; i < s.shaped.count; ++i) {
        const ShapedGlyph& g = s.shaped.glyphs[i];
        PaintGlyph(pixels, stride, g.glyph, x + Px(g.x), base - Px(g.y));
      }
    }
  }
}

// The rows the list reaches, with room for marks above and below.
void ItemsBand(int& top, int& bottom) {
  // Starts inverted, so that an empty list leaves top below bottom, which WindowTextBand takes as
  // nothing to add.
  top = t.height;
  bottom = 0;
  for (int k = 0; k < t.itemCount; ++k) {
    const Item& item = t.items[k];
    int32_t a = 0, b = 0;
    if (item.kind == ItemKind::kMask) {
      a = t.baseline12 + item.top;
      b = t.baseline12 + item.bottom;
    } else {
      // Twice the ascender and descender leaves room for stacked marks. The descender is negative,
      // so subtracting it goes down: a baseline at 300 with 30 and -8 gives 240 to 316.
      a = Baseline(item.row) - 2 * t.ascender;
      b = Baseline(item.row) - 2 * t.descender;
    }
    if (a < top) top = a;
    if (b > bottom) bottom = b;
  }
  if (top < 0) top = 0;
  if (bottom > t.height) bottom = t.height;
}

}  // namespace

bool WindowTextOpen(const ShapedTextChoice& choice, char* why, size_t whySize) {
  t.choice = choice;
  // The name is copied and the choice pointed at the copy, so the caller's string need not outlive
  // the call.
  std::snprintf(t.fontName, sizeof t.fontName, "%s", choice.font != nullptr && *choice.font ? choice.font : "Noto Sans");
  t.choice.font = t.fontName;
  t.maskLength = choice.maskLength > 0 ? choice.maskLength : 0;
  if (t.maskLength > 0) std::memcpy(t.maskText, choice.maskText, static_cast<size_t>(t.maskLength));
  // Opened at 32 px (sizes are in 1/64 px) merely to learn now whether the font can be used. The
  // size wanted may depend on the window's width, so WindowTextSetSize opens it for good.
  ShapingFont probe;
  if (!OpenShapingFont(t.fontName, 32 * 64, probe, why, whySize)) return false;
  CloseShapingFont(probe);
  t.active = true;
  return true;
}

bool WindowTextActive() { return t.active; }

// ---- The screen's calls, through platform/window.h ---------------------------------

void WindowUseUtf8Text(const ShapedTextChoice& choice) {
  char why[640] = {};
  if (!WindowTextOpen(choice, why, sizeof why)) {
    std::fprintf(stderr, "wordrt: %s\n", why);
    std::exit(1);
  }
}

namespace {

// A cluster as the cells' font shows it: its code page 437 code, '?' for
// one that has none.
uint8_t CellCode(const TextCell& cell) {
  // An empty cell is a blank, not an unknown character.
  if (cell.length == 0) return kBlank;
  uint32_t cp = 0;
  int n = 1;
  // Decoding must use up the whole cluster, so one of several code points becomes '?': an e
  // followed by a combining acute does, while the single character U+00E9 goes on to the lookup.
  if (!DecodeUtf8(cell.bytes, cell.length, cp, n) || n != cell.length) return '?';
  const int code = Cp437FromUnicode(cp);
  return code >= 0 ? static_cast<uint8_t>(code) : '?';
}

}  // namespace

void WindowDrawText(int16_t column, int16_t row, const TextCell* cells, int16_t count) {
  uint8_t codes[80];
  if (count > 80) count = 80;
  for (int16_t i = 0; i < count; ++i) codes[i] = CellCode(cells[i]);
  WindowDraw(column, row, codes, count);
}

void WindowDrawAllText(const TextCell cells[25][80]) {
  static uint8_t codes[25][80];
  for (int row = 0; row < 25; ++row)
    for (int column = 0; column < 80; ++column) codes[row][column] = CellCode(cells[row][column]);
  WindowDrawAll(codes);
}

bool WindowTextSetSize(int width, int height, char* why, size_t whySize) {
  if (!t.active) return true;
  // The font is tested too because width and height are stored before it is opened: after a failed
  // opening they could match with no font there.
  if (width == t.width && height == t.height && t.font.hbFont != nullptr) return true;
  t.width = width;
  t.height = height;
  double px = t.choice.size > 0 ? t.choice.size : 32;
  t.degrees = -1;
  if (t.choice.degrees) {
    px = PixelsForDegrees(t.choice.size, t.choice.viewingDistanceCm, t.choice.screenWidthCm, width);
  }
  if (t.choice.viewingDistanceCm > 0 && t.choice.screenWidthCm > 0) {
    // Worked out from the size rounded to 1/64 px, which is what the font is opened at, not from
    // the size asked for. It stays -1 when the distance or the screen's width is not known.
    t.degrees = DegreesForPixels(std::round(px * 64) / 64.0, t.choice.viewingDistanceCm, t.choice.screenWidthCm, width);
  }
  // 33.337 px is 2133.568 sixty-fourths, rounded to 2134, so 33.34375 px is what gets reported.
  t.sizePx = std::round(px * 64) / 64.0;
  if (!OpenShapingFont(t.fontName, static_cast<int32_t>(std::lround(px * 64)), t.font, why, whySize)) return false;
  // The cached bitmaps belong to the old size. They must go before ShapeSlot below renders at the
  // new one.
  ForgetGlyphs();
  // An empty band makes the next WindowTextBand start afresh from the new height and font.
  t.bandTop = t.bandBottom = 0;
  t.ascender = Px(t.font.ascender);
  t.descender = Px(t.font.descender);
  t.lineHeight = t.ascender - t.descender;
  // Centres row 12's line in the window: at height 600 with 30 and -8 the baseline is 300 + 11 =
  // 311, and the line runs from 281 to 319 around 300.
  t.baseline12 = height / 2 + (t.ascender + t.descender) / 2;
  // The dot rows' dot: the centred dot of the run's dot character, else a full stop.
  static const uint8_t kDot[] = {0xC2, 0xB7};
  // The mask's slot is borrowed to shape the dot. Its glyph and advance have to be read before the
  // mask's own letters overwrite the slot.
  ShapeSlot(kMaskSlot, kDot, sizeof kDot);
  if (t.slots[kMaskSlot].shaped.count > 0 && t.slots[kMaskSlot].shaped.glyphs[0].glyph != 0) {
    t.dotGlyph = t.slots[kMaskSlot].shaped.glyphs[0].glyph;
    t.dotAdvance = Px(t.slots[kMaskSlot].shaped.glyphs[0].advance);
  }
  int glyphLength = 0;
  const uint8_t* mask = t.maskText;
  int16_t maskLength = t.maskLength;
  // Without a mask text the mask is the one character of the code page 437 code in maskCode, as
  // UTF-8.
  if (maskLength == 0) {
    mask = reinterpret_cast<const uint8_t*>(Cp437Glyph(t.choice.maskCode, glyphLength));
    maskLength = static_cast<int16_t>(glyphLength);
  }
  ShapeSlot(kMaskSlot, mask, static_cast<size_t>(maskLength));
  Changed();
  return true;
}

// The band only grows: rows 11 to 14 with room for marks, and any mask
// beyond them, so that whatever a buffer showed from the list lies inside
// it, however old the buffer.
void WindowTextBand(int& top, int& bottom) {
  int a = 0, b = 0;
  ItemsBand(a, b);
  // With row 12 at 311, lines of 38 px, ascender 30 and descender -8, this is 213 to 403. Starting
  // from a fixed range keeps the band steady while words on these rows come and go.
  const int fixedTop = Baseline(11) - 2 * t.ascender, fixedBottom = Baseline(14) - 2 * t.descender;
  // True on the first call after a size was set; later calls keep the band and at most widen it.
  if (t.bandBottom <= t.bandTop) {
    t.bandTop = fixedTop;
    t.bandBottom = fixedBottom;
  }
  if (a < b && a < t.bandTop) t.bandTop = a;
  if (a < b && b > t.bandBottom) t.bandBottom = b;
  if (t.bandTop < 0) t.bandTop = 0;
  if (t.bandBottom > t.height) t.bandBottom = t.height;
  top = t.bandTop;
  bottom = t.bandBottom;
}

uint32_t WindowTextVersion() { return t.version; }

void WindowTextBeginPaint(uint32_t* pixels, int width, int height, int stridePixels, int& top, int& bottom) {
  // An empty band tells the caller that nothing was cleared, as when the buffer's size is not the
  // one the text was laid out for.
  top = bottom = 0;
  if (!t.active || width != t.width || height != t.height) return;
  WindowTextBand(top, bottom);
  // Blend mixes with what is already there, so glyphs painted again over their old ink would grow
  // heavier at the edges. This call must come before WindowTextFinishPaint, also because it sets
  // the band that painting clips to.
  FillBlack(pixels, stridePixels, 0, width, top, bottom);
}

void WindowTextFinishPaint(uint32_t* pixels, int width, int height, int stridePixels) {
  if (!t.active || width != t.width || height != t.height) return;
  for (int k = 0; k < t.itemCount; ++k) {
    const Item& item = t.items[k];
    switch (item.kind) {
      case ItemKind::kWord: PaintWord(pixels, stridePixels, item); break;
      case ItemKind::kDots: PaintDots(pixels, stridePixels, item); break;
      case ItemKind::kBlank:
        FillBlack(pixels, stridePixels, item.left, item.right, Baseline(item.row) - t.ascender,
                  Baseline(item.row) - t.descender);
        break;
      case ItemKind::kMask: PaintMask(pixels, stridePixels, item); break;
    }
  }
}

void WindowTextClear() {
  // Clearing an empty list changes nothing, so it asks for no new frame. The slots and the atlas
  // are kept, and a word already shaped can be put again.
  if (t.itemCount == 0) return;
  t.itemCount = 0;
  Changed();
}

int32_t WindowCentreX() { return t.width / 2; }

// Slots 0 and 1 are open to callers; for another slot the layout comes back zeroed. Positions are
// in pixels from the word's pen start and its baseline, y downwards, so the caller adds its own x.
void WindowShapeWord(int slot, const uint8_t* utf8, int16_t n, WordLayout& layout) {
  layout = WordLayout{};
  if (!t.active || slot < 0 || slot > 1) return;
  ShapeSlot(slot, utf8, n > 0 ? static_cast<size_t>(n) : 0);
  const Slot& s = t.slots[slot];
  layout.letters = s.letters;
  for (int i = 0; i < s.shaped.count; ++i) {
    const ShapedGlyph& g = s.shaped.glyphs[i];
    const int16_t letter = s.letterOf[i];
    const int32_t left = Px(g.x), right = Px(g.x + g.advance);
    // An empty span means that the letter has no width yet, so its first glyph sets both edges
    // instead of being merged with the zeros. Further glyphs widen it: 10 to 22 and then 18 to 25
    // give 10 to 25.
    if (layout.right[letter] <= layout.left[letter]) {
      layout.left[letter] = left;
      layout.right[letter] = right;
    } else {
      if (left < layout.left[letter]) layout.left[letter] = left;
      if (right > layout.right[letter]) layout.right[letter] = right;
    }
  }
  layout.advance = Px(s.shaped.advance);
  // The word's box: its pen path over the font's line, grown by any ink
  // beyond it.
  layout.boxLeft = 0;
  layout.boxRight = layout.advance;
  // Negated because the font measures upwards: 30 and -8 become -30 and 8, the same sense as the
  // top and bottom of WindowPutMask.
  layout.boxTop = -t.ascender;
  layout.boxBottom = -t.descender;
  const ShapedBox& ink = s.shaped.ink;
  if (!ink.empty) {
    if (Px(ink.left) < layout.boxLeft) layout.boxLeft = Px(ink.left);
    if (Px(ink.right) > layout.boxRight) layout.boxRight = Px(ink.right);
    // Ink reaching 34 above the baseline moves a top of -30 to -34; ink inside the line leaves the
    // box alone.
    if (-Px(ink.top) < layout.boxTop) layout.boxTop = -Px(ink.top);
    if (-Px(ink.bottom) > layout.boxBottom) layout.boxBottom = -Px(ink.bottom);
  }
}

void WindowPutWord(int slot, int16_t row, int32_t x, int16_t firstLetter, int16_t lastLetter) {
  // The word must have been shaped into the slot first. x is where the whole word's pen starts,
  // also when firstLetter is not 1.
  if (!t.active || slot < 0 || slot > 1 || firstLetter > lastLetter) return;
  Item item;
  item.kind = ItemKind::kWord;
  item.slot = slot;
  item.row = row;
  item.x = x;
  item.firstLetter = firstLetter;
  item.lastLetter = lastLetter;
  Add(item);
}

void WindowPutDots(int16_t row, int32_t left, int32_t right) {
  // An empty span is dropped here, so it neither takes a place in the list nor asks for a frame.
  if (!t.active || right <= left) return;
  Item item;
  item.kind = ItemKind::kDots;
  item.row = row;
  item.left = left;
  item.right = right;
  Add(item);
}

void WindowPutBlank(int16_t row, int32_t left, int32_t right) {
  if (!t.active || right <= left) return;
  Item item;
  item.kind = ItemKind::kBlank;
  item.row = row;
  item.left = left;
  item.right = right;
  Add(item);
}

void WindowPutMask(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  // The edges left and right are window pixels, while top and bottom count from row 12's baseline,
  // negative above it.
  if (!t.active || right <= left || bottom <= top) return;
  Item item;
  item.kind = ItemKind::kMask;
  item.left = left;
  item.right = right;
  item.top = top;
  item.bottom = bottom;
  Add(item);
}

// On false, why holds a phrase without a subject, for the caller to put after the word. The first
// failing test gives the reason. The width test needs the size and font that WindowTextSetSize
// sets.
bool WindowWordShows(const uint8_t* utf8, int16_t n, char* why, size_t whySize) {
  if (!t.active || n <= 0) return true;
  ShapeSlot(kCheckSlot, utf8, static_cast<size_t>(n));
  const ShapedText& shaped = t.slots[kCheckSlot].shaped;
  if (shaped.mixedDirections) {
    std::snprintf(why, whySize, "mixes letters written left to right with letters written right to left");
    return false;
  }
  if (shaped.missing != 0) {
    // Zeroed, so the one to four bytes written below are already terminated.
    char character[8] = {};
    const uint32_t cp = shaped.missing;
    int length = 0;
    if (cp < 0x80) {
      character[length++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
      // U+05D0, for example, becomes 0xD7 0x90: the upper five bits in the first byte, the lower
      // six in the second.
      character[length++] = static_cast<char>(0xC0 | (cp >> 6));
      character[length++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      character[length++] = static_cast<char>(0xE0 | (cp >> 12));
      character[length++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      character[length++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      character[length++] = static_cast<char>(0xF0 | (cp >> 18));
      character[length++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      character[length++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      character[length++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    // Control characters are shown as '?', since printed raw they could disturb a terminal; the
    // code beside it still names them.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) std::snprintf(character, sizeof character, "?");
    std::snprintf(why, whySize, "has %s (U+%04X), which font %s lacks", character, static_cast<unsigned>(cp),
                  t.font.file);
    return false;
  }
  // Compares the pen's advance, not the ink; a word exactly as wide as the window passes.
  if (Px(shaped.advance) > t.width) {
    std::snprintf(why, whySize, "is %d pixels wide at %.2f px, wider than the screen's %d",
                  static_cast<int>(Px(shaped.advance)), t.sizePx, t.width);
    return false;
  }
  return true;
}

bool WindowFontFacts(FontFacts& facts) {
  // The facts are left untouched until a font has been opened at the window's size.
  if (!t.active || t.font.hbFont == nullptr) return false;
  std::snprintf(facts.file, sizeof facts.file, "%s", t.font.file);
  std::snprintf(facts.version, sizeof facts.version, "%s", t.font.version);
  facts.pixels = t.sizePx;
  facts.degrees = t.degrees;
  return true;
}
