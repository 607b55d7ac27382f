#include "kit/wordrt/modeoptions.h"

#include <gtest/gtest.h>

#include "trialfiles/experimentsettings.h"

namespace {

using Args = std::vector<std::string>;

TEST(ModeOptions, SplitTakesValuesAsWordrtDoes) {
  SplitArguments s = SplitModeOptions({"--list", "-pairs", "-prime", "50", "-iti", "-dots", "-input", "a.dat",
                                       "b.dat", "-Dots", "-cond", "3"});
  EXPECT_EQ(s.wordrt, (Args{"-pairs", "-prime", "50", "-iti", "-dots", "-input", "a.dat", "-cond", "3"}));
  EXPECT_EQ(s.kit, (Args{"--list", "b.dat", "-Dots"}));
}

TEST(ModeOptions, AppliedByTheRunnersParserFromTheDefaults) {
  ApplyModeOptions({"-compound", "-cond", "3", "25", "-multiple"});
  EXPECT_TRUE(settings.compoundMode);
  EXPECT_FALSE(settings.singleWordCentring);
  EXPECT_EQ(settings.ConditionOffsets[3], 25);
  ApplyModeOptions({"-prime", "40", "-compound"});
  EXPECT_TRUE(settings.pairsMode);
  EXPECT_TRUE(settings.compoundMode);
  EXPECT_EQ(settings.ConditionOffsets[3], 0);
  ApplyModeOptions({});
  EXPECT_FALSE(settings.pairsMode);
  EXPECT_TRUE(settings.singleWordCentring);
  EXPECT_TRUE(TextEquals(settings.inputFileName, "infile.dat"));
}

// What wordrt would refuse is kept for the options last applied.
TEST(ModeOptions, RefusalOfTheOptionsLastApplied) {
  ApplyModeOptions({"-mask", "500"});
  EXPECT_EQ(ModeOptionsRefusal(), "-mask, -bmask and -maskchar need -prime ###");
  ApplyModeOptions({"-prime", "50", "-mask", "500"});
  EXPECT_EQ(ModeOptionsRefusal(), "");
  EXPECT_EQ(settings.maskMs, 500);
  ApplyModeOptions({"-bmask", "30"});
  ApplyModeOptions({});
  EXPECT_EQ(ModeOptionsRefusal(), "");
}

}  // namespace
