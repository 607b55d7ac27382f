// Fonts through fontconfig and FreeType, runs through FriBidi, shaping
// through HarfBuzz's own OpenType functions (unhinted, at the pixel size
// times 64), so that positions are HarfBuzz's exactly.
#include "platform/linux/textshaping.h"

#include <fontconfig/fontconfig.h>
#include <fribidi/fribidi.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <harfbuzz/hb-ot.h>
#include <harfbuzz/hb.h>
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/unicodetext.h"

namespace {

// Turns a font name or path into FreeType and HarfBuzz handles held in a ShapingFont, then uses
// them to lay out short UTF-8 texts and rasterise their glyphs. OpenShapingFont finds the file,
// opens it with both libraries at the same size and must succeed before ShapeText is called.
// ShapeText writes positioned glyphs in visual order, and RenderGlyph takes their glyph indices.
// ShapeText works in static arrays and in the font's one HarfBuzz buffer, so two calls must not
// overlap.
constexpr int kCharsMax = 256;  // a text is at most 255 bytes

bool EndsWith(const char* s, const char* tail) {
  const size_t n = std::strlen(s), m = std::strlen(tail);
  // The length test keeps s + n - m from pointing before s when the tail is the longer string.
  // Case is ignored, so FACE.TTF counts as a file.
  return n >= m && strcasecmp(s + n - m, tail) == 0;
}

bool LooksLikeFile(const char* s) {
  // A file in the current directory with some other ending needs a slash to be taken as a path:
  // ./face.pfb is opened, face.pfb goes to fontconfig.
  return std::strchr(s, '/') != nullptr || EndsWith(s, ".ttf") || EndsWith(s, ".otf") || EndsWith(s, ".ttc") ||
         EndsWith(s, ".otc");
}

// A format with a single %s works too, since snprintf ignores surplus arguments.
void Say(char* why, size_t size, const char* format, const char* a, const char* b = "") {
  std::snprintf(why, size, format, a, b);
}

// The family part of a fontconfig name ("Noto Sans CJK JP:bold" gives
// "Noto Sans CJK JP").
void FamilyOf(const char* name, char* out, size_t size) {
  // In fontconfig names a hyphen starts the point size and a colon the properties, so
  // "Sans-12:bold" gives "Sans".
  size_t n = std::strcspn(name, ":-");
  if (n >= size) n = size - 1;
  std::memcpy(out, name, n);
  out[n] = '\0';
  while (n > 0 && out[n - 1] == ' ') out[--n] = '\0';
}

// The file and face of a fontconfig family; false with why when fontconfig
// matches another family instead.
bool FindByName(const char* name, ShapingFont& font, char* why, size_t whySize) {
  if (!FcInit()) {
    Say(why, whySize, "fontconfig cannot start, so font \"%s\" cannot be found", name);
    return false;
  }
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
  if (pattern == nullptr) {
    Say(why, whySize, "\"%s\" is no font name fontconfig can read", name);
    return false;
  }
  // FcFontMatch needs both substitutions first: this one applies the configuration's rules, the
  // next fills in defaults for what the pattern leaves unset.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  FcChar8* file = nullptr;
  FcChar8* family = nullptr;
  int index = 0;
  bool found = match != nullptr && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
               FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch;
  char wanted[128];
  FamilyOf(name, wanted, sizeof wanted);
  if (found) {
    // A match of another family is fontconfig's nearest, not the font asked for.
    bool same = false;
    // A font can list several family names, for instance one per language, so a match on any of
    // them counts.
    for (int i = 0; FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i) {
      if (strcasecmp(reinterpret_cast<const char*>(family), wanted) == 0) same = true;
    }
    // The loop may have left family at the last name listed; the message below shows the first.
    FcPatternGetString(match, FC_FAMILY, 0, &family);
    if (!same) {
      Say(why, whySize, "font \"%s\" is not installed (fontconfig's nearest is \"%s\")", wanted,
          reinterpret_cast<const char*>(family));
      FcPatternDestroy(match);
      return false;
    }
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // file and family point into match, so the path is copied, and the message above written,
    // before match is destroyed.
    std::snprintf(font.file, sizeof font.file, "%s", reinterpret_cast<const char*>(file));
    font.faceIndex = index;
  } else {
    Say(why, whySize, "font \"%s\" is not installed", wanted);
  }
  if (match != nullptr) FcPatternDestroy(match);
  return found;
}

// The face's version string from its name table; empty when it has none.
void ReadVersion(hb_face_t* face, char* out, size_t size) {
  unsigned int length = static_cast<unsigned int>(size);
  out[0] = '\0';
  hb_ot_name_get_utf8(face, HB_OT_NAME_ID_VERSION_STRING, HB_LANGUAGE_INVALID, &length, out);
}

void ReadFamily(hb_face_t* face, char* out, size_t size) {
  unsigned int length = static_cast<unsigned int>(size);
  out[0] = '\0';
  // The typographic family is the name shared by all weights and widths; many fonts leave it out,
  // and then the plain family name is read.
  if (hb_ot_name_get_utf8(face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY, HB_LANGUAGE_INVALID, &length, out) == 0) {
    // The first call has overwritten length with what it wrote, so the buffer's size must be set
    // again.
    length = static_cast<unsigned int>(size);
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_FONT_FAMILY, HB_LANGUAGE_INVALID, &length, out);
  }
}

// Widens box to the union of itself and the given edges. The first call replaces the box outright,
// because its initial zeros would otherwise pull the origin into the ink. As y runs up, top grows
// towards larger values and bottom towards smaller ones.
void Grow(ShapedBox& box, int32_t left, int32_t right, int32_t top, int32_t bottom) {
  if (box.empty) {
    box = {left, right, top, bottom, false};
    return;
  }
  if (left < box.left) box.left = left;
  if (right > box.right) box.right = right;
  if (top > box.top) box.top = top;
  if (bottom < box.bottom) box.bottom = bottom;
}

}  // namespace

bool OpenShapingFont(const char* nameOrFile, int32_t size64, ShapingFont& font, char* why, size_t whySize) {
  // A font still open is released first, so the same struct can be opened again; after a failure
  // the earlier font is gone too.
  CloseShapingFont(font);
  if (size64 < 4 * 64 || size64 > 1000 * 64) {
    std::snprintf(why, whySize, "a font size of %.2f pixels is outside 4 to 1000", size64 / 64.0);
    return false;
  }
  if (LooksLikeFile(nameOrFile)) {
    std::snprintf(font.file, sizeof font.file, "%s", nameOrFile);
    font.faceIndex = 0;
  } else if (!FindByName(nameOrFile, font, why, whySize)) {
    return false;
  }
  // Opening the file here first gives the system's own reason in errno, such as a missing file or
  // a denied permission, for the message.
  FILE* probe = std::fopen(font.file, "rb");
  if (probe == nullptr) {
    Say(why, whySize, "font file %s cannot be read: %s", font.file, std::strerror(errno));
    return false;
  }
  std::fclose(probe);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0) {
    Say(why, whySize, "FreeType cannot start, so %s cannot be read", font.file);
    return false;
  }
  // A bitmap-only font opens but is not scalable, so face may be set here and has to be released
  // before its library.
  if (FT_New_Face(library, font.file, font.faceIndex, &face) != 0 || !FT_IS_SCALABLE(face)) {
    if (face != nullptr) FT_Done_Face(face);
    FT_Done_FreeType(library);
    Say(why, whySize, "%s is not a font FreeType can scale (TrueType or OpenType)", font.file);
    return false;
  }
  FT_Set_Char_Size(face, 0, size64, 72, 72);  // at 72 dpi a point is a pixel
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(font.file);
  hb_face_t* hbFace = blob != nullptr ? hb_face_create(blob, static_cast<unsigned int>(font.faceIndex)) : nullptr;
  // The face keeps its own reference to the blob, so this one can be dropped at once; the same
  // holds for hbFace once hbFont is made.
  if (blob != nullptr) hb_blob_destroy(blob);
  // HarfBuzz makes a face even from data that is no font; having no glyphs is what gives that
  // away.
  if (hbFace == nullptr || hb_face_get_glyph_count(hbFace) == 0) {
    if (hbFace != nullptr) hb_face_destroy(hbFace);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    Say(why, whySize, "%s is not a font HarfBuzz can shape with", font.file);
    return false;
  }
  ReadVersion(hbFace, font.version, sizeof font.version);
  ReadFamily(hbFace, font.family, sizeof font.family);
  hb_font_t* hbFont = hb_font_create(hbFace);
  hb_face_destroy(hbFace);
  // With the scale equal to the em in 1/64 pixel, HarfBuzz's results come out in 26.6 directly: at
  // 16 pixels the scale is 1024, and an advance of half an em is 512, or 8 pixels.
  hb_font_set_scale(hbFont, size64, size64);
  hb_font_extents_t extents{};
  hb_font_get_h_extents(hbFont, &extents);
  font.ascender = extents.ascender;
  font.descender = extents.descender;
  // The handles are stored only after the last check that can fail, so a failed open leaves them
  // null and CloseShapingFont has nothing to release.
  font.ftLibrary = library;
  font.ftFace = face;
  font.hbFont = hbFont;
  font.hbBuffer = hb_buffer_create();
  font.size64 = size64;
  return true;
}

// Releases users before what they use, the FreeType face before its library. The reset to null at
// the end makes a second call harmless.
void CloseShapingFont(ShapingFont& font) {
  if (font.hbBuffer != nullptr) hb_buffer_destroy(static_cast<hb_buffer_t*>(font.hbBuffer));
  if (font.hbFont != nullptr) hb_font_destroy(static_cast<hb_font_t*>(font.hbFont));
  if (font.ftFace != nullptr) FT_Done_Face(static_cast<FT_Face>(font.ftFace));
  if (font.ftLibrary != nullptr) FT_Done_FreeType(static_cast<FT_Library>(font.ftLibrary));
  font = ShapingFont{};
}

// The characters' bidi levels (FriBidi, the word a paragraph of its own),
// runs of one level shaped one by one in the direction of their level, the
// runs put in visual order by the rule of reversing, from the highest level
// down to the lowest odd one, every sequence of runs at that level or above.
void ShapeText(const ShapingFont& font, const uint8_t* utf8, size_t n, ShapedText& out) {
  out = ShapedText{};
  static FriBidiChar chars[kCharsMax];
  static uint32_t offsets[kCharsMax + 1];  // byte offset of each character
  static FriBidiCharType types[kCharsMax];
  static FriBidiBracketType brackets[kCharsMax];
  static FriBidiLevel levels[kCharsMax];
  int count = 0;
  size_t at = 0;
  while (at < n && count < kCharsMax) {
    uint32_t cp = 0;
    int length = 1;
    DecodeUtf8(utf8 + at, n - at, cp, length);
    chars[count] = cp;
    offsets[count] = static_cast<uint32_t>(at);
    ++count;
    at += static_cast<size_t>(length);
  }
  // The end offset closes the last character, so a run's byte length is a plain difference: "aé"
  // has offsets 0 and 1 and the end 3.
  offsets[count] = static_cast<uint32_t>(at);
  if (count == 0) return;

  fribidi_get_bidi_types(chars, count, types);
  bool strongLeft = false, strongRight = false;
  for (int i = 0; i < count; ++i) {
    // Hebrew letters are of type RTL and Arabic ones of type AL, so both have to be tested. Digits
    // and punctuation are not strong and count for neither side.
    if (types[i] == FRIBIDI_TYPE_LTR) strongLeft = true;
    if (types[i] == FRIBIDI_TYPE_RTL || types[i] == FRIBIDI_TYPE_AL) strongRight = true;
  }
  out.mixedDirections = strongLeft && strongRight;
  fribidi_get_bracket_types(chars, count, types, brackets);
  // ON leaves the direction open, and FriBidi sets it from the first strong character.
  FriBidiParType direction = FRIBIDI_PAR_ON;
  // A return of 0 is a failure; the text is then treated as one left-to-right run.
  if (fribidi_get_par_embedding_levels_ex(types, brackets, count, &direction, levels) == 0) {
    for (int i = 0; i < count; ++i) levels[i] = 0;
    direction = FRIBIDI_PAR_LTR;
  }
  out.rightToLeft = direction == FRIBIDI_PAR_RTL;

  // Runs in logical order, then their visual order.
  static int runStart[kCharsMax], runEnd[kCharsMax], order[kCharsMax];
  static int runLevel[kCharsMax];
  int runs = 0;
  int highest = 0, lowestOdd = 255;
  for (int i = 0; i < count; ++i) {
    if (runs == 0 || levels[i] != runLevel[runs - 1]) {
      runStart[runs] = i;
      runLevel[runs] = levels[i];
      ++runs;
    }
    runEnd[runs - 1] = i + 1;
    if (levels[i] > highest) highest = levels[i];
    if ((levels[i] & 1) != 0 && levels[i] < lowestOdd) lowestOdd = levels[i];
  }
  for (int r = 0; r < runs; ++r) order[r] = r;
  // Runs of levels 0, 1, 2, 1 start in order 0 1 2 3. Level 2 reverses run 2 alone, which changes
  // nothing; level 1 reverses runs 1 to 3 and gives 0 3 2 1. Without an odd level lowestOdd stays
  // 255 and nothing is reversed.
  for (int level = highest; level >= lowestOdd && level > 0; --level) {
    for (int r = 0; r < runs;) {
      if (runLevel[order[r]] < level) {
        ++r;
        continue;
      }
      int end = r;
      while (end < runs && runLevel[order[end]] >= level) ++end;
      for (int a = r, b = end - 1; a < b; ++a, --b) {
        const int t = order[a];
        order[a] = order[b];
        order[b] = t;
      }
      r = end;
    }
  }

  hb_font_t* hbFont = static_cast<hb_font_t*>(font.hbFont);
  hb_buffer_t* buffer = static_cast<hb_buffer_t*>(font.hbBuffer);
  int32_t penX = 0;
  for (int k = 0; k < runs; ++k) {
    const int r = order[k];
    hb_buffer_clear_contents(buffer);
    // The whole text is passed with the run as a slice of it, so that HarfBuzz sees the
    // neighbouring characters when it picks joined forms. Clusters are then byte offsets in the
    // whole text, not in the run.
    hb_buffer_add_utf8(buffer, reinterpret_cast<const char*>(utf8), static_cast<int>(n),
                       offsets[runStart[r]], static_cast<int>(offsets[runEnd[r]] - offsets[runStart[r]]));
    hb_buffer_set_direction(buffer, (runLevel[r] & 1) != 0 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    // Fills in only what is still unset, here script and language; the direction set above stays.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(hbFont, buffer, nullptr, 0);
    unsigned int glyphCount = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &glyphCount);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, &glyphCount);
    // HarfBuzz returns a right-to-left run's glyphs already in visual order, so the pen moves on
    // in the same way for both directions.
    for (unsigned int g = 0; g < glyphCount; ++g) {
      // The break leaves only this run, but each later glyph run stops at the same test, so
      // advance covers just the glyphs kept.
      if (out.count == kShapedGlyphsMax) {
        out.tooLong = true;
        break;
      }
      ShapedGlyph& glyph = out.glyphs[out.count++];
      glyph.glyph = info[g].codepoint;
      glyph.cluster = info[g].cluster;
      glyph.x = penX + pos[g].x_offset;
      glyph.y = pos[g].y_offset;
      glyph.advance = pos[g].x_advance;
      penX += pos[g].x_advance;
      if (glyph.glyph == 0 && out.missing == 0) {
        uint32_t cp = 0;
        int length = 1;
        DecodeUtf8(utf8 + glyph.cluster, n - glyph.cluster, cp, length);
        out.missing = cp;
      }
      hb_glyph_extents_t extents{};
      // Glyphs without ink, such as a space, move the pen but do not widen the ink box.
      if (hb_font_get_glyph_extents(hbFont, glyph.glyph, &extents) && extents.width != 0 && extents.height != 0) {
        const int32_t left = glyph.x + extents.x_bearing;
        const int32_t top = glyph.y + extents.y_bearing;
        // HarfBuzz's height is negative, as it runs down from the top: a top of 700 and a height
        // of -720 put the bottom at -20.
        Grow(out.ink, left, left + extents.width, top, top + extents.height);
      }
    }
  }
  out.advance = penX;
}

// Loads the glyph into the face's single glyph slot and hands out a view of it without copying, so
// coverage also ends with CloseShapingFont.
bool RenderGlyph(const ShapingFont& font, uint32_t glyph, GlyphBitmap& bitmap) {
  FT_Face face = static_cast<FT_Face>(font.ftFace);
  if (face == nullptr || FT_Load_Glyph(face, glyph, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) return false;
  const FT_Bitmap& b = face->glyph->bitmap;
  // An empty bitmap passes whatever its pixel mode, so a space succeeds with width 0.
  if (b.pixel_mode != FT_PIXEL_MODE_GRAY && b.width > 0) return false;
  bitmap.width = static_cast<int>(b.width);
  bitmap.height = static_cast<int>(b.rows);
  bitmap.left = face->glyph->bitmap_left;
  bitmap.top = face->glyph->bitmap_top;
  bitmap.coverage = b.buffer;
  bitmap.pitch = b.pitch;
  return true;
}
