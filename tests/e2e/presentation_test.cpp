// What a trial shows, end to end at 80 by 25: rows 11 to 14 in each mode,
// step by step where a long wait lets the steps be seen apart.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/ptyharness.h"
#include "tests/e2e/trialrows.h"

namespace {

const TrialLines kPair = {"doctor", "nurse", "1", "5", "301"};
const TrialLines kShortPrime = {"cat", "elephant", "1", "5", "301"};

TEST(Presentation, RowsElevenToFourteenStepByStep) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    TrialLines trial;
    std::vector<Frame> frames;  // in order; the last one stands at onset
  } const cases[] = {
      // Normal: dots framing the stimulus, centred on column 40.
      {"dots", {"-delay", "0"}, {"house", "1", "4", "101"}, {{{At(38, Dots(5)), At(38, "house"), At(38, Dots(5)), ""}}}},
      {"dots before the stimulus",
       {"-delay", "3000"},
       {"house", "1", "4", "101"},
       {{{At(38, Dots(5)), "", At(38, Dots(5)), ""}}, {{At(38, Dots(5)), At(38, "house"), At(38, Dots(5)), ""}}}},
      {"no dots", {"-delay", "0", "-nodots"}, {"house", "1", "4", "101"}, {{{"", At(38, "house"), "", ""}}}},
      {"erased dots", {"-delay", "0", "-erasedots"}, {"house", "1", "4", "101"}, {{{"", At(38, "house"), "", ""}}}},
      {"even length", {"-delay", "0", "-nodots"}, {"hand", "1", "4", "101"}, {{{"", At(38, "hand"), "", ""}}}},
      // Centred on the text before the last blank, unless -multiple.
      {"single word centring",
       {"-delay", "0"},
       {"big house", "1", "4", "101"},
       {{{At(39, Dots(3)), At(39, "big house"), At(39, Dots(3)), ""}}}},
      {"multiple",
       {"-delay", "0", "-multiple"},
       {"big house", "1", "4", "101"},
       {{{At(36, Dots(9)), At(36, "big house"), At(36, Dots(9)), ""}}}},
      // Compound: the preview stands where it will stand in the whole word.
      {"compound first part",
       {"-delay", "3000", "-compound", "-nodots"},
       {"doghouse", "1", "4", "1", "3", "201"},
       {{{"", At(36, "dog"), "", ""}}, {{"", At(36, "doghouse"), "", ""}}}},
      {"compound second part",
       {"-delay", "3000", "-compound", "-nodots"},
       {"doghouse", "2", "4", "1", "3", "201"},
       {{{"", At(39, "house"), "", ""}}, {{"", At(36, "doghouse"), "", ""}}}},
      {"compound with dots",
       {"-delay", "3000", "-compound"},
       {"doghouse", "1", "4", "1", "3", "201"},
       {{{At(36, Dots(8)), At(36, "dog"), At(36, Dots(8)), ""}}, {{At(36, Dots(8)), At(36, "doghouse"), At(36, Dots(8)), ""}}}},
      {"compound condition offset",
       {"-delay", "3000", "-compound", "-nodots", "-cond", "3", "2"},
       {"doghouse", "1", "4", "1", "3", "201"},
       {{{"", At(36, "dogho"), "", ""}}, {{"", At(36, "doghouse"), "", ""}}}},
      {"compound other type",
       {"-delay", "0", "-compound", "-nodots"},
       {"doghouse", "3", "4", "1", "3", "201"},
       {{{"", At(36, "doghouse"), "", ""}}}},
      // Pairs: the second word below, from the first word's column.
      {"pairs", {"-pairs"}, kPair, {{{"", At(37, "doctor"), "", At(37, "nurse")}}}},
      {"pairs with dots", {"-pairs", "-dots"}, kPair, {{{At(37, Dots(6)), At(37, "doctor"), At(37, Dots(6)), At(37, "nurse")}}}},
      // Primed pairs: the prime alone, then the target centred in its place.
      {"primed pair",
       {"-prime", "3000"},
       kPair,
       {{{"", At(37, "doctor"), "", ""}}, {{"", At(38, "nurse"), "", ""}}}},
      // Masked primes: the mask over the columns of both words, the prime
      // written into it, the target alone at onset.
      {"forward mask",
       {"-prime", "1200", "-mask", "1200"},
       kShortPrime,
       {{{"", At(36, "########"), "", ""}}, {{"", At(36, "###cat##"), "", ""}}, {{"", At(36, "elephant"), "", ""}}}},
      {"backward mask in its own character",
       {"-prime", "1200", "-bmask", "1200", "-maskchar", "\xE2\x96\x88"},
       kShortPrime,
       {{{"", At(39, "cat"), "", ""}},
        {{"", At(36, "\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88"), "", ""}},
        {{"", At(36, "elephant"), "", ""}}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-iti", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(args, {{"infile.dat", StimulusFile({c.trial})}}))) << s.err;
    // Unprimed pairs have the star a row lower.
    bool pairs = std::find(c.args.begin(), c.args.end(), "-pairs") != c.args.end();
    ASSERT_TRUE(PassFixation(s, 40, pairs ? 13 : 12)) << c.what << "\n" << ScreenDump(s);
    ExpectSteps(s, c.what, c.frames);
    std::string others;
    for (int row = 1; row <= 25; ++row) {
      if (row < 11 || row > 14) others += RowTrimmed(s, row);
    }
    EXPECT_EQ(others, "") << c.what << ": rows outside 11 to 14\n" << ScreenDump(s);
    ASSERT_TRUE(TypeKeys(s, "l"));
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 0) << c.what;
  }
}

// Several trials of mixed answers: the results file matches byte for byte
// but for the reaction time digits.
TEST(TrialFiles, ResultsOfAPairsRunMatchTheKeysTyped) {
  const std::vector<TrialLines> trials = {
      {"doctor", "nurse", "1 related", "5 (list B)", "301"},
      {"bread", "stone", "0", "6", "302"},
      {"cat", "dog", "1", "5", "-303"},
      {"", "", "$1", "+7", "$FFFF"},
  };
  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-pairs"}, {{"infile.dat", StimulusFile(trials)}}))) << s.err;
  const char* const keys[] = {"p", "o", "q", "["};
  const char* const second[] = {"nurse", "stone", "dog", ""};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(PassFixation(s, 40, 13)) << "trial " << i + 1 << "\n" << ScreenDump(s);
    if (*second[i] != '\0') {
      ASSERT_TRUE(WaitForRowText(s, 14, second[i])) << "trial " << i + 1 << "\n" << ScreenDump(s);
    }
    ASSERT_TRUE(TypeKeys(s, keys[i]));
  }
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")),
            Record(1, 1, 1, 5, 301) + Record(2, 0, 0, 6, 302) + Record(3, 0, 1, 5, -303) + Record(4, 1, 1, 7, -1));
}

// One run per mode: the keys typed at onset and the results file they leave,
// byte for byte but for the reaction time digits.
TEST(TrialFiles, ResultsOfEachModeMatchTheKeysTyped) {
  struct Step {
    int row;           // where the last text of the display stands at onset
    const char* text;
    const char* key;
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int starRow;
    std::vector<TrialLines> trials;
    std::vector<Step> steps;
    std::string records;
  } const cases[] = {
      {"normal",
       {},
       12,
       {{"house", "1", "1", "101"}, {"blorp", "0", "2", "102"}, {"table", "1", "1", "103"}},
       {{12, "house", "l"}, {12, "blorp", "l"}, {12, "table", "Q"}},
       Record(1, 1, 1, 1, 101) + Record(2, 0, 0, 2, 102) + Record(3, 0, 1, 1, 103)},
      {"compound",
       {"-compound", "-cond", "4", "1"},
       12,
       {{"doghouse", "1", "4", "1", "3", "201"}, {"blackbird", "2", "6", "0", "4", "202"}},
       {{12, "doghouse", "/"}, {12, "blackbird", "z"}},
       Record(1, 1, 1, 3, 201) + Record(2, 1, 0, 4, 202)},
      {"primed pairs",
       {"-prime", "50"},
       12,
       {{"doctor", "nurse", "1", "5", "301"}, {"bread", "stone", "0", "6", "302"}},
       {{12, "nurse", "l"}, {12, "stone", "o"}},
       Record(1, 1, 1, 5, 301) + Record(2, 0, 0, 6, 302)},
      {"compound pairs",
       {"-pairs", "-compound"},
       13,
       {{"sunflower", "seed", "1", "4", "1", "2", "401"}, {"rainbow", "trout", "2", "5", "-1", "3", "402"}},
       {{14, "seed", "x"}, {14, "trout", "a"}},
       Record(1, 0, 1, 2, 401) + Record(2, 1, -1, 3, 402)},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-iti", "0", "-delay", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(args, {{"infile.dat", StimulusFile(c.trials)}}))) << c.what << ": " << s.err;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      ASSERT_TRUE(PassFixation(s, 40, c.starRow)) << c.what << ", trial " << i + 1 << "\n" << ScreenDump(s);
      ASSERT_TRUE(Respond(s, c.steps[i].row, c.steps[i].text, c.steps[i].key))
          << c.what << ", trial " << i + 1 << "\n" << ScreenDump(s);
    }
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 0) << c.what;
    EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), c.records) << c.what;
  }
}

}  // namespace
