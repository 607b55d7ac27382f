/*
 * Draws a virtual subject's behaviour on each trial from one seeded generator and works out how
 * its key will be scored. PlanAnswer takes random numbers from SubjectRandom and keys from
 * KeyCycle; the caller owns both and each call advances them, so trials must be planned in the
 * same order for a seed to give the same run.
 */
#include "kit/pilot/subjectmodel.h"

#include <cmath>

const char kLeftKeys[] = "sadwqezxc";
const char kRightKeys[] = ";l',./op[";
const char kUnrecognisedKeys[] = "SLkgh5";

SubjectRandom::SubjectRandom(uint64_t seed, int subject)
    : rng(SubjectGenerator(seed, static_cast<uint64_t>(subject))) {}

double SubjectRandom::Unit() {
  uint64_t high = NextU32(rng) >> 6;  // 26 bits
  uint64_t low = NextU32(rng) >> 5;   // 27 bits
  // The largest result is (2^53 - 1) / 2^53, so 1 itself is not reached.
  return double((high << 27) | low) * 0x1.0p-53;
}

uint32_t SubjectRandom::Below(uint32_t bound) { return Bounded(rng, bound); }

double SubjectRandom::Normal() {
  double u1 = 1.0 - Unit();  // (0, 1]: the logarithm stays finite
  double u2 = Unit();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
}

double SubjectRandom::Exponential(double mean) {
  double u = 1.0 - Unit();
  return mean > 0 ? -mean * std::log(u) : 0.0;
}

bool ScoredCorrect(int side, int16_t answerCode) {
  return side == 1 ? answerCode > 0 : answerCode <= 0;
}

PlannedAnswer PlanAnswer(SubjectRandom& random, KeyCycle& keys, const SubjectModel& model, int16_t answerCode,
                         int16_t conditionCode) {
  PlannedAnswer a;
  double span = model.fixationMaxMs - model.fixationMinMs;
  a.fixationPauseMs = model.fixationMinMs + (span > 0 ? span * random.Unit() : 0.0);
  double rt = model.muMs + model.sigmaMs * random.Normal() + random.Exponential(model.tauMs);
  auto effect = model.effectMs.find(conditionCode);
  if (effect != model.effectMs.end()) rt += effect->second;
  a.reactionTimeMs = std::fmax(rt, kMinimumReactionMs);
  bool rightHandCorrect = answerCode > 0;
  bool handCorrect = random.Unit() < model.accuracy;
  bool slip = random.Unit() < model.unrecognised;
  // Equal flags mean the right hand: answer code 0 with handCorrect false gives side 1, the wrong
  // hand.
  a.side = (rightHandCorrect == handCorrect) ? 1 : 0;
  if (slip) {
    a.unrecognisedKey = true;
    a.side = 0;
    // The minus 1 leaves out the terminating null; the seventh slip starts again at S.
    a.key = kUnrecognisedKeys[keys.next[2]++ % (sizeof kUnrecognisedKeys - 1)];
  } else {
    a.key = a.side == 1 ? kRightKeys[keys.next[1]++ % (sizeof kRightKeys - 1)]
                        : kLeftKeys[keys.next[0]++ % (sizeof kLeftKeys - 1)];
  }
  a.correct = ScoredCorrect(a.side, answerCode);
  return a;
}
