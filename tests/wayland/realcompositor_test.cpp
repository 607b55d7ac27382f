// The real compositors under our own client: they start headless as an
// unprivileged user, show the client, take keys from our injection with
// none lost, and (sway) give the screen back by screencopy. Where one cannot
// start here the test skips and says why.
#include "tests/wayland/realcompositor.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include "tests/wayland/simpleclient.h"

using realcomp::Kind;
using realcomp::RealCompositor;
using testclient::Record;

namespace {

class RealCompositors : public ::testing::TestWithParam<Kind> {};

std::string KindName(const ::testing::TestParamInfo<Kind>& info) {
  return info.param == Kind::Sway ? "Sway" : "Mutter";
}

}  // namespace

// Our client maps fullscreen at the output's size, its colour is what the
// screen shows, every key typed reaches it in order from the first, and
// what the compositor tells of presentation is recorded.
TEST_P(RealCompositors, ShowTheClientAndDeliverEveryKey) {
  realcomp::Options o;
  o.kind = GetParam();
  RealCompositor comp(o);
  if (!comp.Running()) GTEST_SKIP() << comp.WhyNot();
  testclient::Options co;
  co.script = {{0x2040C0, 30}, {0xC08020, 100000}};
  testclient::SimpleClient client(comp.RuntimeDir(), comp.SocketName(), co);
  bool shown = client.WaitFor([](const Record& r) { return r.stepsShown == 2 && r.enters > 0 && r.width == 1280; });
  Record r0 = client.Snapshot();
  ASSERT_TRUE(shown) << "steps " << r0.stepsShown << " enters " << r0.enters << " keyboards " << r0.keyboards
                     << " width " << r0.width << "\n"
                     << comp.Log();
  Record r = client.Snapshot();
  EXPECT_EQ(r.width, 1280);
  EXPECT_EQ(r.height, 800);
  EXPECT_TRUE(r.missing.empty());

  const uint32_t keys[] = {KEY_A, KEY_SLASH, KEY_Z, KEY_SPACE, KEY_ENTER};
  for (uint32_t k : keys) ASSERT_TRUE(comp.Tap(k));
  ASSERT_TRUE(client.WaitFor([](const Record& x) { return x.keys.size() >= 10; })) << client.Snapshot().keys.size();
  r = client.Snapshot();
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(r.keys[2 * i].key, keys[i]) << i;
    EXPECT_TRUE(r.keys[2 * i].pressed);
    EXPECT_FALSE(r.keys[2 * i + 1].pressed);
  }
  if (GetParam() == Kind::Sway) {
    std::string why;
    auto shot = comp.Screenshot(why);
    ASSERT_TRUE(shot) << why;
    EXPECT_EQ(shot->image.width, 1280);
    EXPECT_EQ(shot->image.Pixel(0, 0), 0xC08020u);
    EXPECT_EQ(shot->image.Pixel(1279, 799), 0xC08020u);
  }
  // What it says of presentation: recorded, not asserted (sway says nothing).
  RecordProperty("feedback", static_cast<int>(r.feedback.size()));
}

// A killed compositor closes the client's connection.
TEST_P(RealCompositors, KilledCompositorClosesTheConnection) {
  realcomp::Options o;
  o.kind = GetParam();
  RealCompositor comp(o);
  if (!comp.Running()) GTEST_SKIP() << comp.WhyNot();
  testclient::Options co;
  co.script = {{0x202020, 100000}};
  testclient::SimpleClient client(comp.RuntimeDir(), comp.SocketName(), co);
  ASSERT_TRUE(client.WaitFor([](const Record& r) { return r.stepsShown == 1; }));
  comp.Kill();
  EXPECT_TRUE(client.WaitFor([](const Record& r) { return r.lost; }));
}

INSTANTIATE_TEST_SUITE_P(Headless, RealCompositors, ::testing::Values(Kind::Sway, Kind::Mutter), KindName);
