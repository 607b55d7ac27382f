// The virtual subject's draws: the ex-Gaussian's moments, the accuracy, the
// slips and the condition shifts come out as asked, and a seed gives the
// same subject again while another subject number gives another.
#include "kit/pilot/subjectmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

TEST(SubjectModel, DrawsTheAskedDistributionAndScoresKeysAsWordrtDoes) {
  SubjectModel m;
  m.muMs = 400;
  m.sigmaMs = 40;
  m.tauMs = 100;
  m.accuracy = 0.8;
  m.unrecognised = 0.1;
  m.effectMs[2] = 30;
  SubjectRandom random(42, 1);
  KeyCycle keys;
  const int n = 40000;
  double sum[3] = {}, squares = 0;
  int count[3] = {}, correct = 0, slips = 0;
  for (int i = 0; i < n; ++i) {
    int16_t answer = int16_t(i % 2);
    int16_t condition = int16_t(1 + i % 2);
    PlannedAnswer a = PlanAnswer(random, keys, m, answer, condition);
    sum[condition] += a.reactionTimeMs;
    ++count[condition];
    if (condition == 1) squares += (a.reactionTimeMs - 500) * (a.reactionTimeMs - 500);
    EXPECT_GE(a.fixationPauseMs, m.fixationMinMs);
    EXPECT_LE(a.fixationPauseMs, m.fixationMaxMs);
    // The flag wordrt must record follows from the key alone.
    int side = std::strchr(kRightKeys, a.key) != nullptr ? 1 : 0;
    ASSERT_EQ(a.side, side) << a.key;
    ASSERT_EQ(a.correct, side == 1 ? answer > 0 : answer <= 0) << a.key;
    ASSERT_EQ(a.unrecognisedKey, std::strchr(kLeftKeys, a.key) == nullptr && side == 0) << a.key;
    ASSERT_NE(a.key, ' ');
    ASSERT_NE(a.key, 'C');
    correct += a.correct && !a.unrecognisedKey ? 1 : 0;
    slips += a.unrecognisedKey ? 1 : 0;
  }
  // Ex-Gaussian: mean mu + tau, sd sqrt(sigma^2 + tau^2); the shift moves the mean.
  EXPECT_NEAR(sum[1] / count[1], 500, 2.5);
  EXPECT_NEAR(std::sqrt(squares / count[1]), std::sqrt(40.0 * 40 + 100 * 100), 3);
  EXPECT_NEAR(sum[2] / count[2] - sum[1] / count[1], 30, 3.5);
  EXPECT_NEAR(double(slips) / n, 0.1, 0.01);
  EXPECT_NEAR(double(correct) / (n - slips), 0.8, 0.01);
}

TEST(SubjectModel, ASeedGivesTheSameSubjectAndSubjectsDiffer) {
  SubjectModel m;
  auto plan = [&](uint64_t seed, int subject) {
    SubjectRandom random(seed, subject);
    KeyCycle keys;
    std::string keysTyped;
    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
      PlannedAnswer a = PlanAnswer(random, keys, m, int16_t(i % 3 - 1), 1);
      keysTyped += a.key;
      times.push_back(a.reactionTimeMs);
    }
    return std::make_pair(keysTyped, times);
  };
  EXPECT_EQ(plan(7, 1), plan(7, 1));
  EXPECT_NE(plan(7, 1).second, plan(7, 2).second);
  EXPECT_NE(plan(7, 1).second, plan(8, 1).second);
}

}  // namespace
