/*
 * Checks how command-line words are divided between wordrt and the kit, and what wordrt's share
 * does to the program-wide settings. ApplyModeOptions fills those settings, and CopyScreenSettings
 * and ModeOptionsRefusal then answer for the options applied last. A test that reads them
 * therefore applies its own options first.
 */
#include "kit/wordrt/modeoptions.h"

#include <gtest/gtest.h>

#include "kit/study/studyrun.h"
#include "kit/wordrt/runsettings.h"
#include "trialfiles/experimentsettings.h"

namespace {

using Args = std::vector<std::string>;

TEST(ModeOptions, SplitTakesValuesAsWordrtDoes) {
  // -input takes one word, so b.dat falls to the kit. Names are matched by case, which sends -Dots
  // there too, while a -cond cut short by the end of the list stays with wordrt.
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
  // The 25 set by the earlier call is gone, because -cond was not given again.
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

// The waits before onset as wordrt's options set them, and the session's
// estimate of a run from them: no dot delay without dots, a negative wait as
// none, a prime with its masks.
TEST(ModeOptions, WaitsBeforeOnsetAndTheRunsLength) {
  struct Case {
    Args options;
    int waitsMs;
  };
  for (const Case& c : {Case{{}, 590}, Case{{"-dotdelay", "400"}, 990}, Case{{"-nodots", "-dotdelay", "400"}, 590},
                        Case{{"-iti", "-100", "-delay", "50"}, 50},
                        Case{{"-prime", "50", "-mask", "500", "-bmask", "30"}, 500 + 580}}) {
    ApplyModeOptions(c.options);
    EXPECT_EQ(CopyScreenSettings().waitsToOnsetMs, c.waitsMs) << (c.options.empty() ? "" : c.options[0]);
  }
  // -nodots cancels the 1000, leaving waits of 500 + 100 = 600 ms. 60 trials of 2.1 s make 126 s,
  // shown as about 2 min.
  ApplyModeOptions({"-nodots", "-dotdelay", "1000", "-iti", "500", "-delay", "100"});
  EXPECT_EQ(ExpectedDuration(60, CopyScreenSettings().waitsToOnsetMs), "about 2 min (60 trials of about 2.1 s)");
}

}  // namespace
