/*
 * Checks the run settings, first as plain defaults and then as changed by command-line switches.
 * Arguments are installed with SetCommandLineArguments before ReadSettings parses them into the
 * global settings, dotChar and trialNumber. These globals outlive each test, so stale values are
 * planted or left behind to show that they get overwritten.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/commandline.h"
#include "control/driver.h"
#include "control/settings.h"

namespace {

TEST(Settings, DefaultsOfARun) {
  // Non-default values first, so the checks below can't pass on what was already there.
  settings.itiMs = 1;
  settings.pairsMode = true;
  settings.ConditionOffsets[4] = 9;
  SetDefaultSettings();
  EXPECT_EQ(settings.itiMs, 500);
  EXPECT_EQ(settings.delayMs, 90);
  EXPECT_TRUE(settings.dotsOn);
  EXPECT_FALSE(settings.eraseDots);
  EXPECT_EQ(settings.dotDelayMs, 0);
  EXPECT_TRUE(settings.singleWordCentring);
  EXPECT_FALSE(settings.compoundMode);
  EXPECT_FALSE(settings.pairsMode);
  EXPECT_EQ(settings.primeMs, 0);
  EXPECT_TRUE(TextEquals(settings.experimentName, "dummy"));
  EXPECT_TRUE(TextEquals(settings.subjectId, "00"));
  EXPECT_TRUE(TextEquals(settings.inputFileName, "infile.dat"));
  EXPECT_EQ(settings.pauseBeforeTrial, 0.0);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(settings.ConditionOffsets[k], 0) << "condition " << k;
  EXPECT_TRUE(TextEquals(breakMessage, "** You will now receive a short break **"));
  EXPECT_EQ(breakMessage.length, 40);
}

struct DotCharCase {
  std::vector<const char*> args;
  uint8_t dotChar;
  bool pairsMode;
};

// Switch order matters: -pairs and -prime turn the dots off, and a later -dots turns them on again
// without leaving pairs mode.
const DotCharCase kDotCharCases[] = {
    // Dots on
    {{"-x"}, 0xFA, false},
    {{"-nodots", "-dots"}, 0xFA, false},
    {{"-pairs", "-dots"}, 0xFA, true},
    {{"-prime", "30", "-dots"}, 0xFA, true},
    // Dots off
    {{"-nodots"}, 32, false},
    {{"-pairs"}, 32, true},
    {{"-dots", "-prime", "30"}, 32, true},
};

// ReadSettings chooses dotChar once the whole command line has been read.
TEST(Settings, DotCharFollowsTheFinalDotsSetting) {
  for (const DotCharCase& c : kDotCharCases) {
    std::vector<std::string> storage = {"wordrt"};
    for (const char* a : c.args) storage.push_back(a);
    // Pointers are taken only once storage is complete, since a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    SetCommandLineArguments(static_cast<int>(storage.size()), argv.data());

    std::string joined;
    for (const char* a : c.args) joined += std::string(" ") + a;
    // Neither 0 nor 7 is an expected result, so ReadSettings must set both variables itself.
    dotChar = 0;
    trialNumber = 7;
    ReadSettings();
    EXPECT_EQ(dotChar, c.dotChar) << "arguments" << joined;
    EXPECT_EQ(settings.pairsMode, c.pairsMode) << "arguments" << joined;
    EXPECT_EQ(trialNumber, 0) << "arguments" << joined;
  }
}

// SetDefaultSettings isn't called here, so ReadSettings has to restore defaults itself, even after
// a run that left pairs mode on.
TEST(Settings, OnlyNoDotsKeepsEveryOtherDefault) {
  std::string nodots = "-nodots";
  std::string program = "wordrt";
  char* argv[] = {program.data(), nodots.data(), nullptr};
  SetCommandLineArguments(2, argv);
  ReadSettings();
  EXPECT_FALSE(settings.dotsOn);
  EXPECT_EQ(dotChar, 32);
  EXPECT_EQ(settings.itiMs, 500);
  EXPECT_EQ(settings.delayMs, 90);
  EXPECT_FALSE(settings.eraseDots);
  EXPECT_TRUE(settings.singleWordCentring);
  EXPECT_FALSE(settings.compoundMode);
  EXPECT_FALSE(settings.pairsMode);
  EXPECT_EQ(settings.pauseBeforeTrial, 0.0);
  EXPECT_EQ(settings.dotDelayMs, 0);
  EXPECT_EQ(settings.primeMs, 0);
  EXPECT_TRUE(TextEquals(settings.experimentName, "dummy"));
  EXPECT_TRUE(TextEquals(settings.subjectId, "00"));
  EXPECT_TRUE(TextEquals(settings.inputFileName, "infile.dat"));
}

}  // namespace
