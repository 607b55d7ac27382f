// PCG32, Lemire's bounded integers and the seed mixing; see random.h.
#include "kit/base/random.h"

#include <cstddef>
#include <utility>

// Turns a seed and a subject number into a generator, and its output into bounded integers and
// shuffles. The state lives in the caller's Pcg32 and moves on with each draw, so the same calls
// in the same order give the same numbers.
uint64_t Mix64(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint32_t NextU32(Pcg32& rng) {
  uint64_t old = rng.state;
  rng.state = old * 6364136223846793005ull + rng.inc;
  uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
  uint32_t rot = static_cast<uint32_t>(old >> 59u);
  // The mask matters when rot is 0: a shift by 32 would be undefined, while 32 & 31 shifts by 0.
  return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

Pcg32 SeedPcg32(uint64_t initstate, uint64_t initseq) {
  Pcg32 rng;
  rng.state = 0;
  rng.inc = (initseq << 1u) | 1u;
  NextU32(rng);
  rng.state += initstate;
  NextU32(rng);
  return rng;
}

Pcg32 SubjectGenerator(uint64_t seed, uint64_t subject) {
  uint64_t initstate = Mix64(seed ^ Mix64(subject));
  return SeedPcg32(initstate, Mix64(initstate));
}

uint32_t Bounded(Pcg32& rng, uint32_t range) {
  if (range == 0) return 0;
  uint64_t m = static_cast<uint64_t>(NextU32(rng)) * range;
  uint32_t low = static_cast<uint32_t>(m);
  if (low < range) {
    // For range 6 this is 4294967290 % 6 = 4, so low words 0 to 3 are redrawn. The threshold is
    // below range, hence the cheap test before this division.
    uint32_t threshold = static_cast<uint32_t>(-range) % range;  // 2^32 mod range
    while (low < threshold) {
      m = static_cast<uint64_t>(NextU32(rng)) * range;
      low = static_cast<uint32_t>(m);
    }
  }
  return static_cast<uint32_t>(m >> 32);
}

void ShuffleInPlace(Pcg32& rng, std::vector<int>& values) {
  // j may be k - 1 itself, which leaves that element in place.
  for (size_t k = values.size(); k > 1; --k) {
    size_t j = Bounded(rng, static_cast<uint32_t>(k));
    std::swap(values[k - 1], values[j]);
  }
}
