// wordrt in a window under the test compositor: what the subject sees at
// every step, the frames each wait was shown for, onsets and reaction times
// from the presentation clock, and the ways a run ends.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>
#include <functional>

#include "tests/window/windowrun.h"

using testcomp::AtTime;
using testcomp::TestCompositor;
using testcomp::Vblank;
using windowrun::Field;
using windowrun::Row;


namespace {

// The first vblank after `after` whose new content satisfies pred.
std::optional<Vblank> Shown(TestCompositor& comp, uint64_t after, const std::function<bool(const std::string&)>& pred) {
  return comp.WaitForVblank([&](const Vblank& v) { return v.n > after && v.newContent && pred(v.decoded); });
}

bool Fixation(const std::string& text) { return Row(text, 12) == std::string(39, ' ') + "*"; }

TestCompositor::DecodeHook Hook() { return windowrun::CellsHook(); }

TEST(Window, NormalTrialsShowTheirStepsAndTimeTheKeyFromTheFrameShown) {
  TestCompositor comp;
  comp.SetDecodeHook(Hook());
  windowrun::Run run;
  windowrun::Start(run, &comp, {"-iti", "100", "-delay", "50", "-timing", "run.csv"},
                   {"house", "1", "4", "101", "blorp", "0", "2", "102"});
  ASSERT_TRUE(comp.WaitMapped()) << run.Stderr();
  uint64_t after = 0;
  for (int trial = 0; trial < 2; ++trial) {
    auto star = Shown(comp, after, Fixation);
    ASSERT_TRUE(star) << run.Stderr();
    comp.Tap(KEY_SPACE);
    auto dots = Shown(comp, star->n, [](const std::string& t) { return Row(t, 11).find('\xFA') != std::string::npos; });
    ASSERT_TRUE(dots);
    const std::string word = trial == 0 ? "house" : "blorp";
    auto onset = Shown(comp, dots->n, [&](const std::string& t) { return Row(t, 12).find(word) != std::string::npos; });
    ASSERT_TRUE(onset);
    EXPECT_EQ(onset->n - dots->n, 3u) << "50 ms at 60 Hz";
    comp.Tap(trial == 0 ? KEY_SLASH : KEY_Z, AtTime(onset->monotonicNs + 300000000));
    after = onset->n;
  }
  auto finished = Shown(comp, after, [](const std::string& t) { return t.find("Finished.") != std::string::npos; });
  EXPECT_TRUE(finished);
  EXPECT_EQ(run.Wait(), 0) << run.Stderr();
  EXPECT_TRUE(comp.Violations().empty()) << comp.Violations()[0];
  // The key comes 300 ms after the frame's presentation time: the reaction
  // time is that and the time wordrt took to read it, never less.
  const std::vector<std::string> results = windowrun::Lines(run.File("dummydat.s00"));
  ASSERT_EQ(results.size(), 14u);
  for (int record = 0; record < 2; ++record) {
    const double rt = std::stod(results[static_cast<size_t>(7 * record + 1)]);
    EXPECT_GE(rt, 300.0) << results[static_cast<size_t>(7 * record + 1)];
  }
  EXPECT_EQ(results[2], "1");  // "/" is right-handed, answer 1: correct
  EXPECT_EQ(results[9], "1");  // "z" left, answer 0: correct
  auto rows = windowrun::TimingRows(run.File("run.csv"));
  ASSERT_EQ(rows.size(), 2u) << run.File("run.csv");
  for (const auto& row : rows) {
    EXPECT_EQ(std::stoll(Field(row, "key_kernel_ns")) - std::stoll(Field(row, "onset_ns")), 300000000);
    EXPECT_EQ(Field(row, "onset_source"), "presented");
    EXPECT_EQ(Field(row, "onset_flags"), "vsync|hw_clock|hw_completion");
    EXPECT_EQ(Field(row, "refresh_ns"), "16666666");
    EXPECT_EQ(Field(row, "iti_frames_asked"), "6");
    EXPECT_EQ(Field(row, "iti_frames_shown"), "6");
    EXPECT_EQ(Field(row, "delay_frames_asked"), "3");
    EXPECT_EQ(Field(row, "delay_frames_shown"), "3");
    EXPECT_EQ(Field(row, "frames"), "ok");
    EXPECT_EQ(Field(row, "focus_lost"), "0");
  }
}

}  // namespace
