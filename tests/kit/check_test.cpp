// wordrt-kit check and fix, run as the binary on small files.
#include <gtest/gtest.h>

#include <filesystem>

#include <regex>

#include "kit/kitrun.h"
#include "kit/stimulusfixtures.h"
#include "kit/stimulusgen.h"
#include "unit/scratchfolder.h"

namespace {

// Gives each test an empty folder of its own and deletes it afterwards, so fixed names such as
// in.dat cannot meet files left by another test.
class KitCheck : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeScratchFolder("kit-check"); }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  // Writes the bytes as they are, replacing a file of the same name. The path it returns is also
  // the name that check prints before each finding, which is why tests pass it on to Findings.
  std::string Write(const std::string& name, const std::string& bytes) {
    WriteWholeFile(dir_ + "/" + name, bytes);
    return dir_ + "/" + name;
  }
  std::string dir_;
};

// The findings of out for file, each as "LINE:COL: severity [code]".
std::vector<std::string> Findings(const std::string& out, const std::string& file) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    // A last line without a line end is still read: end becomes the size of the text, and start
    // then passes it and ends the loop.
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, file.size() + 1, file + ":") != 0) continue;
    std::smatch m;
    static const std::regex form(R"(^(\d+):(\d+): (error|warning|note): .* \[([a-z0-9-]+)\]$)");
    std::string rest = line.substr(file.size() + 1);
    // The summary line also starts with the file name and a colon, but has no ": " near its start,
    // so it is dropped. A finding without line and column, such as " error: ...", has one at
    // offset 6 and is listed as malformed, which makes the comparison fail instead of hiding it.
    if (std::regex_match(rest, m, form)) found.push_back(m[1].str() + ":" + m[2].str() + ": " + m[3].str() + " [" + m[4].str() + "]");
    else if (rest.find(": ") < 12) found.push_back("malformed: " + rest);  // a finding in the wrong form
  }
  return found;
}

TEST_F(KitCheck, EveryFixtureGivesItsFindingsAndStatus) {
  for (const StimulusFixture& f : StimulusFixtures()) {
    std::string path = Write(std::string(f.name) + ".dat", f.bytes);
    std::vector<std::string> args = {"check"};
    // The fixture's options go between the command and the file, since they decide how the lines
    // are grouped into trials.
    args.insert(args.end(), f.options.begin(), f.options.end());
    args.push_back(path);
    KitRun run = RunKit(args);
    EXPECT_EQ(Findings(run.out, path), f.findings) << f.name << "\n" << run.out << run.err;
    bool error = false;
    // Only errors raise the status to 1; a fixture with nothing but warnings and notes must still
    // end with 0.
    for (const std::string& finding : f.findings) error = error || finding.find(": error ") != std::string::npos;
    EXPECT_EQ(run.status, error ? 1 : 0) << f.name << "\n" << run.out << run.err;
  }
}

// Each warning at its edge: the last value that passes and the first that
// does not, in one file each.
TEST_F(KitCheck, WarningsAtTheirExactEdges) {
  // n32 and n33 are 32 and 33 characters long but both have the value 7, so only the length can
  // cause their warning, not the range. "x " with v39 is 41 characters and ends at column 80, so
  // it starts at column 40; v40 takes it to 81. That warning therefore depends on where the
  // display starts, not on its length alone.
  const std::string v39(39, 'v'), v40(40, 'v'), n32 = std::string(31, '0') + "7", n33 = std::string(32, '0') + "7";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string bytes;
    std::vector<std::string> findings;
  } const cases[] = {
      {"answer 32767", {}, "house\r\n32767\r\n4\r\n101\r\n", {}},
      {"answer 32768", {}, "house\r\n32768\r\n4\r\n101\r\n", {"2:1: warning [number-range]"}},
      {"answer -32768", {}, "house\r\n-32768\r\n4\r\n101\r\n", {}},
      {"answer -32769", {}, "house\r\n-32769\r\n4\r\n101\r\n", {"2:1: warning [number-range]"}},
      {"tag $FFFF", {}, "house\r\n1\r\n4\r\n$FFFF\r\n", {}},
      {"tag $10000", {}, "house\r\n1\r\n4\r\n$10000\r\n", {"4:1: warning [number-range]"}},
      {"32 characters", {}, "house\r\n1\r\n4\r\n" + n32 + "\r\n", {}},
      {"33 characters", {}, "house\r\n1\r\n4\r\n" + n33 + "\r\n", {"4:1: warning [long-number]"}},
      {"a word of 79", {}, std::string(79, 'v') + "\r\n1\r\n4\r\n101\r\n", {}},
      {"a word of 80", {}, std::string(80, 'v') + "\r\n1\r\n4\r\n101\r\n", {"1:1: warning [wide-display]"}},
      {"to column 80", {}, "x " + v39 + "\r\n1\r\n4\r\n101\r\n", {}},
      {"to column 81", {}, "x " + v40 + "\r\n1\r\n4\r\n101\r\n", {"1:1: warning [wide-display]"}},
      {"split 2", {"-compound"}, "doghouse\r\n1\r\n2\r\n1\r\n3\r\n201\r\n", {}},
      {"split 1", {"-compound"}, "doghouse\r\n1\r\n1\r\n1\r\n3\r\n201\r\n", {"3:1: warning [split-outside]"}},
      {"split 8 of 8", {"-compound"}, "doghouse\r\n2\r\n8\r\n1\r\n3\r\n201\r\n", {}},
      {"split 9 of 8", {"-compound"}, "doghouse\r\n2\r\n9\r\n1\r\n3\r\n201\r\n", {"3:1: warning [split-outside]"}},
      {"type 0", {"-compound"}, "doghouse\r\n0\r\n4\r\n1\r\n3\r\n201\r\n", {}},
      {"type -1", {"-compound"}, "doghouse\r\n-1\r\n4\r\n1\r\n3\r\n201\r\n", {"2:1: warning [compound-type]"}},
      {"type 3", {"-compound"}, "doghouse\r\n3\r\n4\r\n1\r\n3\r\n201\r\n", {"2:1: warning [compound-type]"}},
  };
  for (const Case& c : cases) {
    // One file is reused for all cases, each write replacing the last, so the bytes of a case must
    // be complete in themselves.
    std::string path = Write("edge.dat", c.bytes);
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(path);
    KitRun run = RunKit(args);
    EXPECT_EQ(Findings(run.out, path), c.findings) << c.name << "\n" << run.out << run.err;
    // Every case here gives warnings at most, and warnings leave the status at 0.
    EXPECT_EQ(run.status, 0) << c.name;
  }
}

TEST_F(KitCheck, MessagesSayWhatTheSubjectSeesAndWhichField) {
  // The two characters beyond ASCII take five bytes in UTF-8, C3 A9 and E2 82 AC, and code page
  // 437 shows each byte as a character of its own. That is why the message expects five glyphs
  // where the author typed two, with the space between them kept.
  std::string utf8 = Write("u.dat", "caf\xC3\xA9 \xE2\x82\xAC\r\n1\r\n4\r\n101\r\n");
  KitRun run = RunKit({"check", utf8});
  EXPECT_NE(run.out.find("the subject sees 'caf\xE2\x94\x9C\xE2\x8C\x90 \xCE\x93\xC3\xA9\xC2\xBC' for "
                         "'caf\xC3\xA9 \xE2\x82\xAC'; \xC3\xA9 is 0x82 in code page 437, \xE2\x82\xAC has no code "
                         "page 437 character"),
            std::string::npos)
      << run.out;
  std::string bad = Write("b.dat", "doctor\r\nnurse\r\n1\r\n5\r\n301\r\nbread\r\nbutter\r\n0\r\nlist B\r\n302\r\n");
  run = RunKit({"check", "-prime", "50", bad});
  EXPECT_NE(run.out.find(":9:1: error: trial 2: the condition code line holds 'list', not a number; wordrt stops "
                         "here with error 106 [bad-number]"),
            std::string::npos)
      << run.out;
  // The bad number stops the reading inside trial 2, so only the first trial is counted.
  EXPECT_NE(run.out.find("1 trial read (word pairs, primed for 50 ms, centred on the whole line)"), std::string::npos) << run.out;
  // The masks are named with the prime.
  const struct {
    std::vector<std::string> masks;
    const char* mode;
  } kMasks[] = {
      {{"-mask", "500"}, "primed for 50 ms, masked 500 ms before, centred"},
      {{"-bmask", "17"}, "primed for 50 ms, masked 17 ms after, centred"},
      {{"-mask", "500", "-bmask", "17"}, "primed for 50 ms, masked 500 ms before and 17 ms after, centred"},
  };
  for (const auto& m : kMasks) {
    std::vector<std::string> args = {"check", "-prime", "50", bad};
    // The masks are added after the file name, so this also relies on options being accepted
    // behind it.
    args.insert(args.end(), m.masks.begin(), m.masks.end());
    run = RunKit(args);
    EXPECT_NE(run.out.find(m.mode), std::string::npos) << run.out;
  }
}

TEST_F(KitCheck, SummaryCountsConditionsAndSides) {
  // The answer -1 of the third trial is counted as left. Condition 2 comes last in the file but
  // first in the table, so the rows are ordered by condition and not by appearance.
  std::string path = Write("s.dat", "house\r\n1\r\n4\r\n101\r\nblorp\r\n0\r\n4\r\n102\r\na big house\r\n-1\r\n2\r\n103\r\n");
  KitRun run = RunKit({"check", path});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, path + ": 3 trials read (normal set)\n"
                            "  condition  right   left  total\n"
                            "          2      0      1      1\n"
                            "          4      1      1      2\n"
                            "  longest display: 11 characters, trial 3 ('a big house'), centred by its first 5\n"
                            "  at the end: wordrt stops at the end of the file after trial 3\n");
}

TEST_F(KitCheck, ListAndCsvShowTrialsAsTheReaderReturnsThem) {
  // The first trial gives split 5, but the reader uses 3, the length of dog before the space, and
  // both values are shown. The second stimulus is five characters: t, a tab, a, b and a backslash.
  std::string path = Write("l.dat", "dog house\r\n1\r\n5\r\n1\r\n3\r\n201\r\nt\tab\\\r\n0\r\n0\r\n-1\r\n0\r\n202\r\n");
  KitRun run = RunKit({"check", "-compound", "-cond", "3", "-2", "--list", path});
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_NE(run.out.find("trial  stimulus     type  split  effective_split  answer  condition  tag  display\n"
                         "    1  'dog house'     1      5                3       1          3  201        3\n"
                         "    2  't\\tab\\\\'       0      0                0      -1          0  202        5\n"),
            std::string::npos)
      << run.out;
  // The tab is written as \t and the backslash is doubled, so a real tab can be told from a
  // backslash followed by t. No tab is left in the field, and it needs no quotes.
  run = RunKit({"check", "--format", "csv", "-compound", "-cond", "3", "-2", path});
  EXPECT_EQ(run.out,
            "trial,stimulus,type,split,effective_split,answer,condition,tag,display\r\n"
            "1,dog house,1,5,3,1,3,201,3\r\n"
            "2,t\\tab\\\\,0,0,0,-1,0,202,5\r\n");
  // In CSV form the warning goes to the error stream; the comparison above demands that the output
  // hold nothing but the table.
  EXPECT_NE(run.err.find("warning: the stimulus of trial 2 holds a tab"), std::string::npos) << run.err;
}

TEST_F(KitCheck, UsageErrorsAndUnreadableFilesGiveStatusTwo) {
  // Status 2 means that the command could not do its work at all, as opposed to 1 for faults found
  // in a file that was read. Options that wordrt itself would refuse, such as a mask without a
  // prime, belong here too.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"check", "--nope", "x.dat"}, "--nope"},
      {{"check", "--format", "xml", "x.dat"}, "xml"},
      {{"chek"}, "'chek' is not a command"},
      {{"check", dir_ + "/missing.dat"}, "No such file or directory"},
      {{"check", dir_}, "Is a directory"},
      {{"fix", dir_ + "/missing.dat", dir_ + "/out.dat"}, "No such file or directory"},
      {{"fix", "only-one"}, "OUT"},
      {{"check", "-input"}, "-input names no file"},
      {{"check", "-mask", "500", "x.dat"}, "wordrt refuses these options: -mask, -bmask and -maskchar need -prime ###"},
  };
  for (const Case& c : cases) {
    KitRun run = RunKit(c.args);
    EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.message;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // Exactly one line end means a one-line message, with no usage text printed after it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
}

TEST_F(KitCheck, InputOptionOrDefaultNamesTheFile) {
  Write("infile.dat", "house\r\n1\r\n4\r\n101\r\n");
  Write("list07.dat", "doctor\r\nnurse\r\n1\r\n5\r\n301\r\n\r\n");
  // Without a file name check reads infile.dat in the folder it is run in, given here as RunKit's
  // second argument. The output shows the name as given, without the folder.
  KitRun run = RunKit({"check"}, dir_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("infile.dat: 1 trial read", 0), 0u) << run.out;
  run = RunKit({"check", "-pairs", "-prime", "50", "-input", "list07.dat"}, dir_);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind("list07.dat:6:1: error: ", 0), 0u) << run.out;
}

TEST_F(KitCheck, NameLongerThanWordrtOpensIsAnError) {
  // The limit of 79 applies to the whole path, folder included, as the expected cut at
  // path.substr(0, 79) shows. The file exists and its trial is good, so the name alone causes the
  // status 1.
  std::string path = Write(std::string(90, 'n') + ".dat", "house\r\n1\r\n4\r\n101\r\n");
  KitRun run = RunKit({"check", path});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.rfind(path + ": error: a file name longer than 79 characters; wordrt -input would open '" +
                              path.substr(0, 79) + "' [long-name]\n",
                          0),
            0u)
      << run.out;
}

TEST_F(KitCheck, FixWritesWhatWordrtNeedsAndSaysWhat) {
  // The byte order mark stands in a literal of its own because c, a and f are hex digits and would
  // be read as part of the \xBF escape.
  const std::string original = "\xEF\xBB\xBF" "caf\xC3\xA9\n1\n4\n101\r\nblorp\r0\r\n2\r\n102\n\n  \n";
  std::string in = Write("in.dat", original);
  std::string out = dir_ + "/out.dat";
  KitRun run = RunKit({"fix", in, out});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(out), "caf\x82\r\n1\r\n4\r\n101\r\nblorp\r\n0\r\n2\r\n102\r\n");
  // The LF count takes in the two blank lines that are removed: three in the first trial, one
  // after 102 and one for each blank line make 6, and the CR after blorp brings the total to 7. A
  // line of spaces counts as blank.
  EXPECT_EQ(run.out, in + " -> " + out + ":\n"
                     "  removed the UTF-8 byte order mark\n"
                     "  converted 1 character from UTF-8 to code page 437\n"
                     "  changed 7 line ends to CR LF (6 LF alone, 1 CR alone)\n"
                     "  removed 2 blank lines after the last trial\n");
  EXPECT_EQ(RunKit({"check", out}).status, 0);

  // Never over an existing file, IN included; the existing file stays as it was.
  std::string before = ReadWholeFile(out);
  run = RunKit({"fix", in, out});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(ReadWholeFile(out), before);
  run = RunKit({"fix", in, in});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(ReadWholeFile(in), original);
}

TEST_F(KitCheck, FixRefusesACharacterCodePage437LacksAndWritesNothing) {
  // The column counts characters, not bytes: the euro sign is the seventh character of its line
  // but starts at the eighth byte, since the i with diaeresis takes two. That letter exists in
  // code page 437, so only the euro sign is reported.
  std::string in = Write("e.dat", "house\r\n1\r\n4\r\n101\r\nna\xC3\xAFve \xE2\x82\xAC\r\n1\r\n4\r\n101\r\n");
  KitRun run = RunKit({"fix", in, dir_ + "/e.out"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, in + ":5:7: error: '\xE2\x82\xAC' has no code page 437 character; nothing written [no-cp437]\n");
  EXPECT_NE(access((dir_ + "/e.out").c_str(), F_OK), 0);
}

// UTF-16 with its mark, either byte order, is converted like UTF-8; a
// character code page 437 lacks is placed at its line and column.
TEST_F(KitCheck, FixConvertsUtf16WithItsMark) {
  // Splits each 16-bit unit into its two bytes in the order asked for, after the matching mark. A
  // character beyond 16 bits is already two units in the u"" literal, so it comes out as a
  // surrogate pair without further work.
  auto utf16 = [](const std::u16string& text, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : text) {
      char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
      bytes += little ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
  };
  for (bool little : {true, false}) {
    std::string in = Write(little ? "le.dat" : "be.dat", utf16(u"caf\u00e9\n1\n4\n101\n", little));
    std::string out = in + ".fixed";
    KitRun run = RunKit({"fix", in, out});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The input has LF alone, so the conversion from UTF-16 must run before the line ends are
    // mended for the result to have CR LF.
    EXPECT_EQ(ReadWholeFile(out), "caf\x82\r\n1\r\n4\r\n101\r\n");
    EXPECT_NE(run.out.find(std::string("converted the file from UTF-16 (") + (little ? "little" : "big") +
                           "-endian, with a byte order mark) to UTF-8"),
              std::string::npos)
        << run.out;
  }
  // The smiley is two units in UTF-16 and four bytes in UTF-8, but it is reported as one
  // character, in column 3 after a and b.
  std::string in = Write("smile.dat", utf16(u"house\n1\n4\n101\nab\U0001F600\n1\n4\n101\n", true));
  KitRun run = RunKit({"fix", in, in + ".fixed"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, in + ":5:3: error: '\xF0\x9F\x98\x80' has no code page 437 character; nothing written [no-cp437]\n");
}

// What fix cannot mend leaves OUT unwritten, with the error at its line and
// column in IN and status 1; the same file with the run's mode options, or
// mended, is written.
TEST_F(KitCheck, FixWritesNothingThatWouldNotRun) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string bytes;
    std::string finding;  // after IN; empty: written, status 0
  };
  const Case cases[] = {
      {"UTF-16 without its mark", {}, std::string("h\0o\0\n\0" "1\0\n\0" "4\0\n\0" "9\0\n\0", 16),
       ":1:1: error: the file is UTF-16 (little-endian, without a byte order mark), which fix cannot tell for sure; "
       "save it as UTF-8 and fix that; nothing written [utf16]"},
      {"empty", {}, "", ":1:1: error: the file holds no trials; wordrt runs none [no-trials]"},
      {"a trial cut short, after UTF-8", {}, "caf\xC3\xA9\n1\n4\n101\nblorp\n0\n2\n",
       ":8:1: error: the file ends inside trial 2: its tag code is missing and wordrt takes it as empty or 0 "
       "[incomplete-trial]"},
      {"a pairs file read as a normal set", {}, "house\nbarn\n1\n4\n101\n",
       ":2:1: error: trial 1: the answer code line holds 'barn', not a number; wordrt stops here with error 106 "
       "[bad-number]"},
      {"binary", {}, std::string("\x7F" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\x01\0\0\0", 24),
       ":1:5: error: the file holds 14 control codes (10 NUL bytes) in its 19 bytes"},
      {"a pairs file with -pairs", {"-pairs"}, "house\nbarn\n1\n4\n101\n", ""},
  };
  int k = 0;
  for (const Case& c : cases) {
    // Each case gets its own number, so OUT does not exist beforehand; a leftover file would make
    // fix refuse and would spoil the checks for existence below.
    std::string in = Write("c" + std::to_string(++k) + ".dat", c.bytes);
    std::string out = in + ".fixed";
    std::vector<std::string> args = {"fix"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(in);
    args.push_back(out);
    KitRun run = RunKit(args);
    if (c.finding.empty()) {
      EXPECT_EQ(run.status, 0) << c.what << run.out << run.err;
      EXPECT_TRUE(std::filesystem::exists(out)) << c.what;
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.what << run.out << run.err;
    // Only the start of the output is compared, so a row may give just the first part of its
    // message, as the binary one does.
    EXPECT_EQ(run.out.rfind(in + c.finding, 0), 0u) << c.what << "\n" << run.out;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.what;
  }
}

// fix with the file's mode options either writes a file that check passes,
// with none of the faults fix mends left, or names what it cannot mend and
// writes nothing; the generated files give both.
TEST_F(KitCheck, FixThenCheckLeavesNoneOfTheFaultsFixMends) {
  int written = 0, refused = 0;
  for (unsigned seed = 1; seed <= 150; ++seed) {
    GeneratedFile g = GenerateStimulusFile(seed);
    std::string in = Write("g" + std::to_string(seed) + ".dat", g.bytes);
    std::string out = in + ".fixed";
    std::vector<std::string> fixArgs = {"fix"};
    fixArgs.insert(fixArgs.end(), g.options.begin(), g.options.end());
    fixArgs.push_back(in);
    fixArgs.push_back(out);
    KitRun fixed = RunKit(fixArgs);
    // Only status 1 counts as a refusal. Any other status but 0 stops the test at the ASSERT
    // below, because it would mean that the command itself failed.
    if (fixed.status == 1) {
      ++refused;
      EXPECT_FALSE(std::filesystem::exists(out)) << seed;
      EXPECT_NE(fixed.out.find(": error: "), std::string::npos) << seed << fixed.out;
      EXPECT_NE(fixed.out.find("nothing written"), std::string::npos) << seed << fixed.out;
      continue;
    }
    ASSERT_EQ(fixed.status, 0) << seed << fixed.out << fixed.err;
    ++written;
    std::vector<std::string> args = {"check"};
    // The same mode options must go to check as to fix; read in another mode the lines would be
    // grouped into other trials, and a good file could look faulty.
    args.insert(args.end(), g.options.begin(), g.options.end());
    args.push_back(out);
    KitRun run = RunKit(args);
    EXPECT_EQ(run.status, 0) << "seed " << seed << "\n" << run.out;
    // Status 0 still allows warnings, so the faults that fix mends are looked for by their codes;
    // other warnings may remain.
    for (const char* code : {"[bom]", "[lf-line-ends]", "[mixed-line-ends]", "[cr-line-ends]", "[utf8-text]",
                             "[blank-after-last]"}) {
      EXPECT_EQ(run.out.find(code), std::string::npos) << "seed " << seed << "\n" << run.out;
    }
  }
  // Both counts must be above 0, or the loop could pass with one of its two branches never tried.
  EXPECT_GT(written, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
