#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "control/commandline.h"
#include "control/settings.h"

namespace {

// Holds an argv for the command line module; it keeps pointers into it.
struct ArgvHolder {
  std::vector<std::string> storage;
  std::vector<char*> argv;

  explicit ArgvHolder(const std::vector<const char*>& args) {
    storage.push_back("wordrt");
    for (const char* a : args) storage.push_back(a);
    for (std::string& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  void Install() { SetCommandLineArguments(static_cast<int>(storage.size()), argv.data()); }
};

std::string Joined(const std::vector<const char*>& args) {
  std::string s;
  for (const char* a : args) s += std::string(" [") + a + "]";
  return s;
}

// The expected settings; every field not named in a row keeps its default.
struct Want {
  int16_t itiMs = 500;
  int16_t delayMs = 90;
  bool dotsOn = true;
  bool eraseDots = false;
  int16_t dotDelayMs = 0;
  bool singleWordCentring = true;
  bool compoundMode = false;
  bool pairsMode = false;
  int16_t primeMs = 0;
  const char* experimentName = "dummy";
  const char* subjectId = "00";
  const char* inputFileName = "infile.dat";
  double pauseBeforeTrial = 0;
  int condIndex = 0;  // the one ConditionOffsets entry that may be non-zero
  int16_t condValue = 0;
};

std::string Describe(int16_t iti, int16_t delay, bool dots, bool erase, int16_t dotDelay, bool single,
                     bool compound, bool pairs, int16_t prime, const std::string& name,
                     const std::string& subject, const std::string& input, double pause,
                     const int16_t (&offsets)[11]) {
  std::ostringstream out;
  out << "iti=" << iti << " delay=" << delay << " dots=" << dots << " erase=" << erase
      << " dotdelay=" << dotDelay << " single=" << single << " compound=" << compound
      << " pairs=" << pairs << " prime=" << prime << " name=[" << name << "] subject=[" << subject
      << "] input=[" << input << "] pause=" << pause << " cond=";
  for (int k = 1; k <= 10; ++k) out << offsets[k] << (k < 10 ? "," : "");
  return out.str();
}

std::string TextString(const Text& t) {
  return std::string(reinterpret_cast<const char*>(t.chars), static_cast<size_t>(t.length));
}

std::string Describe(const ExperimentSettings& s) {
  return Describe(s.itiMs, s.delayMs, s.dotsOn, s.eraseDots, s.dotDelayMs, s.singleWordCentring,
                  s.compoundMode, s.pairsMode, s.primeMs, TextString(s.experimentName),
                  TextString(s.subjectId), TextString(s.inputFileName), s.pauseBeforeTrial,
                  s.ConditionOffsets);
}

std::string Describe(const Want& w) {
  int16_t offsets[11] = {};
  if (w.condIndex >= 1 && w.condIndex <= 10) offsets[w.condIndex] = w.condValue;
  return Describe(w.itiMs, w.delayMs, w.dotsOn, w.eraseDots, w.dotDelayMs, w.singleWordCentring,
                  w.compoundMode, w.pairsMode, w.primeMs, w.experimentName, w.subjectId,
                  w.inputFileName, w.pauseBeforeTrial, offsets);
}

struct OptionCase {
  std::vector<const char*> args;
  Want want;
};

const OptionCase kOptionCases[] = {
    // Every option on its own
    {{"-iti", "250"}, {.itiMs = 250}},
    {{"-delay", "40"}, {.delayMs = 40}},
    {{"-nodots", "-dots"}, {}},
    {{"-nodots"}, {.dotsOn = false}},
    {{"-erasedots"}, {.eraseDots = true}},
    {{"-dotdelay", "30"}, {.dotDelayMs = 30}},
    {{"-multiple"}, {.singleWordCentring = false}},
    {{"-compound"}, {.compoundMode = true}},
    {{"-compound", "-normal"}, {}},
    {{"-name", "exp"}, {.experimentName = "exp"}},
    {{"-subject", "17"}, {.subjectId = "17"}},
    {{"-input", "words.txt"}, {.inputFileName = "words.txt"}},
    {{"-pairs"}, {.delayMs = 0, .dotsOn = false, .pairsMode = true}},
    {{"-cond", "3", "25"}, {.condIndex = 3, .condValue = 25}},
    {{"-cond", "1", "-7"}, {.condIndex = 1, .condValue = -7}},
    {{"-cond", "10", "$FFFF"}, {.condIndex = 10, .condValue = -1}},
    {{"-prime", "50"},
     {.delayMs = 0, .dotsOn = false, .singleWordCentring = false, .pairsMode = true, .primeMs = 50}},
    {{"-prime", "0"}, {.delayMs = 0, .dotsOn = false, .singleWordCentring = false, .pairsMode = true}},
    {{"-pause", "5"}, {.pauseBeforeTrial = 5}},
    // Integer and real conversions
    {{"-iti", "12x"}, {.itiMs = 0}},
    {{"-iti", "+250"}, {.itiMs = 250}},
    {{"-iti", "$1F4"}, {.itiMs = 500}},
    {{"-iti", "-5"}, {.itiMs = -5}},
    {{"-iti", "70000"}, {.itiMs = 4464}},
    {{"-pause", "5.0"}, {.pauseBeforeTrial = 5}},
    {{"-pause", "5e0"}, {.pauseBeforeTrial = 5}},
    {{"-pause", "2.5"}, {.pauseBeforeTrial = 2.5}},
    {{"-pause", "x"}, {}},
    // Side effects and left-to-right override
    {{"-delay", "40", "-pairs"}, {.delayMs = 0, .dotsOn = false, .pairsMode = true}},
    {{"-pairs", "-delay", "40"}, {.delayMs = 40, .dotsOn = false, .pairsMode = true}},
    {{"-pairs", "-dots"}, {.delayMs = 0, .pairsMode = true}},
    {{"-pairs", "-normal"}, {.delayMs = 0, .dotsOn = false, .pairsMode = true}},
    {{"-pairs", "-compound"}, {.delayMs = 0, .dotsOn = false, .compoundMode = true, .pairsMode = true}},
    {{"-compound", "-pairs"}, {.delayMs = 0, .dotsOn = false, .pairsMode = true}},
    {{"-prime", "40", "-compound", "-multiple"},
     {.delayMs = 0, .dotsOn = false, .singleWordCentring = false, .compoundMode = true,
      .pairsMode = true, .primeMs = 40}},
    {{"-iti", "100", "-iti", "200"}, {.itiMs = 200}},
    {{"-name", "a", "-name", "b"}, {.experimentName = "b"}},
    {{"-cond", "3", "25", "-cond", "3", "4"}, {.condIndex = 3, .condValue = 4}},
    // Values are never taken as options
    {{"-iti", "-dots"}, {.itiMs = 0}},
    {{"-nodots", "-iti", "-dots"}, {.itiMs = 0, .dotsOn = false}},
    {{"-name", "-nodots"}, {.experimentName = "-nodots"}},
    {{"-cond", "-nodots", "-erasedots", "-multiple"}, {.singleWordCentring = false}},
    {{"-input", "-pairs", "-iti", "7"}, {.itiMs = 7, .inputFileName = "-pairs"}},
    // Missing values at the end
    {{"-iti"}, {.itiMs = 0}},
    {{"-prime"}, {.delayMs = 0, .dotsOn = false, .singleWordCentring = false, .pairsMode = true}},
    {{"-name"}, {.experimentName = ""}},
    {{"-input"}, {.inputFileName = ""}},
    {{"-cond", "3", "25", "-cond", "3"}, {}},
    {{"-pause"}, {}},
    // Unmatched arguments are passed over
    {{"-x"}, {}},
    {{"-Dots", "/nodots", "-iti=500", "nodots", "-nodots "}, {}},
    // Capitals count: option names in other cases are no options
    {{"-NODOTS", "-Erasedots", "-MULTIPLE", "-Compound", "-PAIRS"}, {}},
    {{"-ITI", "250", "-Delay", "40", "-DOTDELAY", "30", "-Prime", "50", "-PAUSE", "3"}, {}},
    {{"-NAME", "exp", "-Subject", "17", "-INPUT", "w.txt", "-COND", "3", "25"}, {}},
    {{""}, {}},
    {{"", "-nodots", ""}, {.dotsOn = false}},
    // -cond with a first value outside 1 to 10 changes nothing
    {{"-cond", "0", "9"}, {}},
    {{"-cond", "11", "9"}, {}},
    {{"-cond", "-1", "9"}, {}},
    {{"-cond", "65537", "9"}, {.condIndex = 1, .condValue = 9}},  // low 16 bits: 1
    {{"-cond", "x", "9", "-nodots"}, {.dotsOn = false}},
};

TEST(CommandLine, OptionTable) {
  for (const OptionCase& c : kOptionCases) {
    ArgvHolder holder(c.args);
    holder.Install();
    SetDefaultSettings();
    ParseCommandLine();
    EXPECT_EQ(Describe(settings), Describe(c.want)) << "arguments" << Joined(c.args);
    EXPECT_EQ(settings.ConditionOffsets[0], 0) << "arguments" << Joined(c.args);
  }
}

TEST(CommandLine, ArgumentsAsThePlatformSplitsThem) {
  ArgvHolder holder({"-name", "", "a b"});
  holder.Install();
  EXPECT_EQ(ArgumentCount(), 3);
  EXPECT_STREQ(Argument(1), "-name");
  EXPECT_STREQ(Argument(2), "");
  EXPECT_STREQ(Argument(3), "a b");  // a blank inside an argument stays
  EXPECT_STREQ(Argument(4), "");
  EXPECT_STREQ(Argument(0), "");
  EXPECT_STREQ(Argument(-1), "");

  SetCommandLineArguments(0, nullptr);
  EXPECT_EQ(ArgumentCount(), 0);
  EXPECT_STREQ(Argument(1), "");
}

TEST(CommandLine, LongTextValueIsCutTo255) {
  std::string longName(300, 'n');
  ArgvHolder holder({"-name", longName.c_str(), "-subject", "7"});
  holder.Install();
  SetDefaultSettings();
  ParseCommandLine();
  EXPECT_EQ(settings.experimentName.length, 255);
  EXPECT_TRUE(TextEquals(settings.subjectId, "7"));
}

TEST(CommandLineDeathTest, NoArgumentShowsUsage) {
  ArgvHolder holder({});
  holder.Install();
  EXPECT_EXIT(ParseCommandLine(), testing::ExitedWithCode(1), "");
}

TEST(UsageScreen, LinesHaveTheirExactLengths) {
  const size_t kLengths[19] = {27, 0, 62, 33, 67, 63, 64, 50, 55, 44, 65, 60, 63, 64, 63, 60, 68, 62, 52};
  for (int k = 0; k < 19; ++k) {
    ASSERT_NE(kUsageLines[k], nullptr) << "line " << k + 1;
    EXPECT_EQ(std::strlen(kUsageLines[k]), kLengths[k]) << "line " << k + 1 << ": \"" << kUsageLines[k] << "\"";
  }
  EXPECT_STREQ(kUsageLines[7] + 46, "    ");
  EXPECT_STREQ(kUsageLines[10] + 50, "default=normal ");
  EXPECT_STREQ(kUsageLines[5] + 50, "defailt=0msec");
}

TEST(UsageScreen, ColumnsLineUp) {
  // Option lines: the description starts in column 15; a default in column 51.
  for (int k = 2; k < 19; ++k) {
    const char* line = kUsageLines[k];
    EXPECT_EQ(line[13], ' ') << "line " << k + 1;
    EXPECT_NE(line[14], ' ') << "line " << k + 1;
    const char* at = std::strstr(line, "def");
    if (at != nullptr) {
      EXPECT_EQ(at - line, 50) << "line " << k + 1;
    }
  }
}

}  // namespace
