// wordrt in a window under real compositors started headless: sway (which
// offers presentation feedback and never presents: the path without it),
// its screen read back by screencopy against the font, keys from our own
// virtual keyboard; and mutter (presented times, keys through
// RemoteDesktop). A compositor that cannot start here skips the test with
// the reason.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <functional>
#include <optional>

#include "tests/wayland/realcompositor.h"
#include "tests/window/windowrun.h"

using realcomp::Kind;
using realcomp::RealCompositor;
using windowrun::Field;
using windowrun::Row;

namespace {

// The screen as text by screencopy, polled until pred holds (bounded).
std::optional<std::string> ScreenWhen(const RealCompositor& comp, const std::function<bool(const std::string&)>& pred,
                                      std::string& last, int shots = 150) {
  const PsfFont& font = windowrun::DefaultFont();
  for (int i = 0; i < shots; ++i) {
    std::string why;
    auto shot = comp.Screenshot(why);
    if (!shot) {
      last = why;
      return std::nullopt;
    }
    testcomp::Cells cells;
    if (!testcomp::DecodeCells(shot->image, {font.width, font.height, font.glyphs}, cells)) continue;
    last = cells.Text();
    if (cells.unmatched == 0 && cells.strayPixels == 0 && pred(last)) return last;
  }
  return std::nullopt;
}

// Rows other than those given are blank.
bool OnlyRows(const std::string& text, std::initializer_list<int> rows) {
  for (int r = 1; r <= 25; ++r)
    if (std::find(rows.begin(), rows.end(), r) == rows.end() && !Row(text, r).empty()) return false;
  return true;
}

std::string At(int column, const std::string& text) { return std::string(static_cast<size_t>(column - 1), ' ') + text; }

bool Fixation(const std::string& t) { return Row(t, 12) == At(40, "*") && OnlyRows(t, {12}); }

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

// A trial on sway: the screen by screencopy is the terminal's at each step
// (the star alone, then the word between its dot rows); keys typed reach
// wordrt; with no presentation times one warning, and the onset from the
// best signal left.
TEST(WindowOnSway, TrialRunsWithoutPresentationTimes) {
  RealCompositor comp({Kind::Sway});
  if (!comp.Running()) GTEST_SKIP() << comp.WhyNot();
  windowrun::Run run;
  windowrun::Start(run, nullptr, {"-iti", "0", "-delay", "50", "-timing", "run.csv"}, {"house", "1", "4", "101"},
                   comp.ClientEnvironment());
  std::string screen;
  ASSERT_TRUE(ScreenWhen(comp, Fixation, screen)) << screen << run.Stderr() << comp.Log();
  ASSERT_TRUE(comp.Tap(KEY_SPACE));
  const std::string dots = At(38, "\xFA\xFA\xFA\xFA\xFA");
  auto word = ScreenWhen(comp, [](const std::string& t) { return Row(t, 12) == At(38, "house"); }, screen);
  ASSERT_TRUE(word) << screen;
  EXPECT_EQ(Row(*word, 11), dots);
  EXPECT_EQ(Row(*word, 13), dots);
  EXPECT_TRUE(OnlyRows(*word, {11, 12, 13})) << *word;
  ASSERT_TRUE(comp.Tap(KEY_SLASH));
  ASSERT_EQ(run.Wait(), 0) << run.Stderr();
  EXPECT_EQ(Count(run.Stderr(), "presentation times"), 1u) << run.Stderr();
  const std::vector<std::string> results = windowrun::Lines(run.File("dummydat.s00"));
  ASSERT_EQ(results.size(), 7u) << run.File("dummydat.s00");
  EXPECT_EQ(results[2], "1");  // "/" answers 1: correct
  auto rows = windowrun::TimingRows(run.File("run.csv"));
  ASSERT_EQ(rows.size(), 1u) << run.File("run.csv");
  EXPECT_NE(Field(rows[0], "onset_source"), "presented");
  EXPECT_EQ(Field(rows[0], "onset_flags"), "");
}

// Sway killed while wordrt waits at the second trial's star: wordrt stops
// with its message, the first trial's record kept; no hang.
TEST(WindowOnSway, KilledCompositorKeepsTheRecords) {
  RealCompositor comp({Kind::Sway});
  if (!comp.Running()) GTEST_SKIP() << comp.WhyNot();
  windowrun::Run run;
  windowrun::Start(run, nullptr, {"-iti", "0", "-nodots"}, {"house", "1", "4", "101", "blorp", "0", "2", "102"},
                   comp.ClientEnvironment());
  std::string screen;
  ASSERT_TRUE(ScreenWhen(comp, Fixation, screen)) << screen << run.Stderr();
  ASSERT_TRUE(comp.Tap(KEY_SPACE));
  ASSERT_TRUE(ScreenWhen(comp, [](const std::string& t) { return Row(t, 12) == At(38, "house"); }, screen)) << screen;
  ASSERT_TRUE(comp.Tap(KEY_SLASH));
  ASSERT_TRUE(ScreenWhen(comp, Fixation, screen)) << screen;
  comp.Kill();
  int status = run.Wait();
  EXPECT_NE(status, -1) << "wordrt hung after the compositor died";
  EXPECT_NE(run.Stderr().find("the Wayland compositor has gone"), std::string::npos) << run.Stderr();
  EXPECT_EQ(windowrun::Lines(run.File("dummydat.s00")).size(), 7u) << run.File("dummydat.s00");
}

// A trial on mutter: keys through its RemoteDesktop session; the onset is a
// presented time with mutter's flags where mutter's answer came in time (on
// a loaded machine it may not: then the log names the signal used, and
// the warning comes at most once). Mutter's screen cannot be read here,
// so the keys come after generous waits (a late key only lengthens the run:
// the test asserts no time).
TEST(WindowOnMutter, TrialTimedFromPresentedFrames) {
  RealCompositor comp({Kind::Mutter});
  if (!comp.Running()) GTEST_SKIP() << comp.WhyNot();
  windowrun::Run run;
  windowrun::Start(run, nullptr, {"-iti", "0", "-delay", "50", "-timing", "run.csv"}, {"house", "1", "4", "101"},
                   comp.ClientEnvironment());
  // The answer is typed until wordrt has taken the space bar and the
  // answer: each space the fixation does not want is ignored there.
  for (int i = 0; i < 40 && windowrun::Lines(run.File("dummydat.s00")).size() < 7; ++i) {
    ASSERT_TRUE(comp.Tap(KEY_SPACE));
    usleep(500000);
    ASSERT_TRUE(comp.Tap(KEY_SLASH));
    usleep(200000);
  }
  ASSERT_EQ(run.Wait(), 0) << run.Stderr() << comp.Log();
  EXPECT_LE(Count(run.Stderr(), "presentation times"), 1u) << run.Stderr();
  auto rows = windowrun::TimingRows(run.File("run.csv"));
  ASSERT_EQ(rows.size(), 1u) << run.File("run.csv");
  const std::string source = Field(rows[0], "onset_source");
  EXPECT_TRUE(source == "presented" || source == "frame-callback" || source == "commit") << source;
  if (source == "presented") {
    EXPECT_NE(Field(rows[0], "onset_flags").find("hw_completion"), std::string::npos) << Field(rows[0], "onset_flags");
  }
  EXPECT_EQ(Field(rows[0], "refresh_ns").substr(0, 3), "166");  // 60 Hz
}
