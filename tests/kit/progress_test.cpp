#include "kit/base/progress.h"

#include <gtest/gtest.h>

namespace {

TEST(Progress, OnATerminalAfterASecondRedrawnSparinglyThenWiped) {
  double now = 100;
  std::string written;
  int made = 0;
  auto text = [&] {
    ++made;
    return std::string("reading t.csv, 50 %");
  };
  {
    Progress progress("kit: ", true, [&] { return now; }, [&](const std::string& s) { written += s; });
    now = 100.9;
    progress.Show(text);
    EXPECT_EQ(written, "");  // a short run shows nothing
    now = 101.0;
    progress.Show(text);
    EXPECT_EQ(written, "\rkit: reading t.csv, 50 %\x1b[K");
    now = 101.1;
    progress.Show(text);
    EXPECT_EQ(made, 1);  // not yet redrawn, and the text not even made
    now = 101.3;
    progress.Show(text);
    EXPECT_EQ(made, 2);
    written.clear();
  }
  EXPECT_EQ(written, "\r\x1b[K");  // wiped at the end

  written.clear();
  {
    Progress quiet("kit: ", false, [&] { return now; }, [&](const std::string& s) { written += s; });
    now += 10;
    quiet.Show(text);
  }
  EXPECT_EQ(written, "");  // not a terminal: nothing at all
}

// Where no terminal is, a run that asks for them gets a plain line now and
// then (a log shows it is alive); the last state is kept either way.
TEST(Progress, PlainLinesEverySoOftenAndTheLastStateKept) {
  double now = 100;
  std::string written;
  auto write = [&](const std::string& s) { written += s; };
  {
    Progress plain("kit: ", false, [&] { return now; }, write, 5);
    plain.Show([] { return std::string("trial 1"); });
    now = 104;
    plain.Show([] { return std::string("trial 2"); });
    now = 105;
    plain.Show([] { return std::string("trial 3"); });
    plain.Finish("trial 4");
  }
  EXPECT_EQ(written, "kit: trial 1\nkit: trial 3\nkit: trial 4\n");

  written.clear();
  {
    Progress terminal("kit: ", true, [&] { return now; }, write);
    terminal.Finish("all 4");  // even a short run's last state stands
  }
  EXPECT_EQ(written, "\rkit: all 4\x1b[K\n");
}

}  // namespace
