#include "kit/base/random.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// pcg32-global-demo's published first outputs for initstate 42, initseq 54.
TEST(Random, Pcg32MatchesTheReferenceOutputs) {
  Pcg32 rng = SeedPcg32(42u, 54u);
  const uint32_t expected[] = {0xa15c02b7, 0x7b47f409, 0xba1d3330, 0x83d2f293, 0xbfa4784b, 0xcbed606e};
  for (uint32_t e : expected) EXPECT_EQ(NextU32(rng), e);
}

TEST(Random, SubjectsGetDistinctReproducibleStreams) {
  Pcg32 a = SubjectGenerator(7, 1);
  Pcg32 b = SubjectGenerator(7, 1);
  Pcg32 c = SubjectGenerator(7, 2);
  Pcg32 d = SubjectGenerator(8, 1);
  uint32_t first = NextU32(a);
  EXPECT_EQ(first, NextU32(b));
  EXPECT_NE(first, NextU32(c));
  EXPECT_NE(first, NextU32(d));
  EXPECT_EQ(Mix64(0), 0xe220a8397b1dcdafull);  // SplitMix64's first output from state 0
}

TEST(Random, BoundedIsInRangeAndEven) {
  Pcg32 rng = SeedPcg32(1, 2);
  EXPECT_EQ(Bounded(rng, 0), 0u);
  EXPECT_EQ(Bounded(rng, 1), 0u);
  std::array<int, 7> counts{};
  const int draws = 70000;
  for (int k = 0; k < draws; ++k) {
    uint32_t v = Bounded(rng, 7);
    ASSERT_LT(v, 7u);
    ++counts[v];
  }
  for (int c : counts) EXPECT_NEAR(c, draws / 7, 400);  // about 5 standard deviations
  // A range just above 2^31 redraws about half the time and still stays in range.
  for (int k = 0; k < 1000; ++k) ASSERT_LT(Bounded(rng, 0x80000001u), 0x80000001u);
}

}  // namespace
