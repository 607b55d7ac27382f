// What no command handles on its own ends in one line naming the file, with
// a status: a folder given for a file, memory running out; and a name with a
// line end or an escape is shown escaped, as wordrt shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "kit/kitrun.h"
#include "unit/scratchfolder.h"

namespace {

class KitTopLevel : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeScratchFolder("kit-top");
    ASSERT_NE(dir_, "");
    std::filesystem::create_directory(dir_ + "/d");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

long Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

TEST_F(KitTopLevel, AFolderForAFileIsOneLineNamingIt) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {{"summary", "d"}, 2, "wordrt-kit summary: cannot read d: Is a directory\n"},
      {{"check", "d"}, 2, "wordrt-kit check: cannot read d: Is a directory\n"},
      {{"fix", "d", "out.dat"}, 2, "wordrt-kit fix: cannot read d: Is a directory\n"},
      {{"lists", "d"}, 2, "wordrt-kit lists: cannot read d: Is a directory\n"},
      {{"results", "d"}, 1, "d:1:1: error: cannot read it: Is a directory [unreadable]\n"},
  };
  for (const Case& c : cases) {
    KitRun run = RunKit(c.args, dir_);
    EXPECT_EQ(run.status, c.status) << c.args[0] << run.err;
    EXPECT_EQ(run.err.substr(0, c.line.size()), c.line) << c.args[0];
    EXPECT_LE(Lines(run.err), 2) << c.args[0] << run.err;  // results adds "nothing written"
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/out.dat"));
}

TEST_F(KitTopLevel, MemoryRunningOutIsOneLineNamingTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#else
  {
    std::ofstream table(dir_ + "/big.csv");
    table << "subject,condition,rt_ms,correct\n";
    for (int i = 0; i < 400000; ++i) table << 's' << i % 30 << ',' << i % 4 << ',' << 300 + i % 500 << ".0,1\n";
  }
  KitRun run = RunKit({"summary", "big.csv", "-o", "out"}, dir_, 16L << 20);
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_EQ(run.err, "wordrt-kit summary: big.csv: out of memory\n");
#endif
}

TEST_F(KitTopLevel, ControlCharactersInNamesAreShownEscaped) {
  const std::string name = "kbdat.s\n1";
  std::ofstream(dir_ + "/" + name) << "1\r\n 523.5\r\n1\r\n1\r\n4\r\n101\r\n \r\n";
  KitRun run = RunKit({"results", name}, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind("kbdat.s\\x0a1:1:1: error: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find("s\n1"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\"\n1"), std::string::npos) << run.err;

  run = RunKit({"check", "a\x1b[31mb"}, dir_);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "wordrt-kit check: cannot read a\\x1b[31mb: No such file or directory\n");
}

// A subject id or a file name typed with a line end or an escape, in the
// one-line messages of the study's commands and of those that write files.
TEST_F(KitTopLevel, NamesFromOutsideInOneLineMessages) {
  KitRun made = RunKit({"init", "st"}, dir_);
  ASSERT_LE(made.status, 1) << made.err;  // 1: made, but git is not there to make it a repository
  struct Case {
    std::vector<std::string> args;
    const char* shown;  // the escaped name, as the message gives it
  } const cases[] = {
      {{"session", "st", "0\n1"}, "subject '0\\x0a1' is not one that st/study.toml allows"},
      {{"void", "st", "0\x1b[2J1", "--why", "x"}, "subject '0\\x1b[2J1' is not one"},
      {{"lists", "it\nems.csv", "--subjects", "1"}, "it\\x0aems.csv"},
      {{"fix", "in\n.dat", "out.dat"}, "in\\x0a.dat"},
      {{"summary", "t\n.csv"}, "t\\x0a.csv"},
      {{"init", "d/n\x07w/st"}, "d/n\\x07w/st"},
  };
  for (const Case& c : cases) {
    KitRun run = RunKit(c.args, dir_);
    const std::string said = run.out + run.err;
    EXPECT_NE(run.status, 0) << said;
    EXPECT_NE(said.find(c.shown), std::string::npos) << said;
    for (char ch : said) EXPECT_TRUE(ch == '\n' || static_cast<unsigned char>(ch) >= 0x20) << said;
    EXPECT_EQ(said.find("\n1"), std::string::npos) << said;
  }
}

// An unknown option is one line naming it alone: the word after it is not
// taken for its value nor reported as another unknown argument; a known
// option's value that looks like an option is its value.
TEST_F(KitTopLevel, AnUnknownOptionIsNamedAloneWithoutItsValue) {
  struct Case {
    std::vector<std::string> args;
    const char* named;
  } const cases[] = {
      {{"summary", "--frob", "7", "t.csv"}, "wordrt-kit summary: unknown option '--frob'"},
      {{"status", "--bogus", "5", "st"}, "wordrt-kit status: unknown option '--bogus'"},
      {{"lists", "--bogus=5", "items.csv"}, "wordrt-kit lists: unknown option '--bogus'"},
      {{"void", "st", "01", "--why", "-x", "--frob", "--session", "2"}, "wordrt-kit void: unknown option '--frob'"},
      {{"station", "add", "--nope", "x", "y"}, "wordrt-kit station: unknown option '--nope'"},
  };
  for (const Case& c : cases) {
    KitRun run = RunKit(c.args, dir_);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(run.err.rfind(c.named, 0), 0u) << run.err;
    EXPECT_EQ(Lines(run.err), 1) << run.err;
    for (const char* value : {"'7'", "'5'", "5 ", "x y", "not expected"}) {
      EXPECT_EQ(run.err.find(value), std::string::npos) << run.err;
    }
  }
}

}  // namespace
