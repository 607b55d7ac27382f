// The screen read back as cells: exact glyph matching, the layout's scale
// and centring, and the faults a drawing can have.
#include "tests/wayland/screencells.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/cp437.h"

using testcomp::Cells;
using testcomp::CellFont;
using testcomp::DecodeCells;
using testcomp::Image;

namespace {

// A font whose glyph for code c spells c in its rows (so every code has a
// bitmap of its own), except 0x00, 0x20 and 0xFF, all blank as in VGA fonts.
struct TestFont {
  uint32_t glyphs[256][32] = {};
  TestFont() {
    for (int c = 1; c < 256; ++c) {
      if (c == 0x20 || c == 0xFF) continue;
      for (int y = 0; y < 16; ++y) glyphs[c][y] = static_cast<uint32_t>((c << 24) ^ (y % 3 == 0 ? 0x81000000u : 0));
    }
  }
  CellFont Font() const { return {8, 16, glyphs}; }
};

struct Canvas {
  std::vector<uint32_t> px;
  Image image;
  Canvas(int w, int h) : px(static_cast<size_t>(w) * static_cast<size_t>(h)) {
    image.width = w;
    image.height = h;
    image.stride = w * 4;
    image.data = reinterpret_cast<const uint8_t*>(px.data());
  }
  uint32_t& At(int x, int y) { return px[static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)]; }
  // Draws text at (column, row) the way the window lays cells out.
  void Draw(const TestFont& f, int column, int row, const std::string& text, uint32_t fg = 0xAAAAAA) {
    int s = std::min(image.width / 640, image.height / 400);
    int x0 = (image.width - 640 * s) / 2, y0 = (image.height - 400 * s) / 2;
    for (size_t i = 0; i < text.size(); ++i) {
      auto code = static_cast<uint8_t>(text[i]);
      for (int gy = 0; gy < 16; ++gy)
        for (int gx = 0; gx < 8; ++gx) {
          bool lit = f.glyphs[code][gy] & (0x80000000u >> gx);
          for (int dy = 0; dy < s; ++dy)
            for (int dx = 0; dx < s; ++dx)
              At(x0 + ((column + static_cast<int>(i)) * 8 + gx) * s + dx, y0 + (row * 16 + gy) * s + dy) =
                  lit ? 0xFF000000u | fg : 0xFF000000u;
        }
    }
  }
};

}  // namespace

// The scale is the largest whole factor that fits, the area centred; text
// comes back exactly at every size, blank cells as spaces.
TEST(ScreenCells, DecodesTextAtEveryScaleAndCentring) {
  TestFont f;
  struct Case {
    int w, h, scale, x0, y0;
  };
  const Case cases[] = {
      {640, 400, 1, 0, 0},     // exactly one screen
      {1280, 800, 2, 0, 0},    // the test compositor's default
      {1920, 1080, 2, 320, 140},
      {1366, 768, 1, 363, 184},  // height limits the scale
      {2560, 1600, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    Canvas canvas(c.w, c.h);
    canvas.Draw(f, 38, 12, "*");
    canvas.Draw(f, 0, 0, "\x01\xFE left top");
    canvas.Draw(f, 70, 24, "bottom end");
    Cells cells;
    ASSERT_TRUE(DecodeCells(canvas.image, f.Font(), cells));
    EXPECT_EQ(cells.scale, c.scale);
    EXPECT_EQ(cells.x0, c.x0);
    EXPECT_EQ(cells.y0, c.y0);
    EXPECT_EQ(cells.unmatched, 0);
    EXPECT_EQ(cells.strayPixels, 0);
    EXPECT_EQ(cells.foreground, 0xAAAAAAu);
    EXPECT_EQ(cells.Row(12), std::string(38, ' ') + "*");
    EXPECT_EQ(cells.Row(0), "\x01\xFE left top");
    EXPECT_EQ(cells.Row(24), std::string(70, ' ') + "bottom end");
    EXPECT_EQ(cells.Row(5), "");
  }
}

// What a faulty drawing looks like: a pixel outside the area, a glyph block
// not of one colour, a second colour, a bitmap of no glyph; too small an
// image decodes nothing.
TEST(ScreenCells, NamesWhatBreaksTheLayout) {
  TestFont f;
  {
    Canvas canvas(1920, 1080);
    canvas.Draw(f, 10, 3, "AB");
    canvas.At(5, 5) = 0xFFFFFF;                     // outside the area
    canvas.At(320 + 10 * 16 + 1, 140 + 3 * 32) ^= 0x010101;  // inside A's first block
    Cells cells;
    ASSERT_TRUE(DecodeCells(canvas.image, f.Font(), cells));
    EXPECT_EQ(cells.strayPixels, 2);
    EXPECT_EQ(cells.Row(3), std::string(10, ' ') + "AB");
  }
  {
    Canvas canvas(640, 400);
    canvas.Draw(f, 0, 0, "A");
    canvas.Draw(f, 1, 0, "B", 0xFFFFFF);
    canvas.At(8 * 5 + 3, 16 * 2 + 7) = 0xFFAAAAAA;  // a lit pixel in a blank cell
    Cells cells;
    ASSERT_TRUE(DecodeCells(canvas.image, f.Font(), cells));
    EXPECT_GT(cells.strayPixels, 0);  // B's colour
    EXPECT_EQ(cells.unmatched, 1);
    EXPECT_EQ(cells.code[2][5], testcomp::kUnmatched);
  }
  Canvas small(639, 400);
  Cells cells;
  EXPECT_FALSE(DecodeCells(small.image, f.Font(), cells));
}

// The system's console font read on its own: every code page 437 code
// drawn in its glyph decodes back to itself, except codes whose bitmaps
// the font shares (decoded to the preferred one of them).
TEST(ScreenCells, ConsoleFontRoundTripsEveryCode) {
  const std::string path = "/usr/share/consolefonts/Uni2-VGA16.psf.gz";
  testcomp::LoadedFont font;
  std::string why;
  if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << path << " is not installed (console-setup-linux)";
  ASSERT_TRUE(testcomp::LoadCellFont(path, Cp437FromUnicode, font, why)) << why;
  EXPECT_EQ(font.width, 8);
  EXPECT_EQ(font.height, 16);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(font.glyphs[0xDB][y], 0xFF000000u) << y;  // the full block
  for (int y = 0; y < 16; ++y) EXPECT_EQ(font.glyphs[0x20][y], 0u) << y;
  Canvas canvas(1280, 800);
  TestFont drawn;
  std::memcpy(drawn.glyphs, font.glyphs, sizeof drawn.glyphs);
  for (int c = 0; c < 256; ++c) canvas.Draw(drawn, c % 64, c / 64, std::string(1, static_cast<char>(c)));
  Cells cells;
  ASSERT_TRUE(DecodeCells(canvas.image, font.Font(), cells));
  EXPECT_EQ(cells.unmatched, 0);
  EXPECT_EQ(cells.strayPixels, 0);
  for (int c = 0; c < 256; ++c) {
    uint8_t got = cells.code[c / 64][c % 64];
    if (got != c) {
      EXPECT_EQ(std::memcmp(font.glyphs[got], font.glyphs[c], sizeof font.glyphs[c]), 0) << c;
    }
  }
  EXPECT_EQ(cells.Row(1).substr(1, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}
