/*
 * Joins the emulated timer to the fake clock, so port accesses and tick reads take no real time.
 * Writes are logged with their time and then passed to the timer; status reads come from a script.
 * All of it is shared state that FakePortsReset restarts at the present fake time.
 */
#include "fakes/fake_ports.h"

#include <cstddef>

#include "platform/pctimer.h"
#include "platform/ports.h"

namespace {
PcTimer timer;
int64_t tickReadStepNs = 0;
std::vector<PortWriteRecord> writes;
std::vector<uint8_t> statusScript;
size_t statusReads = 0;
int64_t latchNs[2] = {};
}  // namespace

void FakePortsReset(uint32_t startTicks) {
  PcTimerPowerOn(timer, FakeTimeNs(), startTicks);
  tickReadStepNs = 0;
  writes.clear();
  statusScript.clear();
  statusReads = 0;
  latchNs[0] = latchNs[1] = 0;
}

void FakeTimeStepPerTickReadNs(int64_t ns) { tickReadStepNs = ns; }
const std::vector<PortWriteRecord>& FakePortWrites() { return writes; }
int FakeTimerMode() { return timer.mode; }
bool FakeTimerCounting() { return timer.running; }

void FakeDisplayStatusScript(const std::vector<uint8_t>& bytes) {
  statusScript = bytes;
  statusReads = 0;
}

int FakeDisplayStatusReads() { return static_cast<int>(statusReads); }

uint8_t PortRead(uint16_t port) {
  if (port == kTimerCounter0Port) return PcTimerReadCount(timer, FakeTimeNs());
  if (port == kDisplayStatusPort) {
    // Reads past the end of the script return 0 but are still counted.
    uint8_t status = statusReads < statusScript.size() ? statusScript[statusReads] : 0;
    ++statusReads;
    return status;
  }
  return 0xFF;
}

void PortWrite(uint16_t port, uint8_t value) {
  writes.push_back({port, value, FakeTimeNs()});
  // Control word 0x00 latches channel 0. The times of the last two latches are kept, newest first,
  // for LatchHostNs.
  if (port == kTimerControlPort && value == 0x00) {
    latchNs[1] = latchNs[0];
    latchNs[0] = FakeTimeNs();
  }
  PcTimerWritePort(timer, port, value, FakeTimeNs());
}

// The tick reads move the fake time by the step, so that busy waits on the
// tick count or the fine clock come to their end.
uint8_t ReadBiosTickLowByte() {
  FakeTimeAdvanceNs(tickReadStepNs);
  return static_cast<uint8_t>(PcTimerReadTickWord(timer, 0, FakeTimeNs()) & 0xFF);
}

uint32_t ReadBiosTickCount() {
  // Time advances once, before both words are read, so low and high belong to the same instant and
  // a carry cannot fall between them.
  FakeTimeAdvanceNs(tickReadStepNs);
  uint32_t low = PcTimerReadTickWord(timer, 0, FakeTimeNs());
  uint32_t high = PcTimerReadTickWord(timer, 1, FakeTimeNs());
  return high << 16 | low;
}

int64_t LatchHostNs(int back) { return back == 0 ? latchNs[0] : latchNs[1]; }

void MaskInterrupts() { PcTimerMask(timer); }
void UnmaskInterrupts() { PcTimerUnmask(timer); }
