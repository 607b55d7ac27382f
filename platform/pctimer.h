// A model of the PC hardware behind the fine clock: counter 0 of an
// 8253/8254 interval timer, the BIOS tick count at 0040:006C that the timer
// interrupt counts, and the processor's interrupt flag. Pure: every access is
// given the present time in nanoseconds by its caller; the model never reads
// a clock, allocates or makes a system call.
//
// Time base. The timer's input clock is taken as exactly 105/88 MHz
// (1,193,181.818... Hz), the PC's 14.31818 MHz crystal divided by 12; input
// clocks since power-on are ns * 21 / 17600, in 64-bit integers (exact for
// about five years of run time).
//
// Counter 0 runs from an origin: the input clock at which its count of 65536
// was loaded. In mode 2 it then reads 0 (for one input clock), 65535, ... 1;
// in mode 3 it falls by two and passes its range twice per period. Either way
// its end of count comes every 65536 input clocks, and the BIOS counts it
// kPcTimerInterruptLatencyClocks later (the interrupt's latency), so the
// count 0 and the first few counts after it are seen before the tick is
// counted. A new count reads 65535 (mode 3: 65534) from its
// write on: the input clock in which it reads 0 is taken to have passed
// within the write, since on a PC the next access comes more than one input
// clock later, and a 0 then would read as a unit ahead of the present. A control word for counter 0 stops it until both
// bytes of the new count are written; only a count of 65536 (0, 0) is
// modelled, as the BIOS and the fine clock use no other.
//
// Interrupt flag. While interrupts are masked, the tick count holds the
// value it had at the mask instant (the timer interrupt is held pending) and
// catches up at once on unmask, latency or not. The mask instant is fixed lazily, at the
// first access inside the masked window that takes the time, so that a
// caller need read its clock only when PcTimerNeedsTime says so. A host stall
// (preemption) between that access and the previous one is taken to have
// come after the mask, up to kPcTimerStallLimitClocks: a reading whose two
// masked windows straddle a stall of the host stays consistent.
#pragma once
#include <cstdint>

constexpr int64_t kPcTimerClockNumerator = 21;        // input clocks ...
constexpr int64_t kPcTimerClockDenominator = 17600;   // ... per nanosecond
constexpr int64_t kPcTimerPeriodClocks = 65536;       // count 0 = 65536
constexpr uint32_t kBiosTicksPerDay = 1573040;        // reset at midnight
// From the end of count to the BIOS's increment, about 6.7 us, as on a PC
// of the timer's era.
constexpr int64_t kPcTimerInterruptLatencyClocks = 8;
// Far below the 256 input clocks within which the fine clock's reading
// needs its two masked windows, far above the host's time between them.
constexpr int64_t kPcTimerStallLimitClocks = 128;

struct PcTimer {
  int64_t powerOnNs = 0;
  int64_t lastNs = 0;            // latest time the model has been given
  uint32_t startTicks = 0;       // tick count at power-on
  // Counter 0.
  uint8_t mode = 3;              // 2 or 3
  bool running = true;           // false from a control word to the new count
  bool writeHighNext = false;    // the low byte of a new count is written
  bool readHighNext = false;     // the low byte of a count has been read
  bool latched = false;
  uint16_t latchedCount = 0;
  uint16_t heldCount = 0;        // the count while stopped
  int64_t originClock = 0;       // input clock of the last load of 65536
  uint64_t ticksAtOrigin = 0;    // ticks counted since power-on, up to the origin
  // Interrupt flag.
  bool masked = false;
  bool maskFixed = false;        // the mask instant is known
  uint64_t ticksCaughtUp = 0;    // ticks counted by the last unmask
  uint64_t ticksAtMask = 0;      // ticks counted up to the mask instant
};

// Power-on at nowNs: counter 0 in mode 3 with its count of 65536 loaded at
// that instant, the tick count at startTicks (taken modulo one day),
// interrupts unmasked.
void PcTimerPowerOn(PcTimer& timer, int64_t nowNs, uint32_t startTicks);

// True when the next tick count read needs the present time; false inside a
// masked window whose instant is fixed (the caller may pass any time then).
bool PcTimerTickReadNeedsTime(const PcTimer& timer);
// True when the next read of port 0x40 needs the present time (false while
// a latched count is being read).
bool PcTimerCountReadNeedsTime(const PcTimer& timer);

// A byte written to port 0x43 (counter 0's control words; others are
// ignored) or 0x40 (the count, low byte then high byte). Other ports are
// ignored.
void PcTimerWritePort(PcTimer& timer, uint16_t port, uint8_t value, int64_t nowNs);
// A byte read from port 0x40: the latched count if there is one (held until
// both bytes have been read), else the running count; low byte first.
uint8_t PcTimerReadCount(PcTimer& timer, int64_t nowNs);
// Word 0 (0040:006C) or 1 (0040:006E) of the BIOS tick count.
uint16_t PcTimerReadTickWord(PcTimer& timer, int word, int64_t nowNs);
void PcTimerMask(PcTimer& timer);
void PcTimerUnmask(PcTimer& timer);

// Input clocks from power-on to nowNs (0 before power-on).
int64_t PcTimerClocks(const PcTimer& timer, int64_t nowNs);
