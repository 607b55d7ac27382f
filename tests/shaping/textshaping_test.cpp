// The shaping module against hb-shape, HarfBuzz's own command, run on the
// same font file and string: the glyphs, their clusters and positions and
// the ink box must be HarfBuzz's, whatever the drawing does with them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/textshaping.h"

namespace {

// One glyph as hb-shape reports it, each member named after the JSON key it is read from. The
// numbers are in the font's scale of 64 units to a pixel, so they compare with ShapedGlyph without
// conversion. A key absent from the output leaves 0.
struct HbGlyph {
  long g = 0, cl = 0, dx = 0, dy = 0, ax = 0, xb = 0, yb = 0, w = 0, h = 0;
};

// The number after "key": in one glyph's JSON object.
long Field(const std::string& object, const char* key) {
  // The quotes and the colon belong to the search, so a short key cannot match inside a longer
  // one: "x" would not be found in "dx":5. strtol then starts right behind the colon, takes a
  // minus sign if there is one, and stops at the comma.
  const std::string tag = std::string("\"") + key + "\":";
  const size_t at = object.find(tag);
  return at == std::string::npos ? 0 : std::strtol(object.c_str() + at + tag.size(), nullptr, 10);
}

// Makes s one word for the shell that popen starts. Inside single quotes only the quote itself is
// special, so it is written as a closing quote, an escaped quote and a new opening quote: it's
// becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// hb-shape's glyphs for text with the font file at size pixels (scale
// size * 64, as the module shapes). Empty when hb-shape cannot run.
std::vector<HbGlyph> HbShape(const ShapingFont& font, const std::string& text, const char* direction = nullptr) {
  // The options fit the output to Field and to the module. Without --no-glyph-names the "g" value
  // could be a quoted name, which strtol reads as 0. With --utf8-clusters a cluster is a byte
  // offset, as the tests expect of ShapeText. --show-extents adds the four numbers that the ink
  // box is built from.
  std::string command = "hb-shape --no-glyph-names --utf8-clusters --show-extents --output-format=json --font-size=" +
                        std::to_string(font.size64) + " --face-index=" + std::to_string(font.faceIndex) +
                        (direction != nullptr ? std::string(" --direction=") + direction : std::string()) + " " +
                        Quoted(font.file) + " " + Quoted(text) + " 2>/dev/null";
  std::vector<HbGlyph> glyphs;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return glyphs;
  std::string out;
  char buffer[4096];
  // The output is collected whole before it is searched, because a glyph's object may be split
  // between two reads.
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  size_t at = 0;
  // The glyph objects hold no braces of their own, so the next closing brace ends the object. The
  // search goes on from that brace; were it absent, at would become npos and the loop would end.
  while ((at = out.find('{', at)) != std::string::npos) {
    const size_t end = out.find('}', at);
    const std::string object = out.substr(at, end - at);
    glyphs.push_back({Field(object, "g"), Field(object, "cl"), Field(object, "dx"), Field(object, "dy"),
                      Field(object, "ax"), Field(object, "xb"), Field(object, "yb"), Field(object, "w"),
                      Field(object, "h")});
    at = end;
  }
  return glyphs;
}

// The shell gives a non-zero status when it cannot find the command, so this tells a missing tool
// from a shaping difference. Without this check HbShape would return an empty list and the tests
// would fail instead of being skipped.
bool HbShapeRuns() { return std::system("hb-shape --version >/dev/null 2>&1") == 0; }

// A word to shape, with the family name to open and the direction the module must find by itself.
// The script text serves only to label failures.
struct Word {
  const char* script;
  const char* font;
  const char* text;
  bool rightToLeft;
};

// Some rows have more characters than letters (points, a combining tilde) or may join letters into
// one glyph, so glyph count and character count can differ. The literal "ma\xCC\x83" "e" is in two
// pieces because a hex escape takes as many hex digits as follow, and e is one.
const Word kWords[] = {
    {"Hebrew", "Noto Sans Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", true},                         // שלום
    {"Hebrew with points", "Noto Sans Hebrew", "\xD7\xA9\xD6\xB8\xD7\x81\xD7\x9C\xD7\x95\xD6\xB9\xD7\x9D", true},
    {"Arabic", "Noto Sans Arabic", "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8", true},                          // كتاب
    {"Greek", "Noto Sans", "\xCF\x83\xCF\x80\xCE\xAF\xCF\x84\xCE\xB9", false},                         // σπίτι
    {"Cyrillic", "Noto Sans", "\xD0\xB4\xD0\xBE\xD0\xBC", false},                                      // дом
    {"Devanagari", "Noto Sans Devanagari", "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF\xE0\xA4\xAF", false},  // क्षत्रिय
    {"Thai", "Noto Sans Thai", "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2", false},  // ภาษาไทย
    {"Chinese", "Noto Sans CJK SC", "\xE4\xB8\xAD\xE6\x96\x87", false},                                // 中文
    {"Japanese", "Noto Sans CJK JP", "\xE3\x81\xB2\xE3\x82\x89\xE3\x82\xAB\xE3\x82\xBF\xE6\xBC\xA2\xE5\xAD\x97", false},  // ひらカタ漢字
    {"Korean", "Noto Sans CJK KR", "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", false},                     // 한국어
    {"Portuguese", "Noto Sans", "cora\xC3\xA7\xC3\xA3o", false},                                       // coração
    {"Portuguese, combining tilde", "Noto Sans", "ma\xCC\x83" "e", false},
    {"Latin ligature", "Noto Sans", "office", false},
};

TEST(TextShaping, GlyphsAndBoxAreHarfBuzzs) {
  if (!HbShapeRuns()) GTEST_SKIP() << "hb-shape is missing (Debian's libharfbuzz-bin)";
  for (const Word& w : kWords) {
    ShapingFont font;
    char why[512] = {};
    ASSERT_TRUE(OpenShapingFont(w.font, 32 * 64, font, why, sizeof why)) << w.script << ": " << why;
    // The same object serves all the words, so the checks below also need ShapeText to leave
    // nothing of the previous word in it.
    static ShapedText shaped;
    const std::string text = w.text;
    ShapeText(font, reinterpret_cast<const uint8_t*>(text.data()), text.size(), shaped);
    const std::vector<HbGlyph> hb = HbShape(font, text);
    // Must stop the test on a difference, since the loop below indexes shaped.glyphs by the size
    // of hb.
    ASSERT_EQ(shaped.count, static_cast<int>(hb.size())) << w.script;
    EXPECT_EQ(shaped.rightToLeft, w.rightToLeft) << w.script;
    EXPECT_FALSE(shaped.mixedDirections) << w.script;
    EXPECT_EQ(shaped.missing, 0u) << w.script;
    long penX = 0;
    long left = 0, right = 0, top = 0, bottom = 0;
    bool inked = false;
    for (size_t i = 0; i < hb.size(); ++i) {
      const ShapedGlyph& g = shaped.glyphs[i];
      EXPECT_EQ(g.glyph, static_cast<uint32_t>(hb[i].g)) << w.script << " glyph " << i;
      EXPECT_EQ(g.cluster, static_cast<uint32_t>(hb[i].cl)) << w.script << " glyph " << i;
      // The module gives positions from the start of the text, hb-shape gives them relative to the
      // pen. With advances 600 and 500 and an offset of -20 on the second glyph, that glyph must
      // be at x = 580. The pen never moves vertically, so y is the offset alone.
      EXPECT_EQ(g.x, penX + hb[i].dx) << w.script << " glyph " << i;
      EXPECT_EQ(g.y, hb[i].dy) << w.script << " glyph " << i;
      EXPECT_EQ(g.advance, hb[i].ax) << w.script << " glyph " << i;
      // A glyph without ink, such as a blank, must not widen the box, though its advance still
      // moves the pen. The y axis points up and HarfBuzz gives the height as a negative number:
      // top 700 and height -720 put the bottom at -20.
      if (hb[i].w != 0 && hb[i].h != 0) {
        const long l = penX + hb[i].dx + hb[i].xb, t = hb[i].dy + hb[i].yb;
        // The first inked glyph sets all four edges. Comparing with the initial zeros instead
        // would stretch the box to the origin.
        if (!inked || l < left) left = l;
        if (!inked || l + hb[i].w > right) right = l + hb[i].w;
        if (!inked || t > top) top = t;
        if (!inked || t + hb[i].h < bottom) bottom = t + hb[i].h;
        inked = true;
      }
      penX += hb[i].ax;
    }
    EXPECT_EQ(shaped.advance, penX) << w.script;
    ASSERT_TRUE(inked && !shaped.ink.empty) << w.script;
    EXPECT_EQ(shaped.ink.left, left) << w.script;
    EXPECT_EQ(shaped.ink.right, right) << w.script;
    EXPECT_EQ(shaped.ink.top, top) << w.script;
    EXPECT_EQ(shaped.ink.bottom, bottom) << w.script;
    CloseShapingFont(font);
  }
}

// A right-to-left word with a number: the Hebrew letters right to left,
// the digits left to right on their left, each run as HarfBuzz shapes it
// alone in its own direction.
TEST(TextShaping, RightToLeftRunsInVisualOrder) {
  if (!HbShapeRuns()) GTEST_SKIP() << "hb-shape is missing (Debian's libharfbuzz-bin)";
  ShapingFont font;
  char why[512] = {};
  // 2970 is no multiple of 64 (46.4 pixels), so this also covers a size that is not a whole number
  // of pixels.
  ASSERT_TRUE(OpenShapingFont("Noto Sans Hebrew", 2970, font, why, sizeof why)) << why;
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";  // שלום
  const std::string text = hebrew + " 42";
  static ShapedText shaped;
  ShapeText(font, reinterpret_cast<const uint8_t*>(text.data()), text.size(), shaped);
  EXPECT_TRUE(shaped.rightToLeft);
  EXPECT_FALSE(shaped.mixedDirections);  // digits are no strong letters
  const std::vector<HbGlyph> digits = HbShape(font, "42", "ltr");
  // The blank at byte 8 is shaped with the word, not with the digits, and so comes between them on
  // the line. Only glyph numbers are compared with these two runs, since hb-shape counts clusters
  // and positions from the start of each separate string.
  const std::vector<HbGlyph> word = HbShape(font, hebrew + " ", "rtl");
  ASSERT_EQ(shaped.count, static_cast<int>(digits.size() + word.size()));
  std::vector<long> expected;
  for (const HbGlyph& g : digits) expected.push_back(g.g);
  for (const HbGlyph& g : word) expected.push_back(g.g);
  std::vector<long> got;
  for (int i = 0; i < shaped.count; ++i) got.push_back(shaped.glyphs[i].glyph);
  EXPECT_EQ(got, expected);
  // Visual order: the clusters of the digits first (bytes 9 and 10), then
  // the word's from its last letter to its first.
  EXPECT_EQ(shaped.glyphs[0].cluster, 9u);
  EXPECT_EQ(shaped.glyphs[1].cluster, 10u);
  EXPECT_EQ(shaped.glyphs[shaped.count - 1].cluster, 0u);
  // Together with the cluster checks this shows that the array order is the order on the line,
  // from left to right.
  for (int i = 1; i < shaped.count; ++i) EXPECT_GT(shaped.glyphs[i].x, shaped.glyphs[i - 1].x) << i;
  CloseShapingFont(font);
}

TEST(TextShaping, BadFontsAndMissingGlyphsNamed) {
  ShapingFont font;
  char why[512] = {};
  EXPECT_FALSE(OpenShapingFont("Noto Sans Hebrw", 32 * 64, font, why, sizeof why));
  // Only a part of the message is looked for, so the text around it may change, but the name that
  // was asked for must be in it.
  EXPECT_NE(std::string(why).find("font \"Noto Sans Hebrw\" is not installed"), std::string::npos) << why;
  EXPECT_FALSE(OpenShapingFont("/nonexistent/font.ttf", 32 * 64, font, why, sizeof why));
  EXPECT_NE(std::string(why).find("/nonexistent/font.ttf cannot be read"), std::string::npos) << why;
  EXPECT_FALSE(OpenShapingFont("/etc/passwd", 32 * 64, font, why, sizeof why));
  EXPECT_NE(std::string(why).find("/etc/passwd is not a font"), std::string::npos) << why;
  EXPECT_FALSE(OpenShapingFont("Noto Sans", 2 * 64, font, why, sizeof why));

  ASSERT_TRUE(OpenShapingFont("Noto Sans Hebrew", 32 * 64, font, why, sizeof why)) << why;
  EXPECT_NE(std::string(font.version), "");
  static ShapedText shaped;
  const std::string chinese = "\xD7\xA9\xE4\xB8\xAD";  // ש and 中, which the Hebrew font lacks
  ShapeText(font, reinterpret_cast<const uint8_t*>(chinese.data()), chinese.size(), shaped);
  // missing holds the code point itself, not a count: the bytes E4 B8 AD decode to U+4E2D. The
  // first test relies on 0 for "none missing".
  EXPECT_EQ(shaped.missing, 0x4E2Du);
  const std::string mixed = "\xD7\xA9\xD7\x9C" "ab";  // Hebrew and Latin letters
  ShapeText(font, reinterpret_cast<const uint8_t*>(mixed.data()), mixed.size(), shaped);
  EXPECT_TRUE(shaped.mixedDirections);
  CloseShapingFont(font);
}

}  // namespace
