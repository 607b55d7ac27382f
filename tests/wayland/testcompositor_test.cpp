// The test compositor against our own small client: the vblank schedule,
// the feedback it sends, keys and seat events, and the planted faults.
#include "tests/wayland/testcompositor.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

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
