// wordrt in a window under the test compositor: what the subject sees at
// every step, the frames each wait was shown for, onsets and reaction times
// from the presentation clock, and the ways a run ends.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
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

// The fixation star alone, on row 12 (or 13 for unprimed pairs).
bool Fixation(const std::string& text) {
  const std::string star = std::string(39, ' ') + "*";
  return (Row(text, 12) == star && Row(text, 13).empty()) || (Row(text, 13) == star && Row(text, 12).empty());
}

bool Blank(const std::string& text) { return text.find_first_not_of(" \n") == std::string::npos; }

std::string At(int column, const std::string& text) { return std::string(static_cast<size_t>(column - 1), ' ') + text; }
std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Rows 11 to 14 of a decoded screen, and how many vblanks it stood.
struct Step {
  std::string rows[4];
  int frames = 0;  // 0: until the key (the last step)
};

std::string Describe(const Step& step) {
  std::string text;
  for (int i = 0; i < 4; ++i) text += std::to_string(11 + i) + "|" + step.rows[i] + "\n";
  return text + "for " + std::to_string(step.frames) + " frames\n";
}

// The steps shown after the fixation at vblank `from`: each new content up
// to the answer's, blank screens left out, with the vblanks each stood.
std::vector<Step> StepsAfter(const std::vector<Vblank>& vblanks, uint64_t from) {
  std::vector<Step> steps;
  bool counting = false;
  for (const Vblank& v : vblanks) {
    if (v.n <= from) continue;
    if (v.newContent) {
      counting = !Blank(v.decoded) && !Fixation(v.decoded);
      if (Fixation(v.decoded) || v.decoded.find("Finished.") != std::string::npos) break;
      if (counting) {
        Step step;
        for (int i = 0; i < 4; ++i) step.rows[i] = Row(v.decoded, 11 + i);
        steps.push_back(step);
      }
    }
    if (counting) ++steps.back().frames;
  }
  return steps;
}

TestCompositor::DecodeHook Hook() { return windowrun::CellsHook(); }

// A key pressed and released at once: a release that came later, in the
// middle of a wait, would end the compositor's pacing there (it takes an
// event from outside as the client waiting for input).
void Press(TestCompositor& comp, uint32_t key, testcomp::When when = testcomp::Now()) {
  comp.Key(key, true, when);
  comp.Key(key, false, when);
}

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
    Press(comp, KEY_SPACE);
    auto dots = Shown(comp, star->n, [](const std::string& t) { return Row(t, 11).find('\xFA') != std::string::npos; });
    ASSERT_TRUE(dots);
    const std::string word = trial == 0 ? "house" : "blorp";
    auto onset = Shown(comp, dots->n, [&](const std::string& t) { return Row(t, 12).find(word) != std::string::npos; });
    ASSERT_TRUE(onset);
    EXPECT_EQ(onset->n - dots->n, 3u) << "50 ms at 60 Hz";
    Press(comp, trial == 0 ? KEY_SLASH : KEY_Z, AtTime(onset->monotonicNs + 300000000));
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

// Every kind of trial: each step of the display sequence is one frame of
// the screen the terminal shows after that step's writes, and stands for the
// whole frames its wait asks (at 60 Hz: 50 ms 3 frames, 100 ms 6).
TEST(Window, EveryKindOfTrialShowsItsStepsForTheirFrames) {
  const std::string dot = "\xFA";
  const std::vector<std::string> pair = {"doctor", "nurse", "1", "5", "301"};
  const std::vector<std::string> shortPrime = {"cat", "elephant", "1", "5", "301"};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> trial;
    std::vector<Step> steps;
  } const cases[] = {
      {"dots", {"-delay", "50"}, {"house", "1", "4", "101"},
       {{{At(38, Times(5, dot)), "", At(38, Times(5, dot)), ""}, 3},
        {{At(38, Times(5, dot)), At(38, "house"), At(38, Times(5, dot)), ""}, 0}}},
      {"erased dots", {"-delay", "50", "-erasedots"}, {"house", "1", "4", "101"},
       {{{At(38, Times(5, dot)), "", At(38, Times(5, dot)), ""}, 3}, {{"", At(38, "house"), "", ""}, 0}}},
      {"no dots", {"-delay", "50", "-nodots"}, {"house", "1", "4", "101"}, {{{"", At(38, "house"), "", ""}, 0}}},
      {"compound with dots and a dot delay", {"-dotdelay", "50", "-delay", "100", "-compound"},
       {"doghouse", "1", "4", "1", "3", "201"},
       {{{At(36, Times(8, dot)), "", At(36, Times(8, dot)), ""}, 3},
        {{At(36, Times(8, dot)), At(36, "dog"), At(36, Times(8, dot)), ""}, 6},
        {{At(36, Times(8, dot)), At(36, "doghouse"), At(36, Times(8, dot)), ""}, 0}}},
      {"compound second part", {"-delay", "100", "-compound", "-nodots"}, {"doghouse", "2", "4", "1", "3", "201"},
       {{{"", At(39, "house"), "", ""}, 6}, {{"", At(36, "doghouse"), "", ""}, 0}}},
      {"pairs", {"-pairs"}, pair, {{{"", At(37, "doctor"), "", At(37, "nurse")}, 0}}},
      {"primed pair", {"-prime", "50"}, pair, {{{"", At(37, "doctor"), "", ""}, 3}, {{"", At(38, "nurse"), "", ""}, 0}}},
      {"forward mask", {"-prime", "50", "-mask", "100"}, shortPrime,
       {{{"", At(36, "########"), "", ""}, 6}, {{"", At(36, "###cat##"), "", ""}, 3},
        {{"", At(36, "elephant"), "", ""}, 0}}},
      {"backward mask", {"-prime", "50", "-bmask", "100", "-maskchar", "\xE2\x96\x88"}, shortPrime,
       {{{"", At(39, "cat"), "", ""}, 3}, {{"", At(36, Times(8, "\xDB")), "", ""}, 6},
        {{"", At(36, "elephant"), "", ""}, 0}}},
  };
  for (const Case& c : cases) {
    TestCompositor comp;
    comp.SetDecodeHook(Hook());
    windowrun::Run run;
    std::vector<std::string> args = {"-iti", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    windowrun::Start(run, &comp, args, c.trial);
    auto star = Shown(comp, 0, Fixation);
    ASSERT_TRUE(star) << c.what << "\n" << run.Stderr();
    Press(comp, KEY_SPACE);
    const Step& last = c.steps.back();
    auto onset = Shown(comp, star->n, [&](const std::string& t) {
      for (int i = 0; i < 4; ++i)
        if (Row(t, 11 + i) != last.rows[i]) return false;
      return true;
    });
    ASSERT_TRUE(onset) << c.what << "\n" << run.Stderr();
    Press(comp, KEY_L, AtTime(onset->monotonicNs + 100000000));
    EXPECT_EQ(run.Wait(), 0) << c.what << "\n" << run.Stderr();
    std::vector<Step> steps = StepsAfter(comp.Vblanks(), star->n);
    ASSERT_EQ(steps.size(), c.steps.size()) << c.what;
    for (size_t i = 0; i < steps.size(); ++i) {
      Step want = c.steps[i];
      if (want.frames == 0) want.frames = steps[i].frames;
      EXPECT_EQ(Describe(steps[i]), Describe(want)) << c.what << ", step " << i + 1;
    }
    EXPECT_TRUE(comp.Violations().empty()) << c.what << ": " << comp.Violations()[0];
  }
}

// The subject's part for a primed run, played from the vblank hook: the
// space bar at each fixation, "l" a little after each target appears.
void PlayPrimedTrials(TestCompositor& comp, int64_t answerAfterNs = 30000000) {
  comp.SetVblankHook([&comp, answerAfterNs](const Vblank& v) {
    if (!v.newContent) return;
    if (Fixation(v.decoded)) Press(comp, KEY_SPACE);
    if (Row(v.decoded, 12) == At(38, "nurse")) Press(comp, KEY_L, AtTime(v.monotonicNs + answerAfterNs));
  });
}

std::vector<std::string> PrimedTrials(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.insert(lines.end(), {"doctor", "nurse", "1", "5", std::to_string(300 + i)});
  return lines;
}

// The vblanks each prime stood, trial by trial, from the compositor's record.
std::vector<int> PrimeRuns(const std::vector<Vblank>& vblanks) {
  std::vector<int> runs;
  bool inPrime = false;
  for (const Vblank& v : vblanks) {
    if (v.newContent) {
      inPrime = Row(v.decoded, 12) == At(37, "doctor");
      if (inPrime) runs.push_back(0);
    }
    if (inPrime) ++runs.back();
  }
  return runs;
}

// Primes of 1 to 6 frames at 60 and 144 Hz: shown for exactly the frames
// asked in every trial, by the compositor's record and by the timing log.
void ExpectPrimesExact(int32_t refreshMhz) {
  constexpr int kTrials = 6;
  {
    const double periodMs = 1e6 / refreshMhz;
    for (int frames = 1; frames <= 6; ++frames) {
      const std::string what = std::to_string(frames) + " frames at " + std::to_string(refreshMhz / 1000) + " Hz";
      testcomp::Options o;
      o.refreshMhz = refreshMhz;
      TestCompositor comp(o);
      comp.SetDecodeHook(Hook());
      PlayPrimedTrials(comp);
      windowrun::Run run;
      const int primeMs = static_cast<int>(std::lround(frames * periodMs));
      windowrun::Start(run, &comp, {"-iti", "0", "-prime", std::to_string(primeMs), "-timing", "t.csv"},
                       PrimedTrials(kTrials));
      ASSERT_EQ(run.Wait(60000), 0) << what << "\n" << run.Stderr();
      EXPECT_EQ(PrimeRuns(comp.Vblanks()), std::vector<int>(kTrials, frames)) << what;
      auto rows = windowrun::TimingRows(run.File("t.csv"));
      ASSERT_EQ(rows.size(), static_cast<size_t>(kTrials)) << what;
      for (const auto& row : rows) {
        EXPECT_EQ(Field(row, "prime_frames_asked"), std::to_string(frames)) << what;
        EXPECT_EQ(Field(row, "prime_frames_shown"), std::to_string(frames)) << what;
        EXPECT_EQ(Field(row, "late_frames") + Field(row, "discarded_frames"), "00") << what;
        EXPECT_EQ(Field(row, "frames"), "ok") << what;
      }
    }
  }
}

TEST(Window, PrimesOfOneToSixFramesAreExactAtSixtyHertz) { ExpectPrimesExact(60000); }
TEST(Window, PrimesOfOneToSixFramesAreExactAtOneFortyFourHertz) { ExpectPrimesExact(144000); }

// A fault planted in trial 2 of 3, at the frames of its prime (3 frames at
// 60 Hz) or its target: the log marks that trial and only that one, and the
// run goes on to its end. The frames shown are the prime's presented
// duration over the period, rounded once; the verdict holds it to a quarter
// period of the frames asked, and every time to the trial's grid.
TEST(Window, PlantedFrameFaultsAreMarkedInTheirTrial) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::function<void(TestCompositor&, uint64_t)> plant;  // given the vblank the prime first shows
    const char* primeShown;
    const char* late;
    const char* discarded;
    const char* verdict;
    const char* detail;
    const char* source;
    const char* certainty;
  } const cases[] = {
      {"a vblank dropped during the prime", [](TestCompositor& c, uint64_t v) { c.DropVblank(v + 1); }, "3", "0", "0",
       "ok", "", "presented", "exact"},
      {"the vblank of the target dropped", [](TestCompositor& c, uint64_t v) { c.DropVblank(v + 3); }, "4", "1", "0",
       "wrong", "prime 4.00", "presented", "exact"},
      {"the target's vblank stamped 3 ms late, the grid kept",
       [](TestCompositor& c, uint64_t v) { c.StampVblank(v + 3, milliseconds(3)); }, "3", "0", "0", "ok", "",
       "presented", "exact"},
      {"the target's vblank stamped 8 ms late, the grid kept",
       [](TestCompositor& c, uint64_t v) { c.StampVblank(v + 3, milliseconds(8)); }, "3", "0", "0", "wrong",
       "prime 3.48|grid 0.48", "presented", "exact"},
      {"the target's vblank stamped 8 ms early, the grid kept",
       [](TestCompositor& c, uint64_t v) { c.StampVblank(v + 3, milliseconds(-8)); }, "3", "0", "0", "wrong",
       "prime 2.52|grid 0.48", "presented", "exact"},
      {"the grid late from the target on",
       [](TestCompositor& c, uint64_t v) { c.DelayVblanks(v + 3, milliseconds(9)); }, "4", "1", "0", "wrong",
       "prime 3.54|grid 0.46", "presented", "exact"},
      // Discarded: shown again at the next vblank. Whether the compositor
      // showed it all the same cannot be told: the prime is not known, the
      // onset uncertain.
      {"the target's frame discarded", [](TestCompositor& c, uint64_t v) { c.DiscardFrame(v + 3); }, "", "0", "1",
       "unknown", "onset uncertain|prime unknown", "presented", "uncertain"},
      {"the target's frame said discarded but shown", [](TestCompositor& c, uint64_t v) { c.DiscardButShow(v + 3); },
       "", "0", "1", "unknown", "onset uncertain|prime unknown", "presented", "uncertain"},
      {"the target's feedback withheld", [](TestCompositor& c, uint64_t v) { c.WithholdFeedback(v + 3); }, "3", "0",
       "0", "unknown", "onset frame-callback", "frame-callback", "exact"},
  };
  for (const Case& c : cases) {
    TestCompositor comp;
    comp.SetDecodeHook(Hook());
    int primes = 0;
    comp.SetVblankHook([&](const Vblank& v) {
      if (!v.newContent) return;
      if (Fixation(v.decoded)) Press(comp, KEY_SPACE);
      if (Row(v.decoded, 12) == At(37, "doctor") && ++primes == 2) c.plant(comp, v.n);
      if (Row(v.decoded, 12) == At(38, "nurse")) Press(comp, KEY_L, AtTime(v.monotonicNs + 30000000));
    });
    windowrun::Run run;
    windowrun::Start(run, &comp, {"-iti", "0", "-prime", "50", "-timing", "t.csv"}, PrimedTrials(3));
    ASSERT_EQ(run.Wait(), 0) << c.what << "\n" << run.Stderr();
    auto rows = windowrun::TimingRows(run.File("t.csv"));
    ASSERT_EQ(rows.size(), 3u) << c.what;
    for (int t : {0, 2}) {
      EXPECT_EQ(Field(rows[t], "frames"), "ok") << c.what << ", trial " << t + 1;
      EXPECT_EQ(Field(rows[t], "prime_frames_shown"), "3") << c.what << ", trial " << t + 1;
      EXPECT_EQ(Field(rows[t], "onset_certainty"), "exact") << c.what << ", trial " << t + 1;
    }
    const auto& row = rows[1];
    EXPECT_EQ(Field(row, "prime_frames_shown"), c.primeShown) << c.what;
    EXPECT_EQ(Field(row, "late_frames"), c.late) << c.what;
    EXPECT_EQ(Field(row, "discarded_frames"), c.discarded) << c.what;
    EXPECT_EQ(Field(row, "frames"), c.verdict) << c.what;
    EXPECT_EQ(Field(row, "frames_detail"), c.detail) << c.what;
    EXPECT_EQ(Field(row, "onset_source"), c.source) << c.what;
    EXPECT_EQ(Field(row, "onset_certainty"), c.certainty) << c.what;
    // The true onset, the first vblank the target stood on: the logged one,
    // or within the bounds of an uncertain one.
    int64_t trueOnsetNs = -1;
    int targets = 0;
    for (const Vblank& v : comp.Vblanks())
      if (v.newContent && Row(v.decoded, 12) == At(38, "nurse") && ++targets == 2) trueOnsetNs = v.monotonicNs;
    ASSERT_GT(trueOnsetNs, 0) << c.what;
    const int64_t onsetNs = std::stoll(Field(row, "onset_ns"));
    if (Field(row, "onset_certainty") == "uncertain") {
      EXPECT_EQ(Field(row, "onset_bound"), "replacement-presented") << c.what;
      const int64_t earliestNs = std::stoll(Field(row, "onset_earliest_ns"));
      EXPECT_LE(earliestNs, trueOnsetNs) << c.what;
      EXPECT_GE(onsetNs, trueOnsetNs) << c.what;
      // Whole periods of doubt: one where the content came again at the next
      // vblank, more where the client was slow to commit it again.
      const double periods = static_cast<double>(onsetNs - earliestNs) / 16666666.67;
      EXPECT_GE(periods, 0.99) << c.what;
      EXPECT_NEAR(periods, std::round(periods), 0.001) << c.what << ": " << periods << " periods of doubt";
    } else if (Field(row, "onset_source") == "presented" && std::string(c.what).find("stamped") == std::string::npos) {
      EXPECT_EQ(onsetNs, trueOnsetNs) << c.what;
    }
  }
}

// Focus taken during a trial's display and given back, and the keyboard
// taken away and brought back at the fixation: the trials are answered and
// marked as without focus; the others are not.
TEST(Window, FocusLostAndKeyboardRemovedAreMarkedInTheirTrial) {
  TestCompositor comp;
  comp.SetDecodeHook(Hook());
  int primes = 0;
  int stars = 0;
  std::atomic<bool> keyboardBack{false};
  comp.SetVblankHook([&](const Vblank& v) {
    if (!v.newContent) return;
    if (Fixation(v.decoded)) {
      if (++stars == 3) {
        comp.RemoveKeyboard();
        comp.AddKeyboard();
        keyboardBack = true;  // the space from the test's thread, once the keyboard takes it
      } else {
        Press(comp, KEY_SPACE);
      }
    }
    if (Row(v.decoded, 12) == At(37, "doctor") && ++primes == 2) {
      comp.TakeFocus(AtTime(v.monotonicNs + 5000000));
      comp.GiveFocus(AtTime(v.monotonicNs + 20000000));
    }
    if (Row(v.decoded, 12) == At(38, "nurse")) Press(comp, KEY_L, AtTime(v.monotonicNs + 60000000));
  });
  windowrun::Run run;
  windowrun::Start(run, &comp, {"-iti", "0", "-prime", "50", "-timing", "t.csv"}, PrimedTrials(4));
  // The client binds the new keyboard in its own time: focus and the space
  // again until a space reaches it.
  for (int tries = 0; tries < 200 && run.pid > 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!keyboardBack) continue;
    int delivered = 0;
    for (const testcomp::KeyEvent& k : comp.Keys()) delivered += k.key == KEY_SPACE && k.pressed && k.delivered;
    if (delivered >= 3) break;
    comp.GiveFocus();
    Press(comp, KEY_SPACE);
  }
  const int status = run.Wait();
  std::string keys;
  for (const testcomp::KeyEvent& k : comp.Keys())
    keys += std::to_string(k.key) + (k.pressed ? "+" : "-") + (k.delivered ? "" : "(not delivered)") + " ";
  ASSERT_EQ(status, 0) << run.Stderr() << "\nkeys: " << keys << " stars " << stars << " primes " << primes;
  auto rows = windowrun::TimingRows(run.File("t.csv"));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(Field(rows[0], "focus_lost") + Field(rows[1], "focus_lost") + Field(rows[2], "focus_lost") +
                Field(rows[3], "focus_lost"),
            "0110");
  EXPECT_EQ(windowrun::Lines(run.File("dummydat.s00")).size(), 28u);
}

// The ways a run ends early, each in the response wait of trial 2: the
// window closed (a break stop), the compositor gone (a break stop with a
// line on standard error), Ctrl+\ typed. Trial 1's record is kept, trial 2
// leaves none, nothing hangs.
TEST(Window, EndsEarlyKeepingTheRecordsWithoutHanging) {
  struct Case {
    const char* what;
    std::function<void(TestCompositor&)> end;
    const char* said;
  } const cases[] = {
      {"window closed", [](TestCompositor& c) { c.Close(); }, ""},
      {"compositor killed", [](TestCompositor& c) { c.Die(); }, "the Wayland compositor has gone"},
      {"Ctrl+\\", [](TestCompositor& c) {
         c.Key(KEY_LEFTCTRL, true);
         c.Tap(KEY_BACKSLASH);
         c.Key(KEY_LEFTCTRL, false);
       }, ""},
  };
  for (const Case& c : cases) {
    TestCompositor comp;
    comp.SetDecodeHook(Hook());
    int targets = 0;
    comp.SetVblankHook([&](const Vblank& v) {
      if (!v.newContent) return;
      if (Fixation(v.decoded)) Press(comp, KEY_SPACE);
      if (Row(v.decoded, 12) == At(38, "nurse")) {
        if (++targets == 2) {
          c.end(comp);
        } else {
          Press(comp, KEY_L, AtTime(v.monotonicNs + 30000000));
        }
      }
    });
    windowrun::Run run;
    windowrun::Start(run, &comp, {"-iti", "0", "-prime", "50", "-timing", "t.csv"}, PrimedTrials(3));
    EXPECT_EQ(run.Wait(), 255) << c.what << "\n" << run.Stderr();
    EXPECT_EQ(windowrun::Lines(run.File("dummydat.s00")).size(), 7u) << c.what;
    EXPECT_EQ(windowrun::TimingRows(run.File("t.csv")).size(), 1u) << c.what;
    EXPECT_NE(run.Stderr().find(c.said), std::string::npos) << c.what << ": " << run.Stderr();
  }
}

// Compositors that tell less: no presentation feedback at all (sway's way),
// feedback on another clock, a counter of drawn frames, seq 0 without flags.
// The run never hangs, says so once where it gets no times, and takes each
// onset from the best signal it has.
TEST(Window, CompositorsThatTellLessStillRunAndSayWhatTheOnsetCameFrom) {
  struct Case {
    const char* what;
    std::function<void(testcomp::Options&)> set;
    const char* source;
    const char* flags;
    const char* verdict;
    bool warned;
  } const cases[] = {
      {"no feedback", [](testcomp::Options& o) { o.feedback = false; }, "frame-callback", "", "unknown", true},
      {"no wp_presentation", [](testcomp::Options& o) { o.offerPresentation = false; }, "frame-callback", "",
       "unknown", true},
      {"CLOCK_MONOTONIC_RAW", [](testcomp::Options& o) { o.clock = CLOCK_MONOTONIC_RAW; }, "presented",
       "vsync|hw_clock|hw_completion", "ok", false},
      // A clock far from CLOCK_MONOTONIC: its times taken over with the
      // offset's right sign, or the frames fall apart.
      {"CLOCK_REALTIME", [](testcomp::Options& o) { o.clock = CLOCK_REALTIME; }, "presented",
       "vsync|hw_clock|hw_completion", "ok", false},
      {"drawn frames counted", [](testcomp::Options& o) { o.counter = testcomp::Counter::DrawnFrames; }, "presented",
       "vsync|hw_clock|hw_completion", "ok", false},
      {"seq 0, no flags",
       [](testcomp::Options& o) {
         o.counter = testcomp::Counter::Zero;
         o.flags = 0;
       },
       "presented", "", "ok", false},
  };
  for (const Case& c : cases) {
    testcomp::Options o;
    c.set(o);
    TestCompositor comp(o);
    comp.SetDecodeHook(Hook());
    PlayPrimedTrials(comp);
    windowrun::Run run;
    windowrun::Start(run, &comp, {"-iti", "0", "-prime", "50", "-timing", "t.csv"}, PrimedTrials(3));
    ASSERT_EQ(run.Wait(), 0) << c.what << "\n" << run.Stderr();
    const std::string err = run.Stderr();
    const size_t warning = err.find("presentation times");
    EXPECT_EQ(warning != std::string::npos, c.warned) << c.what << ": " << err;
    if (warning != std::string::npos) {
      EXPECT_EQ(err.find("presentation times", warning + 1), std::string::npos) << c.what;
    }
    EXPECT_EQ(PrimeRuns(comp.Vblanks()), std::vector<int>(3, 3)) << c.what;
    for (const auto& row : windowrun::TimingRows(run.File("t.csv"))) {
      EXPECT_EQ(Field(row, "onset_source"), c.source) << c.what;
      EXPECT_EQ(Field(row, "onset_flags"), c.flags) << c.what;
      EXPECT_EQ(Field(row, "frames"), c.verdict) << c.what;
      EXPECT_EQ(Field(row, "prime_frames_shown"), "3") << c.what;
    }
  }
}

// What is missing at the start: one line on standard error naming it, exit
// status 1, no file written.
TEST(Window, WhatIsMissingAtTheStartIsNamedAndNothingIsWritten) {
  struct Case {
    const char* what;
    std::function<void(testcomp::Options&)> set;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* said;
  } const cases[] = {
      {"no WAYLAND_DISPLAY", nullptr, {}, {"WAYLAND_DISPLAY="}, "WAYLAND_DISPLAY is not set"},
      {"no compositor there", nullptr, {}, {"WAYLAND_DISPLAY=wordrt-none"}, "cannot connect to the Wayland compositor"},
      {"no xdg_wm_base", [](testcomp::Options& o) { o.offerXdgWmBase = false; }, {}, {}, "offers no xdg_wm_base"},
      {"no wl_shm", [](testcomp::Options& o) { o.offerShm = false; }, {}, {}, "offers no wl_shm"},
      {"no wl_seat", [](testcomp::Options& o) { o.offerSeat = false; }, {}, {}, "offers no wl_seat"},
      {"no font", nullptr, {"-font", "/nonexistent/font.psf"}, {}, "cannot read the console font /nonexistent/font.psf"},
      {"not a font", nullptr, {"-font", "in.dat"}, {}, "in.dat: it is not a PSF font"},
      {"another display", nullptr, {"-display", "x11"}, {}, "-display takes terminal or wayland"},
  };
  for (const Case& c : cases) {
    testcomp::Options o;
    if (c.set) c.set(o);
    TestCompositor comp(o);
    windowrun::Run run;
    std::vector<std::string> args = {"-timing", "t.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    windowrun::Start(run, &comp, args, {"house", "1", "4", "101"}, c.env);
    EXPECT_EQ(run.Wait(), 1) << c.what;
    const std::string err = run.Stderr();
    EXPECT_NE(err.find(c.said), std::string::npos) << c.what << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    EXPECT_EQ(run.Files(), std::vector<std::string>{"in.dat"}) << c.what;
  }
}

// The kit carries the window's frames into the results table, and summary
// leaves out the trial whose frames were wrong when asked to.
TEST(Window, KitCarriesTheFramesAndSummaryDropsTheWrongOnes) {
  TestCompositor comp;
  comp.SetDecodeHook(Hook());
  int primes = 0;
  comp.SetVblankHook([&](const Vblank& v) {
    if (!v.newContent) return;
    if (Fixation(v.decoded)) Press(comp, KEY_SPACE);
    if (Row(v.decoded, 12) == At(37, "doctor") && ++primes == 2) comp.DropVblank(v.n + 3);
    if (Row(v.decoded, 12) == At(38, "nurse")) Press(comp, KEY_L, AtTime(v.monotonicNs + 30000000));
  });
  windowrun::Run run;
  windowrun::Start(run, &comp, {"-iti", "0", "-prime", "50", "-timing", "t.csv"}, PrimedTrials(3));
  ASSERT_EQ(run.Wait(), 0) << run.Stderr();
  const std::string folder = run.folder;
  const std::string kit = WORDRT_KIT_BINARY;
  const std::string results = "cd '" + folder + "' && " + kit + " results --stimuli in.dat -prime 50 -o table.csv dummydat.s00 2>kit.err";
  ASSERT_EQ(std::system(results.c_str()), 0) << run.File("kit.err");
  const std::vector<std::string> table = windowrun::Lines(run.File("table.csv"));
  ASSERT_EQ(table.size(), 4u) << run.File("table.csv");
  const std::string header = table[0];
  std::vector<std::string> names;
  for (size_t from = 0, at; from <= header.size(); from = at + 1) {
    at = header.find(',', from);
    if (at == std::string::npos) at = header.size();
    names.push_back(header.substr(from, at - from));
  }
  auto cell = [&](size_t row, const std::string& name) {
    const size_t k = static_cast<size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    std::vector<std::string> cells;
    const std::string& line = table[row];
    for (size_t from = 0, at; from <= line.size(); from = at + 1) {
      at = line.find(',', from);
      if (at == std::string::npos) at = line.size();
      cells.push_back(line.substr(from, at - from));
    }
    return k < cells.size() ? cells[k] : "<no " + name + ">";
  };
  EXPECT_EQ(cell(1, "prime_frames") + cell(2, "prime_frames") + cell(3, "prime_frames"), "343");
  EXPECT_EQ(cell(2, "onset_source"), "presented");
  EXPECT_EQ(cell(1, "frame_verdict") + "," + cell(2, "frame_verdict") + "," + cell(3, "frame_verdict"), "ok,wrong,ok");
  const std::string summary =
      "cd '" + folder + "' && " + kit + " summary --drop-frame-errors -o out table.csv 2>kit.err";
  ASSERT_EQ(std::system(summary.c_str()), 0) << run.File("kit.err");
  EXPECT_EQ(windowrun::Lines(run.File("out/frames_dropped.csv")).size(), 2u) << run.File("out/frames_dropped.csv");
  EXPECT_NE(run.File("kit.err").find("1 trials whose frames were not the ones asked for"), std::string::npos)
      << run.File("kit.err");
}

// Waits of many frames at 144 Hz (the inter-trial interval of 1 s is 144
// frames, the delay of 500 ms 72): every frame counted, none cut short.
TEST(Window, LongWaitsAreCountedToTheirLastFrame) {
  testcomp::Options o;
  o.refreshMhz = 144000;
  TestCompositor comp(o);
  comp.SetDecodeHook(Hook());
  comp.SetVblankHook([&comp](const Vblank& v) {
    if (!v.newContent) return;
    if (Fixation(v.decoded)) Press(comp, KEY_SPACE);
    if (Row(v.decoded, 12).find("house") != std::string::npos) Press(comp, KEY_L, AtTime(v.monotonicNs + 20000000));
  });
  windowrun::Run run;
  windowrun::Start(run, &comp, {"-iti", "1000", "-delay", "500", "-timing", "t.csv"}, {"house", "1", "4", "101"});
  ASSERT_EQ(run.Wait(), 0) << run.Stderr();
  auto rows = windowrun::TimingRows(run.File("t.csv"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Field(rows[0], "iti_frames_asked") + "/" + Field(rows[0], "iti_frames_shown"), "144/144");
  EXPECT_EQ(Field(rows[0], "delay_frames_asked") + "/" + Field(rows[0], "delay_frames_shown"), "72/72");
  EXPECT_EQ(Field(rows[0], "frames"), "ok");
}

}  // namespace
