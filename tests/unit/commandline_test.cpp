/*
 * Runs the command line module on made-up argument lists and compares the settings it leaves with
 * the expected ones. The settings and the installed argument list are shared by the whole process,
 * so a parsing case installs its arguments, restores the defaults and then parses, in that order,
 * while its ArgvHolder is still alive. The ordinary settings are turned into one line of text on
 * both sides and compared as text; the mask settings are not in that line and are compared one by
 * one. Paths that end the program run as death tests, in a child process. The last tests hold the
 * usage screen to its layout.
 */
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
  // Owns the characters that argv points to. Adding a string after construction could move them
  // and leave argv pointing at freed memory.
  std::vector<std::string> storage;
  std::vector<char*> argv;

  // Fills storage completely before taking the first pointer, because a growing vector moves its
  // strings, and a short string's characters may move with it. Entry 0 stands for the program
  // name, so the first element of args becomes argument 1.
  explicit ArgvHolder(const std::vector<const char*>& args) {
    storage.push_back("wordrt");
    for (const char* a : args) storage.push_back(a);
    for (std::string& s : storage) argv.push_back(s.data());
    // Closes the list as main's argv is closed. Install passes the size of storage, which does not
    // count this entry.
    argv.push_back(nullptr);
  }
  // The module reads through these pointers later, so the holder must outlive the parsing and any
  // call of Argument.
  void Install() { SetCommandLineArguments(static_cast<int>(storage.size()), argv.data()); }
};

// The brackets make empty arguments and blanks visible in a failure message: "" and "-nodots "
// come out as [] [-nodots ].
std::string Joined(const std::vector<const char*>& args) {
  std::string s;
  for (const char* a : args) s += std::string(" [") + a + "]";
  return s;
}

// The expected settings; every field not named in a row keeps its default.
struct Want {
  // These defaults repeat what SetDefaultSettings must give, and the rows with an empty Want check
  // just that. Designated initializers must follow the order of declaration, so moving a member
  // here can stop rows of the tables from compiling.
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
  // Starts at 1 because conditions are numbered from 1 to 10. Entry 0 is not printed, and
  // OptionTable checks it separately.
  for (int k = 1; k <= 10; ++k) out << offsets[k] << (k < 10 ? "," : "");
  return out.str();
}

// Takes the length from the Text itself and does not look for a closing zero.
std::string TextString(const Text& t) {
  return std::string(reinterpret_cast<const char*>(t.chars), static_cast<size_t>(t.length));
}

// Leaves out the mask settings and entry 0 of ConditionOffsets. A setting added to the module goes
// unchecked by the tables until it is added here, to Want and to the shared text.
std::string Describe(const ExperimentSettings& s) {
  return Describe(s.itiMs, s.delayMs, s.dotsOn, s.eraseDots, s.dotDelayMs, s.singleWordCentring,
                  s.compoundMode, s.pairsMode, s.primeMs, TextString(s.experimentName),
                  TextString(s.subjectId), TextString(s.inputFileName), s.pauseBeforeTrial,
                  s.ConditionOffsets);
}

std::string Describe(const Want& w) {
  int16_t offsets[11] = {};
  // The initial condIndex of 0 means no entry is expected to change. The range test also keeps a
  // mistyped row from writing outside the array.
  if (w.condIndex >= 1 && w.condIndex <= 10) offsets[w.condIndex] = w.condValue;
  return Describe(w.itiMs, w.delayMs, w.dotsOn, w.eraseDots, w.dotDelayMs, w.singleWordCentring,
                  w.compoundMode, w.pairsMode, w.primeMs, w.experimentName, w.subjectId,
                  w.inputFileName, w.pauseBeforeTrial, offsets);
}

struct OptionCase {
  std::vector<const char*> args;
  Want want;
};

// Integers keep their low 16 bits with sign: 70000 - 65536 gives 4464, and $FFFF gives -1. Text
// that is no number gives 0, as does a missing value, so a second "-cond 3" at the end sets entry
// 3 from 25 back to 0. Options act from left to right: -pairs sets the delay to 0, and a later
// -delay 40 sets it again. A row needs at least one argument, if only an empty one, because an
// empty list ends the program.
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
    // Needed before each parse, since parsing changes only what the options name and the previous
    // row's values would otherwise remain.
    SetDefaultSettings();
    ParseCommandLine();
    EXPECT_EQ(Describe(settings), Describe(c.want)) << "arguments" << Joined(c.args);
    // Catches a "-cond 0 9" that is stored instead of passed over, which the compared text would
    // not show.
    EXPECT_EQ(settings.ConditionOffsets[0], 0) << "arguments" << Joined(c.args);
  }
}

// The mask options: what they set, and what they refuse once the whole
// line has been read. They change no other setting.
TEST(CommandLine, MaskOptions) {
  const char* const kNeedsPrime = "-mask, -bmask and -maskchar need -prime ###";
  const char* const kTimes = "-mask ### and -bmask ### take whole msecs from 0 to 32767";
  const char* const kOneChar = "-maskchar takes one character";
  // The stored values are checked for refused lines too. "-mask 500" without a prime keeps 500 and
  // is refused afterwards, while "-mask 5OO" leaves the time at 0. maskChar is a one-byte screen
  // code, not Unicode: the three UTF-8 bytes of U+2588 must become 0xDB.
  const struct {
    std::vector<const char*> args;
    int16_t maskMs;
    int16_t backwardMaskMs;
    uint8_t maskChar;
    // Compared by its text, so a changed wording in the module needs the same change in the
    // constants above.
    const char* refusal;  // nullptr: the run goes ahead
  } kCases[] = {
      {{"-prime", "50", "-mask", "500"}, 500, 0, '#', nullptr},
      {{"-mask", "500", "-prime", "50"}, 500, 0, '#', nullptr},  // -prime may come later
      {{"-prime", "50", "-bmask", "17"}, 0, 17, '#', nullptr},
      {{"-prime", "50", "-mask", "$1F4", "-bmask", "+20"}, 500, 20, '#', nullptr},
      {{"-prime", "50", "-mask", "  500"}, 500, 0, '#', nullptr},
      {{"-prime", "50", "-mask", "0", "-bmask", "32767"}, 0, 32767, '#', nullptr},
      {{"-prime", "50", "-mask", "500", "-mask", "300"}, 300, 0, '#', nullptr},
      {{"-prime", "50", "-maskchar", "X"}, 0, 0, 'X', nullptr},
      {{"-prime", "50", "-maskchar", " "}, 0, 0, ' ', nullptr},
      {{"-prime", "50", "-maskchar", "\xE2\x96\x88"}, 0, 0, 0xDB, nullptr},  // U+2588, the full block
      {{"-prime", "50", "-maskchar", "\xC2\xB7"}, 0, 0, 0xFA, nullptr},      // U+00B7, the centred dot
      {{"-prime", "50", "-maskchar", "\xE2\x98\xBA"}, 0, 0, 0x01, nullptr},  // U+263A, code 1
      {{"-prime", "50", "-MASK", "500", "-Bmask", "30"}, 0, 0, '#', nullptr},  // no options
      // Without a prime above 0
      {{"-mask", "500"}, 500, 0, '#', kNeedsPrime},
      {{"-bmask", "30"}, 0, 30, '#', kNeedsPrime},
      {{"-maskchar", "X"}, 0, 0, 'X', kNeedsPrime},
      {{"-pairs", "-mask", "500"}, 500, 0, '#', kNeedsPrime},
      {{"-prime", "0", "-mask", "500"}, 500, 0, '#', kNeedsPrime},
      {{"-prime", "-50", "-bmask", "30"}, 0, 30, '#', kNeedsPrime},
      {{"-prime", "x", "-mask", "500"}, 500, 0, '#', kNeedsPrime},
      // Times that are not whole msecs from 0 to 32767
      {{"-prime", "50", "-mask", "5OO"}, 0, 0, '#', kTimes},
      {{"-prime", "50", "-mask", "-5"}, 0, 0, '#', kTimes},
      {{"-prime", "50", "-bmask", "70000"}, 0, 0, '#', kTimes},
      {{"-prime", "50", "-bmask", "$FFFF"}, 0, 0, '#', kTimes},
      {{"-prime", "50", "-mask", "500 "}, 0, 0, '#', kTimes},
      {{"-prime", "50", "-mask", "-nodots"}, 0, 0, '#', kTimes},  // a value, never an option
      {{"-prime", "50", "-mask"}, 0, 0, '#', kTimes},             // no value at the end
      {{"-mask", "x"}, 0, 0, '#', kTimes},                        // the first reason found
      // Characters
      {{"-prime", "50", "-maskchar", "XX"}, 0, 0, '#', kOneChar},
      {{"-prime", "50", "-maskchar", ""}, 0, 0, '#', kOneChar},
      {{"-prime", "50", "-maskchar", "\xE2\x96"}, 0, 0, '#', kOneChar},      // a cut UTF-8 character
      {{"-prime", "50", "-maskchar", "\xE2\x82\xAC"}, 0, 0, '#', kOneChar},  // the euro sign: no glyph
      {{"-prime", "50", "-maskchar", "\xE2\x97\x99"}, 0, 0, '#', kOneChar},  // code 10's glyph: a line feed
      {{"-prime", "50", "-maskchar", "\xE2\x97\x98"}, 0, 0, '#', kOneChar},  // code 8's: a backspace
      {{"-prime", "50", "-maskchar", "\xE2\x99\xAA"}, 0, 0, '#', kOneChar},  // code 13's: a carriage return
      {{"-prime", "50", "-maskchar", "\xE2\x80\xA2"}, 0, 0, '#', kOneChar},  // code 7's: a bell
  };
  for (const auto& c : kCases) {
    ArgvHolder holder(c.args);
    holder.Install();
    SetDefaultSettings();
    ParseCommandLine();
    EXPECT_EQ(settings.maskMs, c.maskMs) << "arguments" << Joined(c.args);
    EXPECT_EQ(settings.backwardMaskMs, c.backwardMaskMs) << "arguments" << Joined(c.args);
    EXPECT_EQ(settings.maskChar, c.maskChar) << "arguments" << Joined(c.args);
    if (c.refusal == nullptr) {
      // The message after << is evaluated only when the check fails, and then the pointer is not
      // null, so no null pointer is printed as text.
      EXPECT_EQ(CommandLineRefusal(), nullptr) << "arguments" << Joined(c.args) << ": " << CommandLineRefusal();
    } else {
      EXPECT_STREQ(CommandLineRefusal(), c.refusal) << "arguments" << Joined(c.args);
    }
  }
  // The other settings are those of the same line without the mask options.
  ArgvHolder holder({"-iti", "100", "-mask", "500", "-prime", "50", "-bmask", "30", "-maskchar", "X", "-name", "m"});
  holder.Install();
  SetDefaultSettings();
  ParseCommandLine();
  // Since Describe omits the mask settings, equality here means that they disturbed nothing else.
  // Delay 0, no dots, no centring of single words and pairs mode all come from -prime.
  EXPECT_EQ(Describe(settings), Describe(Want{.itiMs = 100, .delayMs = 0, .dotsOn = false, .singleWordCentring = false,
                                              .pairsMode = true, .primeMs = 50, .experimentName = "m"}));
  // A later line starts afresh.
  ArgvHolder plain({"-nodots"});
  plain.Install();
  SetDefaultSettings();
  ParseCommandLine();
  // This line has no prime, so it would be refused if the module still remembered the mask options
  // of the line before.
  EXPECT_EQ(CommandLineRefusal(), nullptr);
}

// ParseCommandLine only records a refusal and returns, which lets MaskOptions go through its
// table. ReadSettings is where the refusal ends the program.
TEST(SettingsDeathTest, RefusedMaskOptionEndsWithStatusOne) {
  ArgvHolder holder({"-mask", "500"});
  holder.Install();
  EXPECT_EXIT(ReadSettings(), testing::ExitedWithCode(1), "");
}

TEST(CommandLine, ArgumentsAsThePlatformSplitsThem) {
  ArgvHolder holder({"-name", "", "a b"});
  holder.Install();
  // The program name is not counted: the holder passes four strings, and three are arguments.
  EXPECT_EQ(ArgumentCount(), 3);
  EXPECT_STREQ(Argument(1), "-name");
  EXPECT_STREQ(Argument(2), "");
  EXPECT_STREQ(Argument(3), "a b");  // a blank inside an argument stays
  // An index past the end, 0 or a negative index gives an empty string, never a null pointer. An
  // empty result therefore does not tell whether the argument exists, as Argument(2) shows;
  // ArgumentCount does.
  EXPECT_STREQ(Argument(4), "");
  EXPECT_STREQ(Argument(0), "");
  EXPECT_STREQ(Argument(-1), "");

  // A count of 0, without even a program name, must give 0 arguments and not -1, and the null list
  // must not be read.
  SetCommandLineArguments(0, nullptr);
  EXPECT_EQ(ArgumentCount(), 0);
  EXPECT_STREQ(Argument(1), "");
}

TEST(CommandLine, LongTextValueIsCutTo255) {
  // Of the 300 characters the last 45 are dropped. The -subject that follows shows that the cut
  // affects only the stored text and not the reading of the next argument.
  std::string longName(300, 'n');
  ArgvHolder holder({"-name", longName.c_str(), "-subject", "7"});
  holder.Install();
  SetDefaultSettings();
  ParseCommandLine();
  EXPECT_EQ(settings.experimentName.length, 255);
  EXPECT_TRUE(TextEquals(settings.subjectId, "7"));
}

// With no arguments ParseCommandLine itself ends the program, unlike a refused option, which it
// only records.
TEST(CommandLineDeathTest, NoArgumentShowsUsage) {
  ArgvHolder holder({});
  holder.Install();
  EXPECT_EXIT(ParseCommandLine(), testing::ExitedWithCode(1), "");
}

TEST(UsageScreen, LinesHaveTheirExactLengths) {
  // The lengths include blanks at the end of a line, which are invisible on the screen but easily
  // lost in editing. The second line is empty.
  const size_t kLengths[19] = {27, 0, 62, 33, 67, 63, 64, 50, 55, 44, 65, 60, 63, 64, 63, 60, 68, 62, 52};
  for (int k = 0; k < 19; ++k) {
    // Stops at a null entry, because strlen may not be given one.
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
    // The loop starts at the third line because the first two are no option lines, and the empty
    // one has no character 13 to look at. The shortest of the others has 33 characters, so both
    // indexes lie inside the text.
    const char* line = kUsageLines[k];
    EXPECT_EQ(line[13], ' ') << "line " << k + 1;
    EXPECT_NE(line[14], ' ') << "line " << k + 1;
    // Three letters are enough to find both spellings that LinesHaveTheirExactLengths expects. A
    // line that names no default gives null and is passed over.
    const char* at = std::strstr(line, "def");
    if (at != nullptr) {
      // Offsets count from 0 and columns from 1, so offset 50 is column 51.
      EXPECT_EQ(at - line, 50) << "line " << k + 1;
    }
  }
}

}  // namespace
