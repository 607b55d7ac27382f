#include "devices/display.h"

#include "platform/ports.h"
#include "platform/terminal.h"

namespace {
constexpr uint8_t kVerticalRetrace = 0x08;  // bit 3 of the input status register
}  // namespace

// Returns at the first read of the status port with bit 3 clear; the other
// bits are ignored. Does not wait for a retrace to begin; no time-out.
void WaitRetraceClear() {
  while ((PortRead(kDisplayStatusPort) & kVerticalRetrace) != 0) {
  }
}

// The cursor stays off until the process ends; nothing turns it on again.
void HideCursor() { TerminalCursorOff(); }
