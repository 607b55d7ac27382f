// Cells from pixels (screencells.h).
#include "tests/wayland/screencells.h"

#include <zlib.h>

#include <map>
#include <vector>

namespace testcomp {

// Turns pixels back into text and loads the fonts that takes. LoadCellFont unpacks a PSF file into
// left-aligned 32-bit rows, one glyph per code. DecodeCells works out scale and origin from the
// image size, samples each cell into the same row form and looks it up in the bitmap-to-code map
// that GlyphIndex builds. A match has to be exact, so loader, index and decoder must agree on the
// bit order. Text and Row read the filled Cells.
std::string Cells::Text() const {
  std::string t;
  for (int r = 0; r < 25; ++r) {
    // The length is passed because code 0 is a legal cell value and would end a C string; the
    // result is 25 * 81 = 2025 bytes.
    t.append(reinterpret_cast<const char*>(code[r]), 80);
    t += '\n';
  }
  return t;
}

std::string Cells::Row(int row) const {
  std::string t(reinterpret_cast<const char*>(code[row]), 80);
  // For an all-blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole string
  // is erased.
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
    // Keeps the top width bits, so that padding bits in a font row cannot spoil a match: width 8
    // gives 0xFF000000. Width 32 has its own case because shifting a 32-bit value by 32 is
    // undefined.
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
  // For 1920 x 1080 and an 8 x 16 font: min(1920 / 640, 1080 / 400) = min(3, 2) = 2, which puts
  // the origin at (320, 140).
  int s = std::min(image.width / areaW, image.height / areaH);
  if (s < 1) return false;
  static thread_local std::map<std::vector<uint32_t>, uint8_t> index;
  static thread_local const uint32_t (*indexed)[32] = nullptr;
  static thread_local int indexedW = 0, indexedH = 0;
  // Building the index is costly, so it is kept per thread and rebuilt when the table's address or
  // the glyph size differs. A table must therefore keep its contents while it is used here.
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
      // Jumps over the cell area, which the loop below checks. With no right margin x lands on
      // image.width, hence the test before the pixel is read.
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
          // The block's top left pixel stands for the whole block; pixels that differ from it
          // count as stray but do not change the bit.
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

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 | static_cast<uint32_t>(b[at + 2]) << 16 |
         static_cast<uint32_t>(b[at + 3]) << 24;
}

// The next UTF-8 character at b[i] (advancing i), or -1 for a bad byte.
int64_t Utf8(const std::vector<uint8_t>& b, size_t& i, size_t end) {
  uint8_t c = b[i++];
  int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  if (more < 0) return -1;
  // The lead byte keeps 5, 4 or 3 payload bits. E2 96 88: more = 2, 0xE2 & 0x0F = 2, then 0x96,
  // then 0x2588.
  uint32_t cp = more == 0 ? c : c & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    // Leaves i on the offending byte, so a 0xFF terminator there is still seen by the caller.
    if (i >= end || (b[i] & 0xC0) != 0x80) return -1;
    cp = cp << 6 | (b[i++] & 0x3F);
  }
  return cp;
}

}  // namespace

bool LoadCellFont(const std::string& path, int (*fromUnicode)(uint32_t), LoadedFont& font, std::string& why) {
  gzFile f = gzopen(path.c_str(), "rb");  // reads plain files as they are
  if (!f) {
    why = "cannot open " + path;
    return false;
  }
  std::vector<uint8_t> b;
  uint8_t chunk[65536];
  int n;
  while ((n = gzread(f, chunk, sizeof chunk)) > 0) b.insert(b.end(), chunk, chunk + n);
  gzclose(f);
  size_t glyphs = 0, bytesPer = 0, offset = 0;
  bool table = false, v2 = false;
  if (b.size() >= 4 && b[0] == 0x36 && b[1] == 0x04) {
    glyphs = b[2] & 1 ? 512 : 256;
    table = b[2] & 6;
    bytesPer = b[3];
    font.width = 8;
    font.height = b[3];
    offset = 4;
  } else if (b.size() >= 32 && Le32(b, 0) == 0x864AB572u) {
    v2 = true;
    offset = Le32(b, 8);
    table = Le32(b, 12) & 1;
    glyphs = Le32(b, 16);
    bytesPer = Le32(b, 20);
    font.height = static_cast<int>(Le32(b, 24));
    font.width = static_cast<int>(Le32(b, 28));
  } else {
    why = path + " is not a PSF font";
    return false;
  }
  size_t rowBytes = (static_cast<size_t>(font.width) + 7) / 8;
  // These checks keep bitmap() inside both b and the 32 rows of a glyph, so they must come before
  // its first use.
  if (font.width < 1 || font.width > 32 || font.height < 1 || font.height > 32 || glyphs == 0 ||
      bytesPer != rowBytes * static_cast<size_t>(font.height) || b.size() < offset + glyphs * bytesPer) {
    why = path + ": a PSF font of a size this reader does not take";
    return false;
  }
  auto bitmap = [&](size_t g, uint32_t rows[32]) {
    for (int y = 0; y < font.height; ++y) {
      uint32_t r = 0;
      for (size_t k = 0; k < rowBytes; ++k)
        r |= static_cast<uint32_t>(b[offset + g * bytesPer + static_cast<size_t>(y) * rowBytes + k]) << (24 - 8 * k);
      rows[y] = r;
    }
  };
  bool have[256] = {};
  if (!table) {
    for (size_t c = 0; c < 256 && c < glyphs; ++c) {
      bitmap(c, font.glyphs[c]);
      have[c] = true;
    }
  } else {
    size_t i = offset + glyphs * bytesPer;
    for (size_t g = 0; g < glyphs && i < b.size(); ++g) {
      // One entry per glyph: code points, then sequences, to a terminator.
      bool inSequence = false;
      while (i < b.size()) {
        int64_t cp;
        if (v2) {
          if (b[i] == 0xFF) {
            ++i;
            break;
          }
          if (b[i] == 0xFE) {
            inSequence = true;
            ++i;
            continue;
          }
          cp = Utf8(b, i, b.size());
        } else {
          if (i + 1 >= b.size()) break;
          cp = b[i] | b[i + 1] << 8;
          i += 2;
          if (cp == 0xFFFF) break;
          if (cp == 0xFFFE) {
            inSequence = true;
            continue;
          }
        }
        // A sequence describes several code points drawn together, so it names no single code; its
        // bytes are still read to reach the terminator.
        if (cp < 0 || inSequence) continue;
        int code = fromUnicode(static_cast<uint32_t>(cp));
        // The first glyph that claims a code keeps it. Codes without one are not written, so font
        // should come in freshly constructed.
        if (code >= 0 && code < 256 && !have[code]) {
          bitmap(g, font.glyphs[code]);
          have[code] = true;
        }
      }
    }
  }
  font.missing = 0;
  for (bool h : have) font.missing += h ? 0 : 1;
  return true;
}

}  // namespace testcomp
