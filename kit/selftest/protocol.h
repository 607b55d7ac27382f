// What the harness and the floor program agree on: the emulated timer's rate,
// the length of wordrt's busy waits in true time and the one-decimal rounding
// of a recorded reaction time. The results file's name is wordrt's own
// (kit/wordrt/wordrtfiles.h).
#pragma once
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <time.h>

namespace rtbench {

// The PC timer's nominal input clock; one fine clock unit is 64 of its clocks.
constexpr double kPitHz = 1193182.0;
constexpr double kUnitMs = 64.0 * 1000.0 / kPitHz;  // about 0.053638 ms
// The rate wordrt converts units with; a true interval T reads as
// T * kRateFactor.
constexpr double kProgramUnitsPerMs = 18.645;
constexpr double kRateFactor = 1.0 / (kUnitMs * kProgramUnitsPerMs);

// CLOCK_MONOTONIC in nanoseconds.
inline int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Mean true length of a busy wait of ms milliseconds on the fine clock: the
// wait ends at the first reading at least q - 9 units past a start reading
// taken at a random phase of its unit, so it lasts between q - 10 and q - 9
// units. 0 for ms of 0 or less (one further reading).
inline double WaitMeanMs(int32_t ms) {
  int32_t q = int32_t(int64_t(ms) * 18645 / 1000);
  if (q - 10 < 0) return 0.0;
  return (double(q) - 9.5) * kUnitMs;
}

// The one-decimal text of a reaction time, right-aligned in 6 characters,
// ties away from zero: the same rounding the recorded times carry.
inline std::string ReactionTimeText(double ms) {
  double tenths = std::floor(std::fabs(ms) * 10.0 + 0.5);
  char text[48];
  std::snprintf(text, sizeof text, "%s%.1f", (ms < 0) ? "-" : "", tenths / 10.0);
  char field[56];
  std::snprintf(field, sizeof field, "%6s", text);
  return field;
}

}  // namespace rtbench
