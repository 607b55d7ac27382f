// The virtual subject's behaviour: how long it pauses at the fixation star,
// how fast and how well it answers. Every draw comes from the kit's PCG32
// through transforms written out here, so that a seed gives the same subject
// on every machine and library.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kit/base/random.h"

struct SubjectModel {
  double muMs = 500, sigmaMs = 50, tauMs = 150;  // ex-Gaussian reaction time
  double accuracy = 0.95;                        // chance of the correct hand
  double unrecognised = 0;                       // chance of a key of neither group
  std::map<int, double> effectMs;                // condition code -> shift of the time
  double fixationMinMs = 400, fixationMaxMs = 900;  // pause before the space bar
  double breakPauseMs = 1500;                    // pause before the C at the break screen
};

// What the subject will do on one trial, drawn before the trial is shown.
struct PlannedAnswer {
  double fixationPauseMs = 0;
  double reactionTimeMs = 0;  // from onset to the key, at least kMinimumReactionMs
  char key = 0;
  int side = 0;               // the side wordrt scores the key as: 1 right, 0 left or unrecognised
  bool correct = false;       // the correct flag wordrt must record for this key
  bool unrecognisedKey = false;
};

constexpr double kMinimumReactionMs = 1.0;

// The keys of each group, as wordrt sorts them, and unrecognised keys the
// subject may slip onto (none of them the space bar or the break screen's C).
extern const char kLeftKeys[];
extern const char kRightKeys[];
extern const char kUnrecognisedKeys[];

struct SubjectRandom {
  // The generator of subject number (1-based) of a run seeded with seed.
  SubjectRandom(uint64_t seed, int subject);
  double Unit();                    // [0, 1): 53 bits from two 32-bit draws
  uint32_t Below(uint32_t bound);   // [0, bound) without bias
  double Normal();                  // standard normal, Box-Muller (cosine branch)
  double Exponential(double mean);  // inverse transform; 0 for mean <= 0
  Pcg32 rng;
};

// The keys the subject has used: each hand goes through all of its keys in
// turn, and so do the slips, so that a pilot presses every key wordrt knows.
struct KeyCycle {
  unsigned next[3] = {0, 0, 0};  // left, right, unrecognised
};

// Draws one trial's answer for a trial with this answer and condition code,
// in a fixed order of draws: fixation pause, time, correctness, slip; the
// key is the next of its group.
PlannedAnswer PlanAnswer(SubjectRandom& random, KeyCycle& keys, const SubjectModel& model, int16_t answerCode,
                         int16_t conditionCode);

// The correct flag wordrt records for a key of this side: 1 for the right
// hand and an answer above 0, or for side 0 and an answer of 0 or below.
bool ScoredCorrect(int side, int16_t answerCode);
