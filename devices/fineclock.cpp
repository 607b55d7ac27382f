// The fine clock: time in units of 1/1024 of a BIOS timer tick, made of the
// BIOS tick count and the running count of timer channel 0 in mode 2.
//
// What the time base must give:
// - Monotonic: between StartFineClock and StopFineClock readings never go
//   backwards, also across a tick (a count of 0, seen on the first input
//   clock of a period, reads as the last unit of the tick before).
// - Resolution: one unit, 64 input clocks of the timer, about 53.64 us; a
//   tick of 65536 input clocks is about 54.93 ms (1024 units).
// - Range and wrap: the BIOS resets its tick count to 0 at midnight, after
//   1,573,040 ticks, so a reading lies in 0 to 1,610,792,959 and never is
//   negative; after the reset readings start again at 0. Comparing or
//   subtracting readings across the reset is left to the callers (waits.h).
// - Cost: a handful of port and memory accesses, no allocation, interrupts
//   masked only in two short windows per reading.
#include "devices/fineclock.h"

#include "platform/ports.h"

namespace {

constexpr uint8_t kMode2RateGenerator = 0x34;  // counter 0, low then high byte
constexpr uint8_t kMode3SquareWave = 0x36;     // the BIOS's own setting
constexpr uint8_t kLatchCounter0 = 0x00;

// Waits for the tick count to change, then loads channel 0 with controlWord
// and a count of 65536. Switching just after a tick raises no extra edge on
// the timer interrupt. No time-out: the BIOS timer interrupt always runs.
void SwitchAtNextTick(uint8_t controlWord) {
  uint8_t firstLow = ReadBiosTickLowByte();
  while (ReadBiosTickLowByte() == firstLow) {
  }
  PortWrite(kTimerControlPort, controlWord);
  PortWrite(kTimerCounter0Port, 0x00);
  PortWrite(kTimerCounter0Port, 0x00);
}

}  // namespace

// Returns within one tick (about 55 ms); interrupts stay unmasked.
void StartFineClock() { SwitchAtNextTick(kMode2RateGenerator); }

// Returns within one tick (about 55 ms); interrupts stay unmasked.
void StopFineClock() { SwitchAtNextTick(kMode3SquareWave); }

// The present time. Latches the count and reads the tick count in one masked
// window (so no tick is counted between them), then reads the tick count
// again in a second window, after a tick held pending has been counted.
// Meaningful only between StartFineClock and StopFineClock.
FineTime ReadFineClock() {
  MaskInterrupts();
  PortWrite(kTimerControlPort, kLatchCounter0);
  uint8_t low = PortRead(kTimerCounter0Port);
  uint8_t high = PortRead(kTimerCounter0Port);
  uint32_t ticks1 = ReadBiosTickCount();
  UnmaskInterrupts();
  MaskInterrupts();
  uint32_t ticks2 = ReadBiosTickCount();
  UnmaskInterrupts();
  return ComposeFineTime(low, high, ticks1, ticks2);
}

// Tick count x 1024 + 1023 - count / 64: the first tick count when the high
// byte is 0 (the last 256 input clocks of the period, or the count 0 at its
// start), else the second one. Never negative for tick counts below
// 1,573,040; touches no hardware.
FineTime ComposeFineTime(uint8_t low, uint8_t high, uint32_t ticks1, uint32_t ticks2) {
  uint32_t countDiv64 = static_cast<uint32_t>(high) << 2 | static_cast<uint32_t>(low) >> 6;
  uint32_t fraction = ~countDiv64 & 0x3FF;
  uint32_t ticks = high != 0 ? ticks2 : ticks1;
  return static_cast<FineTime>(ticks << 10 | fraction);
}
