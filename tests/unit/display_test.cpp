#include <gtest/gtest.h>

#include <vector>

#include "devices/display.h"
#include "fakes/fake_ports.h"
#include "fakes/fake_terminal.h"

namespace {

TEST(WaitRetraceClear, ReadsUntilBit3IsClear) {
  struct Case {
    std::vector<uint8_t> status;
    int reads;
  };
  const Case kCases[] = {
      // Not in retrace: one read; the other bits are ignored.
      {{0x00}, 1},
      {{0x01}, 1},
      {{0xF7}, 1},
      // In retrace: reads on until it ends.
      {{0x08, 0x08, 0x00}, 3},
      {{0x09, 0x09, 0x01}, 3},
      {{0xFF, 0x08, 0xF7, 0x08}, 3},
  };
  for (const Case& c : kCases) {
    FakePortsReset();
    FakeDisplayStatusScript(c.status);
    WaitRetraceClear();
    EXPECT_EQ(FakeDisplayStatusReads(), c.reads) << "first status 0x" << std::hex << int{c.status[0]};
  }
}

TEST(HideCursor, TurnsTheTerminalCursorOff) {
  FakeTerminalReset();
  HideCursor();
  ASSERT_EQ(FakeTerminalEvents().size(), 1u);
  EXPECT_EQ(FakeTerminalEvents()[0].kind, TerminalEvent::kCursorOff);
}

}  // namespace
