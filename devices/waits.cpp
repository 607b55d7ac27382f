#include "devices/waits.h"

namespace {

constexpr int64_t kUnitsPerDay = int64_t{1573040} * 1024;  // the BIOS's midnight
constexpr int64_t kHalfDayUnits = kUnitsPerDay / 2;
constexpr int64_t kUnitsPerSecond = 18645;                 // per 1000 ms
constexpr int64_t kWaitShortening = 10;

}  // namespace

// Polls the clock without pause: a sleep or a yield would hand the end of the
// wait to the host's scheduler, whose latency is many fine clock units.
//
// Returns at the first reading beyond start + (ms * 18645) / 1000 - 10, the
// quotient truncated toward zero; 0 or less returns after one reading. A fall
// of more than half a day between two readings is the BIOS's midnight reset:
// the readings after it count on from the day's end, so the wait ends on time.
// Never sleeps, allocates or makes a system call of its own.
void WaitMs(int32_t ms) {
  FineTime start = ReadFineClock();
  int64_t targetUnits = start + ms * kUnitsPerSecond / 1000 - kWaitShortening;
  FineTime previous = start;
  int64_t dayUnits = 0;  // a day for every midnight reset seen
  for (;;) {
    FineTime now = ReadFineClock();
    if (int64_t{now} < int64_t{previous} - kHalfDayUnits) dayUnits += kUnitsPerDay;
    previous = now;
    if (now + dayUnits > targetUnits) return;
  }
}

// (t2 - t1) / 18.645 milliseconds, negative when t2 is before t1. A
// difference below minus half a day has the midnight reset between the
// readings, and counts on across it.
double ElapsedMs(FineTime t1, FineTime t2) {
  int64_t elapsedUnits = int64_t{t2} - int64_t{t1};
  if (elapsedUnits < -kHalfDayUnits) elapsedUnits += kUnitsPerDay;
  return static_cast<double>(elapsedUnits) / 18.645;
}
