// UTF-8 stimulus files (-utf8) end to end at 80 by 25: words in several
// scripts centred by the columns they take, the dots, the compound preview
// and the mask counted in letters (grapheme clusters) and columns, and the
// faults of a file that is not UTF-8.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/e2e/ptyharness.h"
#include "tests/e2e/trialrows.h"

namespace {

const std::string kGreek = "\xCF\x83\xCF\x80\xCE\xAF\xCF\x84\xCE\xB9";        // σπίτι, 5 columns
const std::string kMaeCombining = "ma\xCC\x83" "e";                          // mãe with a combining tilde: 3
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";          // 中文字, 6 columns
const std::string kVolcano = "\xE7\x81\xAB\xE5\xB1\xB1\xE5\x8F\xA3";          // 火山口, 6 columns
const std::string kCat = "\xE7\x8C\xAB";                                       // 猫, 2 columns
const std::string kHebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";               // שלום, 4 columns
const std::string kKorean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";           // 한국어, 6 columns
const std::string kCyrillic = "\xD0\xB4\xD0\xBE\xD0\xBC";                     // дом, 3 columns

TEST(Utf8Text, WordsCentredByTheColumnsTheyTake) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    TrialLines trial;
    std::vector<Frame> frames;  // in order; the last one stands at onset
  } const cases[] = {
      {"Greek with dots", {"-delay", "0"}, {kGreek, "1", "4", "101"}, {{{At(38, Dots(5)), At(38, kGreek), At(38, Dots(5)), ""}}}},
      {"a combining mark is no letter of its own",
       {"-delay", "0"},
       {kMaeCombining, "1", "4", "101"},
       {{{At(39, Dots(3)), At(39, kMaeCombining), At(39, Dots(3)), ""}}}},
      {"wide characters take two columns",
       {"-delay", "0"},
       {kChinese, "1", "4", "101"},
       {{{At(37, Dots(6)), At(37, kChinese), At(37, Dots(6)), ""}}}},
      {"Korean", {"-delay", "0", "-nodots"}, {kKorean, "1", "4", "101"}, {{{"", At(37, kKorean), "", ""}}}},
      {"Hebrew", {"-delay", "0", "-nodots"}, {kHebrew, "1", "4", "101"}, {{{"", At(38, kHebrew), "", ""}}}},
      {"centred on the text before the last blank",
       {"-delay", "0"},
       {kCyrillic + " " + kChinese, "1", "4", "101"},
       {{{At(39, Dots(3)), At(39, kCyrillic + " " + kChinese), At(39, Dots(3)), ""}}}},
      {"compound first part in letters",
       {"-delay", "3000", "-compound", "-nodots"},
       {kVolcano, "1", "3", "1", "3", "201"},
       {{{"", At(37, "\xE7\x81\xAB\xE5\xB1\xB1"), "", ""}}, {{"", At(37, kVolcano), "", ""}}}},
      {"compound second part where it stands in the word",
       {"-delay", "3000", "-compound", "-nodots"},
       {kVolcano, "2", "2", "1", "3", "201"},
       {{{"", At(39, "\xE5\xB1\xB1\xE5\x8F\xA3"), "", ""}}, {{"", At(37, kVolcano), "", ""}}}},
      {"compound split after a combined letter",
       {"-delay", "3000", "-compound", "-nodots"},
       {kMaeCombining, "2", "3", "1", "3", "201"},
       {{{"", At(41, "e"), "", ""}}, {{"", At(39, kMaeCombining), "", ""}}}},
      {"primed pair: a wide target centred by its columns",
       {"-prime", "3000"},
       {kCyrillic, kCat, "1", "5", "301"},
       {{{"", At(39, kCyrillic), "", ""}}, {{"", At(39, kCat), "", ""}}}},
      {"the mask covers both words' columns",
       {"-prime", "1200", "-mask", "1200"},
       {"ab", kChinese, "1", "5", "301"},
       {{{"", At(37, "######"), "", ""}}, {{"", At(37, "##ab##"), "", ""}}, {{"", At(37, kChinese), "", ""}}}},
      {"a string of letters as the mask",
       {"-prime", "1200", "-mask", "1200", "-maskchar", "kdt"},
       {"ab", kChinese, "1", "5", "301"},
       {{{"", At(37, "kdtkdt"), "", ""}}, {{"", At(37, "kdabdt"), "", ""}}, {{"", At(37, kChinese), "", ""}}}},
      {"a wide mask letter that does not fit leaves a blank",
       {"-prime", "1200", "-mask", "1200", "-maskchar", kCat},
       {"abc", "x", "1", "5", "301"},
       {{{"", At(39, kCat), "", ""}}, {{"", At(39, "abc"), "", ""}}, {{"", At(40, "x"), "", ""}}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-utf8", "-iti", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(args, {{"infile.dat", StimulusFile({c.trial})}}))) << s.err;
    ASSERT_TRUE(PassFixation(s, 40, 12)) << c.what << "\n" << ScreenDump(s) << s.err;
    ExpectSteps(s, c.what, c.frames);
    ASSERT_TRUE(TypeKeys(s, "l"));
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 0) << c.what << s.err;
  }
}

// A byte order mark is passed over; the results are those of the same file
// without it.
TEST(Utf8Text, ByteOrderMarkIgnored) {
  PtySession s;
  const std::string file = "\xEF\xBB\xBF" + StimulusFile({{kGreek, "1", "4", "101"}});
  ASSERT_TRUE(StartSession(s, Wordrt({"-utf8", "-iti", "0", "-delay", "0", "-nodots"}, {{"infile.dat", file}}))) << s.err;
  ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
  ASSERT_TRUE(WaitForRowText(s, 12, kGreek)) << ScreenDump(s);
  EXPECT_EQ(RowTrimmed(s, 12), At(38, kGreek));
  ASSERT_TRUE(TypeKeys(s, "l"));
  ASSERT_TRUE(WaitForExit(s));
  EXPECT_EQ(ExitCode(s), 0) << s.err;
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), Record(1, 1, 1, 4, 101));
}

// A text line that is not UTF-8 stops the run before its trial is shown,
// naming the line and the column (in characters) of the first bad byte.
TEST(Utf8Text, InvalidTextStopsAtItsLineAndColumn) {
  struct Case {
    std::string second;  // the second trial's stimulus
    const char* place;
  } const cases[] = {
      {"caf\xE9", "line 5, column 4"},                       // Latin-1
      {kGreek + "\xE4" "x", "line 5, column 6"},              // cut short inside the line
      {"\xCF\x83\xC0\xAF", "line 5, column 2"},               // an overlong form
      {"ab\xE4\xB8", "line 5, column 3"},                     // cut short by the line end
  };
  for (const Case& c : cases) {
    PtySession s;
    const std::string file = StimulusFile({{kGreek, "1", "4", "101"}, {c.second, "0", "4", "102"}});
    ASSERT_TRUE(StartSession(s, Wordrt({"-utf8", "-iti", "0", "-delay", "0"}, {{"infile.dat", file}}))) << s.err;
    ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
    ASSERT_TRUE(WaitForRowText(s, 12, kGreek));
    ASSERT_TRUE(TypeKeys(s, "l"));
    ASSERT_TRUE(PassFixation(s, 40, 12)) << ScreenDump(s);
    ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 107) << c.place;
    const std::string line = std::string("wordrt: stimulus file infile.dat is not UTF-8 at ") + c.place + " (trial 2)\n";
    EXPECT_TRUE(s.err.size() >= line.size() && s.err.compare(s.err.size() - line.size(), line.size(), line) == 0)
        << s.err;
    EXPECT_EQ(s.out.substr(0, 21), "Runtime error 107 at ") << s.out;
  }
}

// Options that need -utf8 or each other are refused below the usage screen.
TEST(Utf8Text, FontOptionsRefusedWithoutWhatTheyNeed) {
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  } const cases[] = {
      {{"-font-size", "32"}, "-font-size, -viewing-distance and -screen-width need -utf8"},
      {{"-utf8", "-font-size", "1.2deg", "-viewing-distance", "60cm"},
       "-font-size in degrees needs -viewing-distance and -screen-width"},
      {{"-utf8", "-font-size", "12pt"}, "-font-size takes pixels (32, 32px) or degrees of visual angle (1.2deg)"},
      {{"-utf8", "-screen-width", "52"}, "-viewing-distance and -screen-width take a length and unit: 60cm, 600mm, 24in"},
      {{"-utf8", "-prime", "50", "-maskchar", ""}, "-maskchar takes one character or a string of them"},
      {{"-prime", "50", "-maskchar", "kdt"}, "-maskchar takes one character"},
  };
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(c.args, {{"infile.dat", StimulusFile({{"a", "1", "1", "1"}})}}))) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 1) << c.reason;
    EXPECT_EQ(RowTrimmed(s, 21), c.reason) << ScreenDump(s);
  }
}

}  // namespace
