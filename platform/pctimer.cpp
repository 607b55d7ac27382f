#include "platform/pctimer.h"

#include "platform/ports.h"

namespace {

constexpr int64_t kStallLimitNs =
    kPcTimerStallLimitClocks * kPcTimerClockDenominator / kPcTimerClockNumerator;

// The time of an access: never before the latest one the model has seen, so
// that a caller's clock stepping back cannot run the counter backwards.
int64_t Advance(PcTimer& timer, int64_t nowNs) {
  if (nowNs < timer.lastNs) nowNs = timer.lastNs;
  timer.lastNs = nowNs;
  return nowNs;
}

// Every end of count since power-on up to clock (while stopped: every end
// before the stop).
uint64_t TicksEnded(const PcTimer& timer, int64_t clock) {
  if (!timer.running) return timer.ticksAtOrigin;
  int64_t sinceOrigin = clock - timer.originClock;
  if (sinceOrigin < 0) return timer.ticksAtOrigin;
  return timer.ticksAtOrigin + static_cast<uint64_t>(sinceOrigin / kPcTimerPeriodClocks);
}

// The ticks the BIOS has counted by clock with interrupts unmasked: every
// end of count once the interrupt's latency has passed, and every one that
// was pending at the last unmask.
uint64_t TicksCounted(const PcTimer& timer, int64_t clock) {
  uint64_t counted = TicksEnded(timer, clock - kPcTimerInterruptLatencyClocks);
  return counted > timer.ticksCaughtUp ? counted : timer.ticksCaughtUp;
}

// The count at clock; 65536 reads as 0.
uint16_t CountAt(const PcTimer& timer, int64_t clock) {
  if (!timer.running) return timer.heldCount;
  int64_t sinceOrigin = clock - timer.originClock;
  if (sinceOrigin < 0) sinceOrigin = 0;
  int64_t inPeriod = sinceOrigin % kPcTimerPeriodClocks;
  if (timer.mode == 3) {
    int64_t inHalf = inPeriod % (kPcTimerPeriodClocks / 2);
    return static_cast<uint16_t>((kPcTimerPeriodClocks - 2 * inHalf) & 0xFFFF);
  }
  return static_cast<uint16_t>((kPcTimerPeriodClocks - inPeriod) & 0xFFFF);
}

// Fixes the instant of a masked window that no access has fixed yet.
void FixMask(PcTimer& timer, int64_t clock) {
  if (timer.masked && !timer.maskFixed) {
    timer.ticksAtMask = TicksCounted(timer, clock);
    timer.maskFixed = true;
  }
}

// An access to counter 0 at the present time: returns its input clock.
int64_t TouchCounter(PcTimer& timer, int64_t nowNs) {
  int64_t clock = PcTimerClocks(timer, Advance(timer, nowNs));
  FixMask(timer, clock);
  return clock;
}

// Ticks counted since power-on, as a read of the tick count sees them.
uint64_t TicksSeen(PcTimer& timer, int64_t nowNs) {
  if (!timer.masked) return TicksCounted(timer, PcTimerClocks(timer, Advance(timer, nowNs)));
  if (!timer.maskFixed) {
    // A stall of the host since the last access is taken to have come
    // after the mask, up to the limit.
    int64_t limitNs = timer.lastNs + kStallLimitNs;
    int64_t atNs = Advance(timer, nowNs);
    if (atNs > limitNs) atNs = limitNs;
    FixMask(timer, PcTimerClocks(timer, atNs));
  }
  return timer.ticksAtMask;
}

uint8_t ByteOf(uint16_t count, bool high) {
  return static_cast<uint8_t>(high ? count >> 8 : count & 0xFF);
}

}  // namespace

int64_t PcTimerClocks(const PcTimer& timer, int64_t nowNs) {
  if (nowNs <= timer.powerOnNs) return 0;
  return (nowNs - timer.powerOnNs) * kPcTimerClockNumerator / kPcTimerClockDenominator;
}

void PcTimerPowerOn(PcTimer& timer, int64_t nowNs, uint32_t startTicks) {
  timer = PcTimer{};
  timer.powerOnNs = nowNs;
  timer.lastNs = nowNs;
  timer.startTicks = startTicks % kBiosTicksPerDay;
  timer.originClock = -1;
}

bool PcTimerTickReadNeedsTime(const PcTimer& timer) {
  return !(timer.masked && timer.maskFixed);
}

bool PcTimerCountReadNeedsTime(const PcTimer& timer) { return !timer.latched; }

void PcTimerWritePort(PcTimer& timer, uint16_t port, uint8_t value, int64_t nowNs) {
  if (port == kTimerControlPort) {
    if ((value & 0xC0) != 0) return;  // counters 1 and 2, read-back
    int64_t clock = TouchCounter(timer, nowNs);
    int access = (value >> 4) & 3;
    if (access == 0) {  // counter latch; a second one before the read is ignored
      if (!timer.latched) {
        timer.latchedCount = CountAt(timer, clock);
        timer.latched = true;
      }
      return;
    }
    if (access != 3) return;  // low-only and high-only access: not modelled
    int mode = (value >> 1) & 3;  // modes 6 and 7 are 2 and 3
    if (mode != 2 && mode != 3) return;
    timer.ticksAtOrigin = TicksEnded(timer, clock);
    timer.heldCount = CountAt(timer, clock);
    timer.running = false;
    timer.mode = static_cast<uint8_t>(mode);
    timer.latched = false;
    timer.writeHighNext = false;
    timer.readHighNext = false;
    return;
  }
  if (port != kTimerCounter0Port || timer.running) return;
  int64_t clock = TouchCounter(timer, nowNs);
  if (!timer.writeHighNext) {
    timer.writeHighNext = true;
    return;
  }
  // Both bytes written: the count of 65536 (whatever bytes) starts now.
  timer.writeHighNext = false;
  timer.running = true;
  timer.originClock = clock - 1;
}

uint8_t PcTimerReadCount(PcTimer& timer, int64_t nowNs) {
  bool high = timer.readHighNext;
  timer.readHighNext = !high;
  if (timer.latched) {
    if (high) timer.latched = false;
    return ByteOf(timer.latchedCount, high);
  }
  return ByteOf(CountAt(timer, TouchCounter(timer, nowNs)), high);
}

uint16_t PcTimerReadTickWord(PcTimer& timer, int word, int64_t nowNs) {
  uint64_t ticks = (timer.startTicks + TicksSeen(timer, nowNs)) % kBiosTicksPerDay;
  return static_cast<uint16_t>(word == 0 ? ticks & 0xFFFF : (ticks >> 16) & 0xFFFF);
}

void PcTimerMask(PcTimer& timer) {
  if (timer.masked) return;
  timer.masked = true;
  timer.maskFixed = false;
}

void PcTimerUnmask(PcTimer& timer) {
  // Every end of count pending by the latest access is counted at once,
  // except one in that access's own input clock (its interrupt is still
  // being raised): the count 0 is never seen with its tick counted.
  uint64_t pending = TicksEnded(timer, PcTimerClocks(timer, timer.lastNs) - 1);
  if (pending > timer.ticksCaughtUp) timer.ticksCaughtUp = pending;
  timer.masked = false;
  timer.maskFixed = false;
}
