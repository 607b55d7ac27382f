/*
 * Turns the runner's font settings into an open font and measures single words against it.
 * OpenWordFont reads the global settings, so the mode options must be applied before it; ShapeWord
 * then works on the font it left open, and CloseWordFont releases it. The open font lives in this
 * file rather than in WordFont, which carries only its description and state.
 */
#include "kit/wordrt/fontcheck.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/linux/textshaping.h"
#include "platform/unicodetext.h"
#include "platform/visualangle.h"
#include "trialfiles/experimentsettings.h"

namespace {

// Shared by every WordFont, so close one before opening the next.
ShapingFont shapingFont;  // one open font at a time: the file being checked
ShapedText shaped;

std::string TextString(const Text& text) {
  return std::string(reinterpret_cast<const char*>(text.chars), static_cast<size_t>(text.length));
}

}  // namespace

WordFont OpenWordFont(int screenPx) {
  WordFont font;
  font.name = TextString(settings.fontFileName);
  font.given = settings.utf8Text && !font.name.empty();
  font.screenPx = screenPx;
  if (!font.given) return font;
  // The default of 32 pixels stands in for a size that is not positive, unless sizes are in
  // degrees.
  double px = settings.fontSize > 0 ? settings.fontSize : 32;
  if (settings.fontSizeDegrees) {
    px = PixelsForDegrees(settings.fontSize, settings.viewingDistanceCm, settings.screenWidthCm, screenPx);
  }
  font.sizePx = px;
  char why[640] = {};
  // The size goes over in 64ths of a pixel: 32 pixels become 2048.
  const int32_t size64 = static_cast<int32_t>(std::lround(px * 64));
  font.opened = OpenShapingFont(font.name.c_str(), size64, shapingFont, why, sizeof why);
  if (!font.opened) {
    font.problem = why;
    return font;
  }
  font.file = shapingFont.file;
  return font;
}

void CloseWordFont(WordFont& font) {
  if (font.opened) CloseShapingFont(shapingFont);
  font.opened = false;
}

WordShape ShapeWord(const WordFont& font, const std::string& word) {
  WordShape result;
  // An empty result here does not mean that the word fits; check opened first.
  if (!font.opened) return result;
  ShapeText(shapingFont, reinterpret_cast<const uint8_t*>(word.data()), word.size(), shaped);
  std::set<uint32_t> seen;
  std::vector<std::pair<uint32_t, std::string>> missing;  // cluster offset, character
  for (int i = 0; i < shaped.count; ++i) {
    const ShapedGlyph& g = shaped.glyphs[i];
    // Glyph 0 is the font's missing glyph. The cluster is a byte offset into word, and the bound
    // keeps the decoding below inside it.
    if (g.glyph != 0 || g.cluster >= word.size()) continue;
    uint32_t cp = 0;
    int length = 1;
    DecodeUtf8(reinterpret_cast<const uint8_t*>(word.data()) + g.cluster, word.size() - g.cluster, cp, length);
    if (seen.insert(cp).second) missing.push_back({g.cluster, word.substr(g.cluster, static_cast<size_t>(length))});
  }
  // Glyphs of right-to-left text can arrive in visual order; sorting by byte offset restores text
  // order.
  std::sort(missing.begin(), missing.end());
  for (const auto& m : missing) result.missing.push_back(m.second);
  // Rounds 64ths up to whole pixels: 640 gives 10, 641 gives 11.
  result.widthPx = static_cast<int>((shaped.advance + 63) / 64);
  result.mixedDirections = shaped.mixedDirections;
  return result;
}
