// Cells from pixels (screencells.h).
#include "tests/wayland/screencells.h"

#include <map>
#include <vector>

namespace testcomp {

std::string Cells::Text() const {
  std::string t;
  for (int r = 0; r < 25; ++r) {
    t.append(reinterpret_cast<const char*>(code[r]), 80);
    t += '\n';
  }
  return t;
}

std::string Cells::Row(int row) const {
  std::string t(reinterpret_cast<const char*>(code[row]), 80);
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

namespace {

// Preference among codes sharing one bitmap: printable ASCII first.
int Rank(int code) { return code >= 0x20 && code < 0x7F ? code : 0x100 + code; }

std::map<std::vector<uint32_t>, uint8_t> GlyphIndex(const CellFont& font) {
  std::map<std::vector<uint32_t>, uint8_t> index;
  for (int c = 0; c < 256; ++c) {
    std::vector<uint32_t> rows(font.glyphs[c], font.glyphs[c] + font.height);
    uint32_t mask = font.width >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> font.width);
    for (uint32_t& r : rows) r &= mask;
    auto it = index.find(rows);
    if (it == index.end() || Rank(c) < Rank(it->second)) index[rows] = static_cast<uint8_t>(c);
  }
  return index;
}

}  // namespace

bool DecodeCells(const Image& image, const CellFont& font, Cells& cells) {
  if (!font.glyphs || font.width <= 0 || font.height <= 0 || font.width > 32 || font.height > 32) return false;
  int areaW = 80 * font.width, areaH = 25 * font.height;
  int s = std::min(image.width / areaW, image.height / areaH);
  if (s < 1) return false;
  static thread_local std::map<std::vector<uint32_t>, uint8_t> index;
  static thread_local const uint32_t (*indexed)[32] = nullptr;
  static thread_local int indexedW = 0, indexedH = 0;
  if (indexed != font.glyphs || indexedW != font.width || indexedH != font.height) {
    index = GlyphIndex(font);
    indexed = font.glyphs;
    indexedW = font.width;
    indexedH = font.height;
  }
  Cells out;
  out.scale = s;
  out.x0 = (image.width - areaW * s) / 2;
  out.y0 = (image.height - areaH * s) / 2;
  auto noteColour = [&](uint32_t p) {
    if (p == 0) return;
    if (out.foreground == 0) out.foreground = p;
    else if (p != out.foreground) ++out.strayPixels;
  };
  // Outside the area: black.
  for (int y = 0; y < image.height; ++y) {
    bool inRows = y >= out.y0 && y < out.y0 + areaH * s;
    for (int x = 0; x < image.width; ++x) {
      if (inRows && x == out.x0) x += areaW * s;
      if (x >= image.width) break;
      if (image.Pixel(x, y) != 0) ++out.strayPixels;
    }
  }
  std::vector<uint32_t> rows(static_cast<size_t>(font.height));
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      for (int gy = 0; gy < font.height; ++gy) {
        uint32_t bits = 0;
        for (int gx = 0; gx < font.width; ++gx) {
          int px = out.x0 + (c * font.width + gx) * s, py = out.y0 + (r * font.height + gy) * s;
          uint32_t p = image.Pixel(px, py);
          for (int dy = 0; dy < s; ++dy)
            for (int dx = 0; dx < s; ++dx)
              if ((dx || dy) && image.Pixel(px + dx, py + dy) != p) ++out.strayPixels;
          noteColour(p);
          if (p != 0) bits |= 0x80000000u >> gx;
        }
        rows[static_cast<size_t>(gy)] = bits;
      }
      auto it = index.find(rows);
      if (it == index.end()) {
        out.code[r][c] = kUnmatched;
        ++out.unmatched;
      } else {
        out.code[r][c] = it->second;
      }
    }
  cells = out;
  return true;
}

}  // namespace testcomp
