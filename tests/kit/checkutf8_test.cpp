// wordrt-kit check -utf8: UTF-8 stimulus files checked as wordrt -utf8 reads
// them, and with -font every word shaped as the window will show it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kit/kitrun.h"
#include "unit/scratchfolder.h"

namespace {

const std::string kHebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";      // שלום
const std::string kChinese = "\xE4\xB8\xAD\xE6\x96\x87";              // 中文
const std::string kGreek = "\xCF\x83\xCF\x80\xCE\xAF\xCF\x84\xCE\xB9";  // σπίτι

std::string Trials(const std::vector<std::string>& words) {
  std::string file;
  int tag = 101;
  for (const std::string& w : words) file += w + "\r\n1\r\n4\r\n" + std::to_string(tag++) + "\r\n";
  return file;
}

class KitCheckUtf8 : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeScratchFolder("kit-check-utf8"); }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Write(const std::string& bytes) {
    WriteWholeFile(dir_ + "/list.dat", bytes);
    return dir_ + "/list.dat";
  }
  std::string dir_;
};

// A UTF-8 file with a byte order mark runs as written with -utf8, and its
// longest display is counted in columns; without -utf8 the same file is the
// code page 437 mistake check has always named.
TEST_F(KitCheckUtf8, Utf8FileRunsAsWrittenWithUtf8) {
  const std::string path = Write("\xEF\xBB\xBF" + Trials({kGreek, kChinese + kChinese}));
  KitRun run = RunKit({"check", "-utf8", path});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("2 trials read (normal set, UTF-8)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("longest display: 8 columns, trial 2 ('" + kChinese + kChinese + "')"), std::string::npos)
      << run.out;
  run = RunKit({"check", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("[bom]"), std::string::npos) << run.out;
}

TEST_F(KitCheckUtf8, TextThatIsNotUtf8IsNamedAtItsLineAndColumn) {
  const std::string path = Write(Trials({kGreek, "caf\xE9"}));
  KitRun run = RunKit({"check", "-utf8", path});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.out.find(path + ":5:4: error: the stimulus of trial 2 is not UTF-8 here (line 5, column 4); wordrt "
                                "-utf8 stops here with error 107 [not-utf8]"),
            std::string::npos)
      << run.out;
}

// With the window's font: every word with a character the font lacks is
// named with the character and the font; a word wider than the screen and
// a word of both directions are errors too.
TEST_F(KitCheckUtf8, WordsTheFontCannotShow) {
  const std::string path = Write(Trials({kHebrew, kChinese, kHebrew + "ab", kHebrew + kHebrew + kHebrew}));
  KitRun run = RunKit({"check", "-utf8", "-font", "Noto Sans Hebrew", "-font-size", "40", "--screen-pixels", "150", path});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::string font = "font Noto Sans Hebrew (/usr/share/fonts/truetype/noto/NotoSansHebrew-Regular.ttf)";
  EXPECT_NE(run.out.find(path + ":5:1: error: the stimulus of trial 2 '" + kChinese + "' has \xE4\xB8\xAD (U+4E2D) and "
                                "\xE6\x96\x87 (U+6587), which " + font + " lacks [missing-glyph]"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(path + ":9:1: error: the stimulus of trial 3 '" + kHebrew + "ab' mixes letters written left "
                                "to right with letters written right to left"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(path + ":13:1: error: the stimulus of trial 4 '" + kHebrew + kHebrew + kHebrew + "' is "),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("wider than the screen's 150 [too-wide]"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find(":1:1: error"), std::string::npos) << "the first word shows: " << run.out;

  run = RunKit({"check", "-utf8", "-font", "Noto Sans Hebrw", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("error: font \"Noto Sans Hebrw\" is not installed"), std::string::npos) << run.out;
}

// fix --to-utf8 writes the file wordrt -utf8 needs: code page 437 text
// converted (0x82 is é), UTF-8 kept as it is, the line ends CR LF.
TEST_F(KitCheckUtf8, FixConvertsCodePageTextToUtf8OnRequest) {
  struct Case {
    std::string in;
    std::string out;
    const char* change;
  } const cases[] = {
      {"caf\x82\r\n1\r\n4\r\n101\r\n", "caf\xC3\xA9\r\n1\r\n4\r\n101\r\n", "converted 1 character from code page 437 to UTF-8"},
      {"\xEF\xBB\xBF" + kHebrew + "\n1\n4\n101\n", kHebrew + "\r\n1\r\n4\r\n101\r\n", "removed the UTF-8 byte order mark"},
  };
  for (const Case& c : cases) {
    const std::string in = Write(c.in);
    const std::string out = dir_ + "/fixed.dat";
    std::remove(out.c_str());
    KitRun run = RunKit({"fix", "--to-utf8", in, out});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(c.change), std::string::npos) << run.out;
    EXPECT_EQ(ReadWholeFile(out), c.out);
    EXPECT_EQ(RunKit({"check", "-utf8", out}).status, 0);
  }
}

// lists -utf8 keeps the items' UTF-8 in the files it writes, which
// check -utf8 then takes as they are; without -utf8 the same items are
// refused, since code page 437 lacks their letters.
TEST_F(KitCheckUtf8, ListsWriteUtf8ItemsForUtf8Runs) {
  WriteWholeFile(dir_ + "/items.csv", "stimulus,answer,condition,tag\n" + kHebrew + ",1,1,101\n" + kChinese +
                                          ",0,2,102\n");
  KitRun run = RunKit({"lists", "-utf8", dir_ + "/items.csv", "--subjects", "1", "--seed", "5", "--out",
                       dir_ + "/s{subject}.dat"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  const std::string written = ReadWholeFile(dir_ + "/s01.dat");
  EXPECT_NE(written.find(kHebrew + "\r\n1\r\n1\r\n101\r\n"), std::string::npos) << written;
  EXPECT_NE(written.find(kChinese + "\r\n0\r\n2\r\n102\r\n"), std::string::npos) << written;
  EXPECT_EQ(RunKit({"check", "-utf8", dir_ + "/s01.dat"}).status, 0);
  run = RunKit({"lists", dir_ + "/items.csv", "--subjects", "1", "--seed", "5", "--out", dir_ + "/t{subject}.dat"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("[not-cp437]"), std::string::npos) << run.err;
}

}  // namespace
