// The PC's timer, tick count and interrupt flag, emulated on CLOCK_MONOTONIC
// (platform/pctimer.h), and the display status register. Power-on is the
// first access, with the tick count at 0. The clock is read only when the
// model needs the present time: one fine clock reading costs two reads, at
// the latch and at the second tick count read.
#include "platform/hostclock.h"
#include "platform/pctimer.h"
#include "platform/ports.h"

namespace {

PcTimer timer;
bool poweredOn = false;
int64_t latchNs[2] = {};  // the latest counter-latch command, the one before
constexpr uint8_t kLatchCommand = 0x00;  // counter 0, counter-latch

PcTimer& Timer() {
  if (!poweredOn) {
    PcTimerPowerOn(timer, HostClockNs(), 0);
    poweredOn = true;
  }
  return timer;
}

int64_t TickReadNs(const PcTimer& t) { return PcTimerTickReadNeedsTime(t) ? HostClockNs() : 0; }

}  // namespace

// Port 0x40: counter 0; 0x3DA: a display that is never in vertical retrace
// (bit 3 clear), since a terminal has no retrace to wait for. Other ports
// read as an open bus (0xFF).
uint8_t PortRead(uint16_t port) {
  if (port == kTimerCounter0Port) {
    PcTimer& t = Timer();
    return PcTimerReadCount(t, PcTimerCountReadNeedsTime(t) ? HostClockNs() : 0);
  }
  if (port == kDisplayStatusPort) return 0x00;
  return 0xFF;
}

// Ports 0x43 and 0x40 reach the emulated timer; other writes go nowhere.
// The time of a latch command is kept (two stores) for LatchHostNs.
void PortWrite(uint16_t port, uint8_t value) {
  if (port != kTimerControlPort && port != kTimerCounter0Port) return;
  PcTimer& t = Timer();
  const int64_t now = HostClockNs();
  if (port == kTimerControlPort && value == kLatchCommand) {
    latchNs[1] = latchNs[0];
    latchNs[0] = now;
  }
  PcTimerWritePort(t, port, value, now);
}

int64_t LatchHostNs(int back) { return back == 0 ? latchNs[0] : latchNs[1]; }

uint8_t ReadBiosTickLowByte() {
  PcTimer& t = Timer();
  return static_cast<uint8_t>(PcTimerReadTickWord(t, 0, TickReadNs(t)) & 0xFF);
}

// Low word, then high word; with interrupts unmasked a tick may come between.
uint32_t ReadBiosTickCount() {
  PcTimer& t = Timer();
  uint32_t low = PcTimerReadTickWord(t, 0, TickReadNs(t));
  uint32_t high = PcTimerReadTickWord(t, 1, TickReadNs(t));
  return high << 16 | low;
}

void MaskInterrupts() { PcTimerMask(Timer()); }
void UnmaskInterrupts() { PcTimerUnmask(Timer()); }
