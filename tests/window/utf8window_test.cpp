// Words in any script in the window (-utf8) under the test compositor: each
// word drawn where HarfBuzz's own shaping (hb-shape, run on the same font
// file) puts its ink, centred on the screen within a pixel; the preview of
// a right-to-left word at its right end; the mask over both words' boxes;
// a font that cannot be used refused before anything is written.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/window/windowrun.h"

using testcomp::AtTime;
using testcomp::TestCompositor;
using testcomp::Vblank;
using windowrun::Row;

namespace {

// Expected takes the middle column from this width, so the tests that compare positions must give
// the same size to the compositor's options.
constexpr int kWidth = 1280;
constexpr int kHeight = 800;
// The size the first test gives the run with -font-size and, times 64, gives hb-shape. The timing
// log check there spells it out as font_px=32.00 and has to change with it.
constexpr int kPx = 32;

// The lit pixels of a screen as "P:left,top,right,bottom" (right and bottom
// exclusive), or "C:" and its cells when it is cells alone.
struct Box {
  int left = 0, top = 0, right = 0, bottom = 0;
};

Box LitBox(const testcomp::Image& image) {
  // Starts inside out, left and top at the far edges and right and bottom at 0, so the first lit
  // pixel sets all four sides. An image with no lit pixel comes back like this, its left beyond
  // its right.
  Box box{image.width, image.height, 0, 0};
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      // Only the low byte of the pixel is compared, and values below 0x18 (24 of 255) count as
      // dark. Raising the limit shrinks the boxes that the one-pixel tolerances below are held to.
      if ((image.Pixel(x, y) & 0xFF) < 0x18) continue;  // faint antialiasing left out
      if (x < box.left) box.left = x;
      if (y < box.top) box.top = y;
      if (x + 1 > box.right) box.right = x + 1;
      if (y + 1 > box.bottom) box.bottom = y + 1;
    }
  }
  return box;
}

// Sorts screens by whether the console font explains them. The returned hook keeps a reference to
// the font, which must outlive it.
TestCompositor::DecodeHook Hook() {
  const PsfFont& font = windowrun::DefaultFont();
  return [&font](const testcomp::Image& image) {
    testcomp::CellFont cellFont{font.width, font.height, font.glyphs};
    testcomp::Cells cells;
    // One unmatched cell or one stray pixel is enough to make the screen "P:". That is how shaped
    // text is told from the fixation, which is matched as cells.
    if (testcomp::DecodeCells(image, cellFont, cells) && cells.unmatched == 0 && cells.strayPixels == 0) {
      return "C:" + cells.Text();
    }
    const Box b = LitBox(image);
    return "P:" + std::to_string(b.left) + "," + std::to_string(b.top) + "," + std::to_string(b.right) + "," +
           std::to_string(b.bottom);
  };
}

// Reads back what Hook writes. A string that is not "P:" leaves the box at zeros without any
// error, so callers test the prefix first.
Box Parse(const std::string& decoded) {
  Box b;
  std::sscanf(decoded.c_str(), "P:%d,%d,%d,%d", &b.left, &b.top, &b.right, &b.bottom);
  return b;
}

// The star must stand alone on row 12 at column 40, after 39 spaces. The substr drops the "C:"
// that Hook puts in front of the cells' text.
bool Fixation(const std::string& decoded) {
  return decoded.rfind("C:", 0) == 0 && Row(decoded.substr(2), 12) == std::string(39, ' ') + "*";
}

// Space at every fixation, and the answer once the trial's perTrial-th
// shaped screen has come.
void Play(TestCompositor& comp, int perTrial) {
  // Shared with the hook, which goes on counting after Play has returned. The compositor itself is
  // held by reference.
  auto seen = std::make_shared<int>(0);
  // Goes by new content alone: a screen that stands for many vblanks would otherwise be counted,
  // or answered, at each of them. The count restarts at every fixation, and the test for equality
  // means a later shaped screen of the same trial gets no second answer.
  comp.SetVblankHook([&comp, seen, perTrial](const Vblank& v) {
    if (!v.newContent) return;
    if (Fixation(v.decoded)) {
      *seen = 0;
      comp.Tap(KEY_SPACE);
    } else if (v.decoded.rfind("P:", 0) == 0 && ++*seen == perTrial) {
      // The answer is stamped 50 ms (50000000 ns) after the vblank that showed the screen.
      comp.Tap(KEY_L, AtTime(v.monotonicNs + 50000000));
    }
  });
}

// The shaped screens of the run, in order.
std::vector<Box> ShapedScreens(const std::vector<Vblank>& vblanks) {
  // A screen gives one box however many vblanks it stood, so the tests can compare the number of
  // boxes with the number of screens they asked for.
  std::vector<Box> boxes;
  for (const Vblank& v : vblanks)
    if (v.newContent && v.decoded.rfind("P:", 0) == 0) boxes.push_back(Parse(v.decoded));
  return boxes;
}

// ---- HarfBuzz's own shaping: hb-shape ---------------------------------------------

struct HbWord {
  // The pen box decides where the word is centred, the ink is what LitBox can see. They differ
  // because a glyph's ink may begin after its pen position or reach past its advance.
  long penLeft = 0, penRight = 0;  // pixels, as the letters' pen boxes reach
  long inkLeft = 0, inkRight = 0, inkTop = 0, inkBottom = 0;  // 1/64 pixel, y up
};

// A small search in place of a JSON parser. The quotes and the colon are part of the tag, so "w"
// cannot match inside another key; from "ax":1137 it reads 1137. A key that is absent counts as 0.
long Field(const std::string& object, const char* key) {
  const std::string tag = std::string("\"") + key + "\":";
  const size_t at = object.find(tag);
  return at == std::string::npos ? 0 : std::strtol(object.c_str() + at + tag.size(), nullptr, 10);
}

// 1/64 pixel to the nearest whole pixel, halves upward: 96 is 1.5 and gives 2, -32 is -0.5 and
// gives 0. Using floor keeps the rule the same left of the origin, where a plain cast would round
// toward zero.
long Px(long v64) { return static_cast<long>(std::floor(v64 / 64.0 + 0.5)); }

bool HbShapeWord(const std::string& fontFile, int faceIndex, const std::string& text, HbWord& word) {
  // A font size of 32 * 64 = 2048 makes hb-shape give its whole numbers in 1/64 pixel. The file
  // and the text stand between single quotes in a shell command, so neither may contain one.
  const std::string command = "hb-shape --no-glyph-names --show-extents --output-format=json --font-size=" +
                              std::to_string(kPx * 64) + " --face-index=" + std::to_string(faceIndex) + " '" +
                              fontFile + "' '" + text + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A failed command or empty output is reported as false, which the caller asserts on, and not as
  // a word of zero width.
  if (pclose(pipe) != 0 || out.empty()) return false;
  long pen = 0;
  bool inked = false, first = true;
  // Each {...} in the output is one glyph, in the order hb-shape lists them. Moving on to the
  // closing brace makes the next search find the following glyph; this relies on the objects
  // having no braces inside.
  for (size_t at = 0; (at = out.find('{', at)) != std::string::npos;) {
    const size_t end = out.find('}', at);
    const std::string o = out.substr(at, end - at);
    at = end;
    // The offset dx shifts this glyph alone. The pen moves on by ax only, at the end of the loop,
    // so a shifted mark does not push the letters after it.
    const long x = pen + Field(o, "dx"), ax = Field(o, "ax");
    // Each glyph's pen edges are rounded to pixels before the smallest and largest are taken,
    // while the ink below stays in 1/64 pixel until Expected rounds it.
    if (first || Px(x) < word.penLeft) word.penLeft = Px(x);
    if (first || Px(x + ax) > word.penRight) word.penRight = Px(x + ax);
    first = false;
    // A glyph without ink, such as a space, has no extents and must not stretch the ink box. It
    // still counts for the pen box above.
    if (Field(o, "w") != 0 && Field(o, "h") != 0) {
      const long l = x + Field(o, "xb"), t = Field(o, "dy") + Field(o, "yb");
      if (!inked || l < word.inkLeft) word.inkLeft = l;
      if (!inked || l + Field(o, "w") > word.inkRight) word.inkRight = l + Field(o, "w");
      if (!inked || t > word.inkTop) word.inkTop = t;
      // With y up, yb is the top of the ink and h is negative, so the bottom is their sum: a top
      // of 1100 and an h of -1120 give -20, a little below the baseline.
      if (!inked || t + Field(o, "h") < word.inkBottom) word.inkBottom = t + Field(o, "h");
      inked = true;
    }
    pen += ax;
  }
  return inked;
}

// Asks fontconfig for "file|index" and splits it at the bar; the index picks the face in a file
// that holds several. fc-match answers with its nearest font even when the family is not
// installed. If the command cannot be started, the name is empty and the index 0.
std::string FontFile(const std::string& family, int& index) {
  std::string out;
  FILE* pipe = popen(("fc-match -f '%{file}|%{index}' '" + family + "'").c_str(), "r");
  char buffer[1024];
  size_t n = 0;
  while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (pipe != nullptr) pclose(pipe);
  const size_t bar = out.find('|');
  index = bar == std::string::npos ? 0 : std::atoi(out.c_str() + bar + 1);
  return out.substr(0, bar);
}

// Where HarfBuzz's ink of a word stands when the word is centred on the
// screen as wordrt centres it: the middle of its pen boxes on the middle
// column of pixels.
Box Expected(const HbWord& w) {
  // Pen boxes from 0 to 75 have their middle at 37 in whole numbers, so the word's origin goes to
  // 640 - 37 = 603. Ink that starts 128/64 = 2 pixels in is then expected at 605.
  const long x = kWidth / 2 - (w.penLeft + w.penRight) / 2;
  Box b;
  b.left = static_cast<int>(x + Px(w.inkLeft));
  b.right = static_cast<int>(x + Px(w.inkRight));
  b.top = static_cast<int>(Px(w.inkTop));      // heights only: y up from the baseline
  b.bottom = static_cast<int>(Px(w.inkBottom));
  return b;
}

std::string Show(const Box& b) {
  return std::to_string(b.left) + ".." + std::to_string(b.right) + " x " + std::to_string(b.top) + ".." +
         std::to_string(b.bottom);
}

// The shell returns a status other than 0 when the command is missing, so this is true only if
// hb-shape really ran.
bool HbShapeRuns() { return std::system("hb-shape --version >/dev/null 2>&1") == 0; }

// Builds the lines of the stimulus file: the word, the extra lines, then "1", "4" and a number
// counting up from 101. Trials({"ab"}, {"1", "3"}) gives ab, 1, 3, 1, 4, 101.
std::vector<std::string> Trials(const std::vector<std::string>& words, const std::vector<std::string>& extra = {}) {
  std::vector<std::string> lines;
  int tag = 101;
  for (const std::string& w : words) {
    lines.push_back(w);
    for (const std::string& e : extra) lines.push_back(e);
    lines.insert(lines.end(), {"1", "4", std::to_string(tag++)});
  }
  return lines;
}

struct Script {
  const char* name;
  const char* font;
  std::vector<std::string> words;
};

// Each entry is a run of its own, as -font holds for a whole run. In a word written as bytes, a
// letter a to f or a digit straight after a \x escape would be read as part of it.
const Script kScripts[] = {
    {"Greek, Cyrillic, Portuguese", "Noto Sans",
     {"\xCF\x83\xCF\x80\xCE\xAF\xCF\x84\xCE\xB9", "\xD0\xB4\xD0\xBE\xD0\xBC", "cora\xC3\xA7\xC3\xA3o"}},
    {"Chinese, Japanese, Korean", "Noto Sans CJK JP",
     {"\xE4\xB8\xAD\xE6\x96\x87", "\xE3\x81\xB2\xE3\x82\x89\xE3\x82\xAB\xE3\x82\xBF\xE6\xBC\xA2\xE5\xAD\x97",
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4"}},
    {"Hebrew", "Noto Sans Hebrew", {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"}},
    {"Arabic", "Noto Sans Arabic", {"\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8"}},
    {"Devanagari", "Noto Sans Devanagari",
     {"\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF\xE0\xA4\xAF"}},
    {"Thai", "Noto Sans Thai", {"\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"}},
};

TEST(Utf8Window, WordsStandWhereHarfBuzzPutsThemCentredWithinAPixel) {
  if (!HbShapeRuns()) GTEST_SKIP() << "hb-shape is missing (Debian's libharfbuzz-bin)";
  for (const Script& script : kScripts) {
    testcomp::Options o;
    o.width = kWidth;
    o.height = kHeight;
    TestCompositor comp(o);
    comp.SetDecodeHook(Hook());
    // The hook is set before the program starts, so the first fixation cannot pass unanswered.
    Play(comp, 1);
    windowrun::Run run;
    windowrun::Start(run, &comp,
                     {"-utf8", "-iti", "0", "-delay", "0", "-nodots", "-font", script.font, "-font-size",
                      std::to_string(kPx), "-timing", "t.csv"},
                     Trials(script.words));
    const int status = run.Wait(20000);
    if (status != 0) {
      // The assertion below leaves the test at once, so the screens seen are printed first.
      for (const Vblank& v : comp.Vblanks())
        if (v.newContent) std::fprintf(stderr, "vblank %d: [%s] %s\n", (int)v.n, v.decoded.substr(0, 2).c_str(), v.decoded.size() > 2 ? Row(v.decoded.substr(2), 12).c_str() : "");
    }
    ASSERT_EQ(status, 0) << script.name << "\n" << run.Stderr();
    const std::vector<Box> shown = ShapedScreens(comp.Vblanks());
    // Guards the indexing below, where the i-th shaped screen is compared with the i-th word.
    ASSERT_EQ(shown.size(), script.words.size()) << script.name;
    int index = 0;
    const std::string file = FontFile(script.font, index);
    for (size_t i = 0; i < shown.size(); ++i) {
      HbWord hb;
      ASSERT_TRUE(HbShapeWord(file, index, script.words[i], hb)) << script.name;
      const Box want = Expected(hb);
      const Box& got = shown[i];
      const std::string what = std::string(script.name) + " word " + std::to_string(i + 1) + ": drawn " + Show(got) +
                               ", HarfBuzz's ink " + Show(want);
      EXPECT_LE(std::abs(got.left - want.left), 1) << what;
      EXPECT_LE(std::abs(got.right - want.right), 1) << what;
      // Only the height is compared, as Expected knows no baseline row. Its y runs up and the
      // screen's runs down, hence the subtractions in opposite order. Top and bottom may each be
      // off by one pixel, so 2 together.
      EXPECT_LE(std::abs((got.bottom - got.top) - (want.top - want.bottom)), 2) << what;
    }
    // The timing log names the font.
    const std::string log = run.File("t.csv");
    // The spaces around the field make the whole path match, not just the start of a longer one.
    EXPECT_NE(log.find(" font=" + file + " "), std::string::npos) << log.substr(0, 400);
    EXPECT_NE(log.find(" font_px=32.00 font_deg=unknown"), std::string::npos) << log.substr(0, 400);
    EXPECT_TRUE(comp.Violations().empty()) << script.name;
  }
}

// A compound preview of the first two letters: in Greek at the word's left
// end, in Hebrew at its right end, each letter where it stands in the word.
TEST(Utf8Window, PreviewOfARightToLeftWordAtItsRightEnd) {
  struct Case {
    const char* font;
    std::string word;
    bool rightToLeft;
  } const cases[] = {
      {"Noto Sans", "\xCF\x83\xCF\x80\xCE\xAF\xCF\x84\xCE\xB9", false},
      {"Noto Sans Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\xD7\x99\xD7\x9D", true},
  };
  for (const Case& c : cases) {
    testcomp::Options o;
    o.width = kWidth;
    o.height = kHeight;
    TestCompositor comp(o);
    comp.SetDecodeHook(Hook());
    // The preview is the first shaped screen and the word the second; the answer must wait for the
    // word.
    Play(comp, 2);
    windowrun::Run run;
    // The extra lines "1", "3" choose the first part, ending before the third letter. No font size
    // is given: the two screens are compared with each other, not with hb-shape.
    windowrun::Start(run, &comp,
                     {"-utf8", "-iti", "0", "-delay", "300", "-nodots", "-compound", "-font", c.font},
                     Trials({c.word}, {"1", "3"}));
    ASSERT_EQ(run.Wait(20000), 0) << c.font << "\n" << run.Stderr();
    const std::vector<Box> shown = ShapedScreens(comp.Vblanks());
    ASSERT_EQ(shown.size(), 2u) << c.font;
    const Box& preview = shown[0];
    const Box& word = shown[1];
    // For a word 90 pixels wide the preview must stay under 60, so a preview showing the whole
    // word fails here.
    EXPECT_LT(preview.right - preview.left, (word.right - word.left) * 2 / 3) << c.font;
    if (c.rightToLeft) {
      EXPECT_LE(std::abs(preview.right - word.right), 1) << c.font << ": preview " << Show(preview) << ", word " << Show(word);
      // The shared edge alone would also hold for the whole word, so the other edge must lie more
      // than 10 pixels inside it.
      EXPECT_GT(preview.left, word.left + 10) << c.font;
    } else {
      EXPECT_LE(std::abs(preview.left - word.left), 1) << c.font << ": preview " << Show(preview) << ", word " << Show(word);
      EXPECT_LT(preview.right, word.right - 10) << c.font;
    }
  }
}

// A forward mask of a consonant string covers the prime and the target,
// wherever each stands.
TEST(Utf8Window, MaskCoversThePrimesAndTheTargetsBoxes) {
  testcomp::Options o;
  o.width = kWidth;
  o.height = kHeight;
  TestCompositor comp(o);
  comp.SetDecodeHook(Hook());
  // Mask, prime and target are each a shaped screen, so the answer comes at the third.
  Play(comp, 3);
  windowrun::Run run;
  windowrun::Start(run, &comp,
                   {"-utf8", "-iti", "0", "-prime", "300", "-mask", "300", "-maskchar", "xkq", "-font",
                    "Noto Sans CJK JP"},
                   {"ab", "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE6\xBC\xA2", "1", "4", "101"});
  ASSERT_EQ(run.Wait(20000), 0) << run.Stderr();
  const std::vector<Box> shown = ShapedScreens(comp.Vblanks());
  ASSERT_EQ(shown.size(), 3u);
  const Box& mask = shown[0];
  const Box& prime = shown[1];
  const Box& target = shown[2];
  // The mask may fall short of the target by one pixel on a side: for a target from 576 to 704 it
  // may begin at 577 and end at 703. For the prime only left and right are checked.
  EXPECT_LE(mask.left, target.left + 1) << "mask " << Show(mask) << ", target " << Show(target);
  EXPECT_GE(mask.right, target.right - 1) << "mask " << Show(mask) << ", target " << Show(target);
  EXPECT_LE(mask.top, target.top + 1) << "mask " << Show(mask) << ", target " << Show(target);
  EXPECT_GE(mask.bottom, target.bottom - 1) << "mask " << Show(mask) << ", target " << Show(target);
  EXPECT_LE(mask.left, prime.left + 1);
  EXPECT_GE(mask.right, prime.right - 1);
}

TEST(Utf8Window, AFontThatCannotBeUsedIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* font;
    const char* says;
  } const cases[] = {
      {"Noto Sans Hebrw", "wordrt: font \"Noto Sans Hebrw\" is not installed"},
      {"/etc/passwd", "wordrt: /etc/passwd is not a font"},
      {"/nonexistent.ttf", "wordrt: font file /nonexistent.ttf cannot be read"},
  };
  for (const Case& c : cases) {
    TestCompositor comp;
    comp.SetDecodeHook(Hook());
    windowrun::Run run;
    windowrun::Start(run, &comp, {"-utf8", "-font", c.font}, Trials({"ab"}));
    // No key is pressed in this test, so the program has to end by itself, with status 1.
    EXPECT_EQ(run.Wait(20000), 1) << c.font;
    // The message must be the very start of standard error, with nothing printed before it.
    EXPECT_EQ(run.Stderr().rfind(c.says, 0), 0u) << run.Stderr();
    EXPECT_FALSE(run.Exists("dummydat.s00")) << c.font;
  }
}

// A word the window cannot show as one stops the run before anything is
// written, naming the trial, the word and what is wrong with it.
TEST(Utf8Window, AWordTheFontCannotShowIsRefusedBeforeTheRun) {
  // The second case adds "ab" as a separate string because in one literal the last \x escape would
  // swallow both letters as hex digits.
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  struct Case {
    std::vector<std::string> args;
    // The first word is one the font can show and the second is not, so the message has to name
    // trial 2: the whole list is checked before the first trial is run.
    std::string first, second;  // the trials' words
    // The first text holds the font's full path, so that case needs the font installed exactly
    // there. The last one stops before the measurement, which is left unchecked.
    std::string says;
  } const cases[] = {
      {{"-font", "Noto Sans Hebrew"}, hebrew, "\xE4\xB8\xAD\xE6\x96\x87",
       "wordrt: the stimulus of trial 2 '\xE4\xB8\xAD\xE6\x96\x87' has \xE4\xB8\xAD (U+4E2D), which font "
       "/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf lacks; nothing was run\n"},
      {{"-font", "Noto Sans Hebrew"}, hebrew, hebrew + "ab",
       "wordrt: the stimulus of trial 2 '" + hebrew + "ab' mixes letters written left to right with letters written "
       "right to left; nothing was run\n"},
      {{"-font", "Noto Sans", "-font-size", "300"}, "a", "extraordinary",
       "wordrt: the stimulus of trial 2 'extraordinary' is "},
  };
  for (const Case& c : cases) {
    TestCompositor comp;
    comp.SetDecodeHook(Hook());
    windowrun::Run run;
    std::vector<std::string> args = {"-utf8"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    windowrun::Start(run, &comp, args, Trials({c.first, c.second}));
    EXPECT_EQ(run.Wait(20000), 1) << c.says;
    const std::string err = run.Stderr();
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_FALSE(run.Exists("dummydat.s00")) << c.says;
  }
}

}  // namespace
