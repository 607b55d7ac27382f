// The kit's random numbers, the same on every machine and compiler: the PCG32
// generator (O'Neill's pcg32, "XSH RR" output of a 64-bit LCG), unbiased
// bounded integers by Lemire's nearly divisionless method, and the mixing
// that derives one generator per subject from a seed.
#pragma once
#include <cstdint>
#include <vector>

struct Pcg32 {
  uint64_t state = 0;
  uint64_t inc = 1;  // always odd: the stream
};

// SplitMix64's step and finaliser: x + 0x9E3779B97F4A7C15, then
// (x ^ x>>30) * 0xBF58476D1CE4E5B9, (x ^ x>>27) * 0x94D049BB133111EB, x ^ x>>31.
uint64_t Mix64(uint64_t x);

// pcg32_srandom_r: state 0, inc = initseq << 1 | 1, one step, state += initstate, one step.
Pcg32 SeedPcg32(uint64_t initstate, uint64_t initseq);

// The generator of one subject: initstate = Mix64(seed ^ Mix64(subject)),
// initseq = Mix64(initstate). Different subjects get unrelated streams.
Pcg32 SubjectGenerator(uint64_t seed, uint64_t subject);

// The next 32-bit output.
uint32_t NextU32(Pcg32& rng);

// A uniform integer in [0, range) without bias (Lemire 2019): the high word
// of a 32x32 product, with the rare low words below 2^32 mod range redrawn.
// range 0 gives 0 and draws nothing.
uint32_t Bounded(Pcg32& rng, uint32_t range);

// Fisher-Yates with Bounded, from the last element down.
void ShuffleInPlace(Pcg32& rng, std::vector<int>& values);
