// Masked priming in the window under the test compositor: the forward mask,
// the prime and the backward mask each stand for exactly the whole frames
// asked, by the compositor's record of every vblank and by the timing log's
// frames from the presentation times.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/window/windowrun.h"

using testcomp::AtTime;
using testcomp::TestCompositor;
using testcomp::Vblank;
using windowrun::Field;
using windowrun::Row;

namespace {

// A prime of 5 letters under a target of 6: the masks cover the target's
// columns, 37 to 42; the prime stands in 38 to 42, the mask's first
// character beside it.
const std::string kMask = std::string(36, ' ') + "######";
const std::string kPrime = std::string(36, ' ') + "#house";
const std::string kBarePrime = std::string(37, ' ') + "house";  // without a forward mask
const std::string kTarget = std::string(36, ' ') + "GARDEN";

std::vector<std::string> MaskedTrials(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.insert(lines.end(), {"house", "GARDEN", "1", "5", std::to_string(300 + i)});
  return lines;
}

bool Fixation(const std::string& text) { return Row(text, 12) == std::string(39, ' ') + "*"; }

// The subject: the space bar at each fixation, "l" 30 ms after each target.
void PlayMaskedTrials(TestCompositor& comp) {
  comp.SetVblankHook([&comp](const Vblank& v) {
    if (!v.newContent) return;
    if (Fixation(v.decoded)) comp.Tap(KEY_SPACE);
    if (Row(v.decoded, 12) == kTarget) comp.Tap(KEY_L, AtTime(v.monotonicNs + 30000000));
  });
}

// Each trial's screens from its fixation to its target, blank ones left out,
// with the vblanks each stood, from the compositor's record: "mask 3, prime
// 2, bmask 2". A screen that is neither mask nor prime shows as "other".
std::vector<std::string> MaskedRuns(const std::vector<Vblank>& vblanks) {
  std::vector<std::string> trials;
  std::vector<std::pair<std::string, int>> parts;
  bool inTrial = false, counting = false;
  auto close = [&] {
    std::string text;
    for (const auto& [name, frames] : parts) text += (text.empty() ? "" : ", ") + name + " " + std::to_string(frames);
    trials.push_back(text);
    parts.clear();
  };
  for (const Vblank& v : vblanks) {
    if (v.newContent) {
      counting = false;
      const std::string row = Row(v.decoded, 12);
      const bool blank = v.decoded.find_first_not_of(" \n") == std::string::npos;
      if (Fixation(v.decoded)) {
        inTrial = true;
        parts.clear();
      } else if (inTrial && row == kTarget) {
        inTrial = false;
        close();
      } else if (inTrial && !blank) {
        bool afterPrime = false;
        for (const auto& part : parts) afterPrime = afterPrime || part.first == "prime";
        const std::string name = row == kPrime || row == kBarePrime ? "prime" : row == kMask ? (afterPrime ? "bmask" : "mask") : "other";
        parts.push_back({name, 0});
        counting = true;
      }
    }
    if (counting) ++parts.back().second;
  }
  return trials;
}

// "mask 3, prime 2, bmask 2" without the parts of 0 frames.
std::string Parts(int mask, int prime, int bmask) {
  std::string text;
  for (const auto& [name, frames] : {std::pair{"mask", mask}, std::pair{"prime", prime}, std::pair{"bmask", bmask}}) {
    if (frames > 0) text += (text.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(frames);
  }
  return text;
}

int WholeMs(int frames, int32_t refreshMhz) { return static_cast<int>(std::lround(frames * 1e6 / refreshMhz)); }

// Trials per configuration: a few in the suite; WORDRT_MASK_TRIALS=200 for
// the measurement the issue note gives.
int TrialsPerRun() {
  const char* text = std::getenv("WORDRT_MASK_TRIALS");
  const int n = text != nullptr ? std::atoi(text) : 0;
  return n > 0 ? n : 8;
}

// Primes of 1 to 6 frames behind a forward mask of 3 frames and before a
// backward mask of 2, at 60 and 144 Hz.
TEST(MaskedPriming, EveryPartIsExactInWholeFramesAtSixtyAndOneFortyFourHertz) {
  const int trials = TrialsPerRun();
  const int maskFrames = 3, backwardFrames = 2;
  for (int32_t refreshMhz : {60000, 144000}) {
    for (int frames = 1; frames <= 6; ++frames) {
      const std::string what = std::to_string(frames) + " prime frames at " + std::to_string(refreshMhz / 1000) + " Hz";
      testcomp::Options o;
      o.refreshMhz = refreshMhz;
      TestCompositor comp(o);
      comp.SetDecodeHook(windowrun::CellsHook());
      PlayMaskedTrials(comp);
      windowrun::Run run;
      windowrun::Start(run, &comp,
                       {"-iti", "0", "-prime", std::to_string(WholeMs(frames, refreshMhz)), "-mask",
                        std::to_string(WholeMs(maskFrames, refreshMhz)), "-bmask",
                        std::to_string(WholeMs(backwardFrames, refreshMhz)), "-timing", "t.csv"},
                       MaskedTrials(trials));
      ASSERT_EQ(run.Wait(20000 + trials * 1000), 0) << what << "\n" << run.Stderr();
      const std::vector<std::string> runs = MaskedRuns(comp.Vblanks());
      ASSERT_EQ(runs.size(), static_cast<size_t>(trials)) << what;
      for (size_t t = 0; t < runs.size(); ++t)
        EXPECT_EQ(runs[t], Parts(maskFrames, frames, backwardFrames)) << what << ", trial " << t + 1;
      auto rows = windowrun::TimingRows(run.File("t.csv"));
      ASSERT_EQ(rows.size(), static_cast<size_t>(trials)) << what;
      for (const auto& row : rows) {
        EXPECT_EQ(Field(row, "mask_frames_asked") + "/" + Field(row, "mask_frames_shown"), "3/3") << what;
        EXPECT_EQ(Field(row, "prime_frames_asked") + "/" + Field(row, "prime_frames_shown"),
                  std::to_string(frames) + "/" + std::to_string(frames))
            << what;
        EXPECT_EQ(Field(row, "bmask_frames_asked") + "/" + Field(row, "bmask_frames_shown"), "2/2") << what;
        EXPECT_EQ(Field(row, "late_frames") + Field(row, "discarded_frames"), "00") << what;
        EXPECT_EQ(Field(row, "frames"), "ok") << what;
      }
      EXPECT_TRUE(comp.Violations().empty()) << what << ": " << comp.Violations()[0];
    }
  }
}

// A mask's milliseconds become the nearest whole number of frames, at least
// one: what the log asks for, and what the compositor shows.
TEST(MaskedPriming, MaskTimesBecomeTheNearestWholeFramesAtLeastOne) {
  const struct {
    int32_t refreshMhz;
    const char* option;
    int ms;
    int frames;
  } cases[] = {
      {60000, "-mask", 1, 1},      // below half a frame: still one
      {60000, "-mask", 24, 1},     // 1.44 frames
      {60000, "-mask", 26, 2},     // 1.56 frames
      {60000, "-bmask", 500, 30},
      {144000, "-mask", 500, 72},
      {144000, "-bmask", 3, 1},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.option) + " " + std::to_string(c.ms) + " at " +
                             std::to_string(c.refreshMhz / 1000) + " Hz";
    testcomp::Options o;
    o.refreshMhz = c.refreshMhz;
    TestCompositor comp(o);
    comp.SetDecodeHook(windowrun::CellsHook());
    PlayMaskedTrials(comp);
    windowrun::Run run;
    windowrun::Start(run, &comp,
                     {"-iti", "0", "-prime", std::to_string(WholeMs(2, c.refreshMhz)), c.option, std::to_string(c.ms),
                      "-timing", "t.csv"},
                     MaskedTrials(1));
    ASSERT_EQ(run.Wait(), 0) << what << "\n" << run.Stderr();
    const bool forward = std::string(c.option) == "-mask";
    const std::vector<std::string> runs = MaskedRuns(comp.Vblanks());
    ASSERT_EQ(runs.size(), 1u) << what;
    EXPECT_EQ(runs[0], forward ? Parts(c.frames, 2, 0) : Parts(0, 2, c.frames)) << what;
    auto rows = windowrun::TimingRows(run.File("t.csv"));
    ASSERT_EQ(rows.size(), 1u) << what;
    const std::string name = forward ? "mask" : "bmask";
    EXPECT_EQ(Field(rows[0], name + "_frames_asked"), std::to_string(c.frames)) << what;
    EXPECT_EQ(Field(rows[0], name + "_frames_shown"), std::to_string(c.frames)) << what;
    EXPECT_EQ(Field(rows[0], forward ? "bmask_frames_asked" : "mask_frames_asked"), "") << what << ": not made";
  }
}

}  // namespace
