// The test compositor against our own small client: the vblank schedule,
// the feedback it sends, keys and seat events, and the planted faults.
#include "tests/wayland/testcompositor.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <atomic>
#include <map>

#include "tests/wayland/simpleclient.h"

using testcomp::AtTime;
using testcomp::AtVblank;
using testcomp::TestCompositor;
using testcomp::Vblank;
using testclient::Record;
using testclient::SimpleClient;
using testclient::Step;

namespace {

testclient::Options Script(std::vector<Step> steps) {
  testclient::Options o;
  o.script = std::move(steps);
  return o;
}

SimpleClient Connect(TestCompositor& comp, testclient::Options o) {
  return SimpleClient(comp.RuntimeDir(), comp.SocketName(), std::move(o));
}

bool Done(const SimpleClient& c) {
  return c.WaitFor([](const Record& r) { return r.scriptDone || r.lost; });
}

// Runs of equal content: (colour at pixel 0, vblanks it stayed), in order,
// from the vblank records (the last run is cut off at the end).
std::vector<std::pair<uint64_t, int>> Runs(const std::vector<Vblank>& vs) {
  std::vector<std::pair<uint64_t, int>> runs;
  for (const Vblank& v : vs) {
    if (v.content == 0) continue;
    if (runs.empty() || v.newContent) runs.push_back({v.content, 0});
    ++runs.back().second;
  }
  return runs;
}

// The script's steps with distinct colours, each shown `frames` frames.
std::vector<Step> Steps(const std::vector<int>& frames) {
  std::vector<Step> steps;
  for (size_t i = 0; i < frames.size(); ++i) steps.push_back({static_cast<uint32_t>(0x101010 * (i + 1)), frames[i]});
  return steps;
}

}  // namespace

// ---- the schedule ----

// A frame-counting client sees each step on screen for exactly the frames it
// counted, at 60 and 144 Hz; the feedback names the vblank that showed it,
// on the grid; buffers come back and none is written while on screen.
TEST(TestCompositorSchedule, EachStepStaysExactlyItsFrames) {
  for (int32_t mhz : {60000, 144000}) {
    SCOPED_TRACE(mhz);
    testcomp::Options o;
    o.refreshMhz = mhz;
    TestCompositor comp(o);
    std::vector<int> frames = {2, 1, 3, 6, 1, 4, 2, 5, 1, 1, 3};
    SimpleClient client = Connect(comp, Script(Steps(frames)));
    ASSERT_TRUE(Done(client));
    ASSERT_TRUE(comp.WaitForVblank([](const Vblank& v) { return v.paceTimedOut || v.frameCallbacks == 0; }));
    std::vector<Vblank> vs = comp.Vblanks();
    auto runs = Runs(vs);
    ASSERT_GE(runs.size(), frames.size());
    for (size_t i = 0; i + 1 < frames.size(); ++i) EXPECT_EQ(runs[i].second, frames[i]) << "step " << i;

    Record r = client.Snapshot();
    EXPECT_EQ(r.drewIntoBusyBuffer, 0);
    EXPECT_TRUE(comp.Violations().empty());
    EXPECT_EQ(comp.BuffersAlive(), 3);  // the client's three, and its pool gone
    EXPECT_EQ(comp.PoolsAlive(), 0);
    EXPECT_EQ(r.clockId, static_cast<uint32_t>(CLOCK_MONOTONIC));
    ASSERT_EQ(r.feedback.size(), frames.size());
    const uint32_t period = static_cast<uint32_t>(1000000000000LL / mhz);
    std::map<uint64_t, const Vblank*> byN;
    for (const Vblank& v : vs) byN[v.n] = &v;
    for (size_t i = 0; i < r.feedback.size(); ++i) {
      const testclient::Feedback& f = r.feedback[i];
      ASSERT_TRUE(f.presented) << i;
      EXPECT_EQ(f.refreshNs, period);
      EXPECT_EQ(f.flags, testcomp::kVsync | testcomp::kHwClock | testcomp::kHwCompletion);
      ASSERT_TRUE(byN.count(f.seq)) << f.seq;
      EXPECT_EQ(f.timeNs, byN[f.seq]->timeNs);
      EXPECT_TRUE(byN[f.seq]->newContent);
      if (i == 0) continue;
      EXPECT_EQ(f.seq - r.feedback[i - 1].seq, static_cast<uint64_t>(frames[i - 1])) << i;
      // The grid is exact: n * 1e12 / mHz, each time rounded down on its own.
      EXPECT_NEAR(static_cast<double>(f.timeNs - r.feedback[i - 1].timeNs), frames[i - 1] * 1e12 / mhz, 1.0) << i;
    }
  }
}

// A client that stops its frame loop to wait for a key is idle, not slow:
// the key ends the compositor's wait, the vblanks up to it run free, and the
// frame the client commits for the key is shown at the first vblank after
// it, on the clock (not in the past, as a lagging timeline would show it).
// Feedback on a commit without a buffer is answered like any other.
TEST(TestCompositorSchedule, KeyEndsTheWaitForAnIdleClient) {
  testcomp::Options o;
  o.paceGrace = std::chrono::seconds(60);  // only the key can end the wait
  TestCompositor comp(o);
  testclient::Options co = Script(Steps({2, 1}));
  co.feedbackEveryFrame = true;
  co.stepOnKey = true;  // one more step for the key, after the script
  SimpleClient client = Connect(comp, co);
  ASSERT_TRUE(Done(client));
  int changes = 0;  // step 1 is the second change on screen
  auto owed = comp.WaitForVblank([&](const Vblank& v) { return v.newContent && ++changes == 2; });
  ASSERT_TRUE(owed);
  int64_t keyNs = owed->monotonicNs + 203000000;  // between two vblanks, 12 periods on
  comp.Key(KEY_A, true, AtTime(keyNs));
  auto shown = comp.WaitForVblank([&](const Vblank& v) { return v.newContent && v.n > owed->n; });
  ASSERT_TRUE(shown);
  // Shown after the key; how soon depends on when the client gets a CPU to
  // answer it, which a loaded machine decides, so no upper bound is held.
  EXPECT_GT(shown->monotonicNs, keyNs);
  std::vector<Vblank> vs = comp.Vblanks();
  // Exact by the compositor's order: the key comes after every vblank of
  // the grid before its time and before any after it.
  std::vector<testcomp::KeyEvent> keys = comp.Keys();
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_GE(keys[0].afterVblank, 1u);
  const Vblank& before = vs[keys[0].afterVblank - 1];
  EXPECT_LE(before.monotonicNs, keyNs);
  EXPECT_GT(before.monotonicNs + before.periodNs, keyNs);
  EXPECT_TRUE(vs[owed->n].paceEndedByInput);  // the vblank after the owed one
  for (const Vblank& v : vs) EXPECT_FALSE(v.paceTimedOut);
  // Every commit asked for feedback: step 0's two frames, step 1, the key's.
  ASSERT_TRUE(client.WaitFor([](const Record& x) { return x.feedback.size() >= 4; }));
  Record r = client.Snapshot();
  int presented = 0;
  for (const auto& f : r.feedback) presented += f.presented;
  EXPECT_EQ(presented, 4);
}

// A client slow to answer while a key is released: the release is sent, the
// wait goes on, the step stays exactly its frames (the release of the key
// that started a frame wait comes during it).
TEST(TestCompositorSchedule, KeyReleaseDoesNotEndTheWait) {
  testcomp::Options o;
  o.paceGrace = std::chrono::seconds(60);
  TestCompositor comp(o);
  testclient::Options co = Script(Steps({4, 1}));
  co.stallAtFrame = 2;  // the second frame of step 0
  int frames = 0;
  comp.SetVblankHook([&](const Vblank& v) {
    if (v.frameCallbacks > 0 && ++frames == 2) comp.Key(KEY_SPACE, false, AtTime(v.monotonicNs + 20000000));
  });
  SimpleClient client = Connect(comp, co);
  ASSERT_TRUE(Done(client));
  EXPECT_EQ(Runs(comp.Vblanks())[0].second, 4);
  for (const Vblank& v : comp.Vblanks()) EXPECT_FALSE(v.paceEndedByInput) << v.n;
  ASSERT_EQ(comp.Keys().size(), 1u);
  EXPECT_FALSE(comp.Keys()[0].pressed);
}

// ---- what the feedback says ----

// Each way a compositor can tell less reaches the client as set: the clock
// it names, seq 0 or a drawn-frame counter, no flags, no feedback at all.
TEST(TestCompositorFeedback, SaysWhatItIsSetToSay) {
  struct Case {
    const char* name;
    clockid_t clock;
    testcomp::Counter counter;
    uint32_t flags;
    bool feedback;
  };
  const Case cases[] = {
      {"raw clock", CLOCK_MONOTONIC_RAW, testcomp::Counter::Vblanks, testcomp::kVsync, true},
      {"seq 0, no flags", CLOCK_MONOTONIC, testcomp::Counter::Zero, 0, true},
      {"drawn frames", CLOCK_MONOTONIC, testcomp::Counter::DrawnFrames, testcomp::kHwCompletion, true},
      {"no feedback", CLOCK_MONOTONIC, testcomp::Counter::Vblanks, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testcomp::Options o;
    o.clock = c.clock;
    o.counter = c.counter;
    o.flags = c.flags;
    o.feedback = c.feedback;
    TestCompositor comp(o);
    SimpleClient client = Connect(comp, Script(Steps({3, 2, 1})));
    ASSERT_TRUE(Done(client));
    EXPECT_EQ(Runs(comp.Vblanks())[0].second, 3);
    Record r = client.Snapshot();
    EXPECT_EQ(r.clockId, static_cast<uint32_t>(c.clock));
    if (!c.feedback) {
      EXPECT_TRUE(r.feedback.empty());
      continue;
    }
    ASSERT_EQ(r.feedback.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(r.feedback[i].flags, c.flags);
      if (c.counter == testcomp::Counter::Zero) {
        EXPECT_EQ(r.feedback[i].seq, 0u);
      }
    }
    if (c.counter == testcomp::Counter::DrawnFrames) {
      // Counts what was drawn, not the vblanks between: 3 frames apart, 1 step.
      EXPECT_EQ(r.feedback[1].seq - r.feedback[0].seq, 1u);
      EXPECT_NEAR(static_cast<double>(r.feedback[1].timeNs - r.feedback[0].timeNs), 3e9 / 60, 1.0);
    }
    if (c.clock == CLOCK_MONOTONIC_RAW) {
      timespec raw;
      clock_gettime(CLOCK_MONOTONIC_RAW, &raw);
      int64_t rawNs = raw.tv_sec * 1000000000LL + raw.tv_nsec;
      EXPECT_LT(r.feedback[2].timeNs, rawNs);
      EXPECT_GT(r.feedback[2].timeNs, rawNs - 5000000000LL);
    }
  }
}

// ---- planted faults ----

// A dropped vblank shows what was due one vblank late (seq steps by 2); a
// discarded frame is never shown and its buffer comes back; withheld
// feedback never arrives. Each is marked in the record at its vblank.
TEST(TestCompositorFaults, PlantedFramesGoWrongExactlyWhereAsked) {
  TestCompositor comp;
  std::atomic<uint64_t> firstShown{0};
  comp.SetVblankHook([&](const Vblank& v) {
    if (v.newContent && firstShown == 0) {
      firstShown = v.n;
      // Step 0 lasts 2 frames: step 1 is due at first + 2.
      comp.DropVblank(v.n + 2);
      comp.DiscardFrame(v.n + 5);   // step 2 (due at first + 5 after the drop)
      comp.WithholdFeedback(v.n + 7);  // step 4
    }
  });
  SimpleClient client = Connect(comp, Script(Steps({2, 2, 1, 1, 2})));
  ASSERT_TRUE(Done(client));
  ASSERT_TRUE(comp.WaitForVblank([](const Vblank& v) { return v.paceTimedOut; }));
  uint64_t f = firstShown;
  std::map<uint64_t, Vblank> byN;
  for (const Vblank& v : comp.Vblanks()) byN[v.n] = v;
  EXPECT_TRUE(byN[f + 2].dropped);
  EXPECT_FALSE(byN[f + 2].newContent);
  EXPECT_TRUE(byN[f + 3].newContent);  // step 1, one late
  EXPECT_TRUE(byN[f + 5].discarded);   // step 2 never shown
  EXPECT_FALSE(byN[f + 5].newContent);
  Record r = client.Snapshot();
  ASSERT_EQ(r.feedback.size(), 4u);  // step 4's was withheld
  EXPECT_EQ(r.feedback[1].seq - r.feedback[0].seq, 3u);
  EXPECT_EQ(r.feedback[2].step, 2);
  EXPECT_FALSE(r.feedback[2].presented);
  EXPECT_TRUE(byN[f + 7].withheld);
  EXPECT_EQ(r.drewIntoBusyBuffer, 0);
  EXPECT_TRUE(comp.Violations().empty());
}

// The checker can fail: a client that draws into the buffer on screen is
// named in the violations.
TEST(TestCompositorFaults, DrawingIntoTheShownBufferIsCaught) {
  TestCompositor comp;
  testclient::Options o = Script(Steps({2, 2, 1}));
  o.drawIntoShownBuffer = true;
  SimpleClient client = Connect(comp, o);
  ASSERT_TRUE(Done(client));
  ASSERT_TRUE(comp.WaitForVblank([](const Vblank& v) { return v.paceTimedOut; }));
  std::vector<std::string> v = comp.Violations();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_NE(v[0].find("written while on screen"), std::string::npos) << v[0];
}

// A refresh change and a shifted grid reach the client as such.
TEST(TestCompositorFaults, RefreshChangeAndLateVblankMoveTheGrid) {
  TestCompositor comp;
  std::atomic<uint64_t> firstShown{0};
  comp.SetVblankHook([&](const Vblank& v) {
    if (v.newContent && firstShown == 0) {
      firstShown = v.n;
      comp.DelayVblanks(v.n + 1, std::chrono::milliseconds(5));
      comp.SetRefresh(v.n + 2, 144000);
    }
  });
  SimpleClient client = Connect(comp, Script(Steps({1, 1, 1, 1})));
  ASSERT_TRUE(Done(client));
  Record r = client.Snapshot();
  ASSERT_EQ(r.feedback.size(), 4u);
  EXPECT_EQ(r.feedback[1].timeNs - r.feedback[0].timeNs, 16666666 + 5000000);
  EXPECT_EQ(r.feedback[2].timeNs - r.feedback[1].timeNs, 6944444);
  EXPECT_EQ(r.feedback[2].refreshNs, 6944444u);
  EXPECT_EQ(r.feedback[3].seq - r.feedback[0].seq, 3u);
}

// ---- keys and the seat ----

bool Mapped(const SimpleClient& c) {
  return c.WaitFor([](const Record& r) { return r.enters > 0 && r.keymapSize > 0; });
}

// A key planted at a vblank comes stamped with that vblank's time; one at a
// time comes with that time, in ms and (input timestamps) ns; modifiers
// follow the keymap; repeat info is sent and the compositor never repeats.
TEST(TestCompositorKeys, ArriveWhenAndAsPlanted) {
  TestCompositor comp;
  SimpleClient client = Connect(comp, Script(Steps({1000})));
  ASSERT_TRUE(Mapped(client));
  uint64_t n = comp.CurrentVblank() + 5;
  comp.Tap(KEY_A, AtVblank(n));
  auto v = comp.WaitForVblank([&](const Vblank& x) { return x.n == n; });
  ASSERT_TRUE(v);
  int64_t t = v->monotonicNs + 123456789;
  comp.Key(KEY_LEFTCTRL, true, AtTime(t));
  comp.Tap(KEY_BACKSLASH, AtTime(t + 1000000), std::chrono::seconds(2));
  comp.Key(KEY_LEFTCTRL, false, AtTime(t + 2000000));
  ASSERT_TRUE(client.WaitFor([](const Record& r) { return r.keys.size() >= 6; }));
  Record r = client.Snapshot();
  ASSERT_EQ(r.keys.size(), 6u);
  EXPECT_EQ(r.keys[0].key, static_cast<uint32_t>(KEY_A));
  EXPECT_TRUE(r.keys[0].pressed);
  EXPECT_EQ(r.keys[0].stampNs, v->monotonicNs);
  EXPECT_EQ(r.keys[0].timeMs, static_cast<uint32_t>(v->monotonicNs / 1000000));
  EXPECT_FALSE(r.keys[1].pressed);
  EXPECT_EQ(r.keys[2].key, static_cast<uint32_t>(KEY_LEFTCTRL));
  EXPECT_EQ(r.keys[2].stampNs, t);
  EXPECT_EQ(r.keys[3].key, static_cast<uint32_t>(KEY_BACKSLASH));
  EXPECT_NE(r.keys[3].modsDepressed, 0u);  // Ctrl is down for the backslash
  EXPECT_EQ(r.keys[4].key, static_cast<uint32_t>(KEY_LEFTCTRL));  // released before the backslash
  EXPECT_EQ(r.keys[5].key, static_cast<uint32_t>(KEY_BACKSLASH));
  EXPECT_EQ(r.keys[5].stampNs, t + 1000000 + 2000000000);
  EXPECT_EQ(r.keys[5].modsDepressed, 0u);
  EXPECT_EQ(r.repeatRate, 25u);
  EXPECT_EQ(r.repeatDelay, 600u);
  for (const testcomp::KeyEvent& k : comp.Keys()) EXPECT_TRUE(k.delivered);
}

// Focus and the keyboard come and go as planted; a key without a focused
// keyboard reaches no one and is recorded so; close asks, and dying closes
// the connection.
TEST(TestCompositorKeys, SeatAndWindowEvents) {
  TestCompositor comp;
  SimpleClient client = Connect(comp, Script(Steps({100000})));
  ASSERT_TRUE(Mapped(client));
  EXPECT_TRUE(client.Snapshot().activated);
  comp.TakeFocus();
  comp.Key(KEY_B, true);
  ASSERT_TRUE(client.WaitFor([](const Record& r) { return r.leaves == 1 && !r.activated; }));
  comp.GiveFocus();
  ASSERT_TRUE(client.WaitFor([](const Record& r) { return r.enters == 2 && r.activated; }));
  comp.RemoveKeyboard();
  ASSERT_TRUE(client.WaitFor([](const Record& r) { return !r.hasKeyboard; }));
  comp.Key(KEY_C, true);
  comp.AddKeyboard();
  ASSERT_TRUE(client.WaitFor([](const Record& r) { return r.keyboards == 2 && r.enters == 3; }));
  comp.Tap(KEY_D);
  ASSERT_TRUE(client.WaitFor([](const Record& r) { return r.keys.size() == 2; }));
  EXPECT_EQ(client.Snapshot().keys[0].key, static_cast<uint32_t>(KEY_D));
  EXPECT_NE(client.Snapshot().keys[0].stampNs, 0);  // timestamps on the new keyboard too
  std::vector<testcomp::KeyEvent> keys = comp.Keys();
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_FALSE(keys[0].delivered);  // B: no focus
  EXPECT_FALSE(keys[1].delivered);  // C: no keyboard
  EXPECT_TRUE(keys[2].delivered);

  comp.Close();
  ASSERT_TRUE(client.WaitFor([](const Record& r) { return r.closes == 1; }));
  comp.Die();
  ASSERT_TRUE(client.WaitFor([](const Record& r) { return r.lost; }));
  EXPECT_TRUE(comp.WaitNoClients());
}

// ---- start-up ----

// A global left out is missing for the client; the rest are there.
TEST(TestCompositorGlobals, LeftOutGlobalsAreMissing) {
  testcomp::Options o;
  o.offerShm = false;
  o.offerSeat = false;
  TestCompositor comp(o);
  SimpleClient client = Connect(comp, Script(Steps({1})));
  Record r = client.Snapshot();
  EXPECT_TRUE(r.connected);
  EXPECT_EQ(r.missing, (std::vector<std::string>{"wl_shm", "wl_seat"}));
}
