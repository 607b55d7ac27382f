/*
 * Feeds literal byte strings through real files to the stimulus reader and checks the texts,
 * numbers and error stops that come out. Open puts a string on disk and opens the global
 * stimulusFile on it; StimulusFileAtEnd and ReadTrial then alternate, and ReadTrial leaves its
 * result in the global trialRecord. Which lines make up a trial depends on the global settings, so
 * a test sets its modes before it reads. Error stops end the process and therefore run inside
 * EXPECT_EXIT, in a child.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "control/datafiles.h"
#include "control/settings.h"
#include "platform/dosfile.h"
#include "tests/fakes/fake_sysfile.h"
#include "tests/unit/scratchfolder.h"
#include "trialfiles/stimulusreader.h"

namespace {

std::string AsString(const Text& text) {
  return std::string(reinterpret_cast<const char*>(text.chars), static_cast<size_t>(text.length));
}

// Every test writes its stimulus file into a fresh temporary directory and
// opens stimulusFile on it.
class StimulusReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSysfileReset();
    IoResult();
    settings = ExperimentSettings{};
    trialRecord = TrialRecord{};
    dir_ = MakeScratchFolder("stimulus");
    // A fatal failure in SetUp keeps the test body from running, so Open cannot build the path
    // /infile.dat from an empty dir_.
    ASSERT_NE(dir_, "");
  }
  void TearDown() override {
    if (stimulusFile.fd >= 0) CloseFile(stimulusFile);
    IoResult();
    FakeSysfileReset();
    std::filesystem::remove_all(dir_);
  }
  // Writes content as the stimulus file and opens stimulusFile on it.
  void Open(const std::string& content) {
    if (stimulusFile.fd >= 0) CloseFile(stimulusFile);
    std::string path = dir_ + "/infile.dat";
    WriteWholeFile(path, content);
    AssignFile(stimulusFile, reinterpret_cast<const uint8_t*>(path.data()), static_cast<int16_t>(path.size()));
    ResetFile(stimulusFile);
    ASSERT_EQ(IoResult(), 0);
  }
  static std::vector<TrialRecord> ReadAllTrials() {
    std::vector<TrialRecord> trials;
    // The limit of 100 ends the loop even if the end test does not turn true. The callers expect
    // two trials at most, so a runaway reader shows up as a wrong count.
    while (!StimulusFileAtEnd() && trials.size() < 100) {
      ReadTrial();
      trials.push_back(trialRecord);
    }
    return trials;
  }

  std::string dir_;
};

// Number lines

struct NumberCase {
  std::string file;
  int16_t first;   // the first ReadNumberLine
  int16_t second;  // the one after it: shows where the first left off
};

// A value is cut to its low 16 bits: 40000 - 65536 gives -25536, and 2147483647, whose low 16 bits
// are all ones, gives -1. In the 32-character cases, 32 zeros hide the 123x behind them, while 31
// zeros leave room for the 7. "\x1A" "5" is two literals because the hex escape would otherwise
// take the 5 as a further digit.
const NumberCase kNumberCases[] = {
    // Values
    {"3 right hand\r\n99\r\n", 3, 99},
    {"+7\r\n99\r\n", 7, 99},
    {"-0\r\n99\r\n", 0, 99},
    {"$1f\r\n99\r\n", 31, 99},
    {"$FFFF\r\n99\r\n", -1, 99},
    {"40000\r\n99\r\n", -25536, 99},
    {"-40000\r\n99\r\n", 25536, 99},
    {"2147483647\r\n99\r\n", -1, 99},
    {"-32768\r\n99\r\n", -32768, 99},
    // Blanks, control characters and empty lines in front of the number
    {"\r\n\r\n  \t 5\r\n99\r\n", 5, 99},
    {"\x01\x02\x1f 5\r\n99\r\n", 5, 99},
    // Text after the number on its line
    {"5\tfoo bar\r\n99\r\n", 5, 99},
    {"5 6\r\n99\r\n", 5, 99},
    // Line ends: CR alone ends a line, LF alone is an ordinary character
    {"5\r99\r", 5, 99},
    {"5\n99\r\n7\r\n", 5, 7},
    {"5\r\n\n99\r\n", 5, 99},
    // Only the first 32 characters of a token are examined
    {std::string(32, '0') + "123x\r\n99\r\n", 0, 99},
    {std::string(31, '0') + "7\r\n99\r\n", 7, 99},
    // End of the file and the end marker
    {"", 0, 0},
    {"   \r\n\t\r\n", 0, 0},
    {"\x1A" "5\r\n", 0, 0},
    {"5\x1A" "7\r\n", 5, 0},
    {"5 tail\x1A" "\r\n7\r\n", 5, 0},
    {"5", 5, 0},
    {"5\r\n", 5, 0},
};

TEST_F(StimulusReaderTest, NumberLineValues) {
  for (const NumberCase& c : kNumberCases) {
    Open(c.file);
    int16_t first = ReadNumberLine();
    int16_t second = ReadNumberLine();
    EXPECT_EQ(first, c.first) << "file \"" << c.file << "\"";
    EXPECT_EQ(second, c.second) << "file \"" << c.file << "\"";
  }
}

TEST_F(StimulusReaderTest, InvalidNumberLineStopsWithError106) {
  // The token must be a number as a whole: "3 right hand" is read as 3, but "3rd" stops.
  // -2147483648 is refused too, although 32 bits could hold it.
  const char* const kInvalid[] = {
      "3rd", "1.5", "2,0", "+", "-", "$", "-$", "2147483648", "-2147483648",
      "$100000000", "ten", "$G", "\x7f", "\xfa", "5x", "+-5",
      "99999999999999999999999999999999999",  // the first 32 digits are too large
  };
  for (const char* token : kInvalid) {
    Open(std::string("\r\n  ") + token + " 7\r\n8\r\n");
    EXPECT_EXIT(ReadNumberLine(), ::testing::ExitedWithCode(106), "") << "token \"" << token << "\"";
  }
}

// Display length

TEST(DisplayLength, LastBlankRule) {
  struct Case {
    const char* stimulus;
    bool centring;
    int16_t displayLength;
  };
  // With centring on, the length is the number of characters in front of the last blank, or the
  // full length when there is none. "a big house" has its last blank at position 6, which gives 5;
  // "house  " has it at 7, which gives 6; " house" has it at 1, which gives 0.
  const Case cases[] = {
      // Single-word centring
      {"house", true, 5},
      {"big house", true, 3},
      {"a big house", true, 5},
      {"house ", true, 5},
      {"house  ", true, 6},
      {" house", true, 0},
      {"", true, 0},
      {"big\thouse", true, 9},  // only the blank counts, not a tab
      // Centring off: the full length
      {"a big house", false, 11},
      {"house  ", false, 7},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    Text t;
    SetText(t, c.stimulus);
    EXPECT_EQ(DisplayLengthOf(t, c.centring), c.displayLength)
        << "stimulus \"" << c.stimulus << "\"" << (c.centring ? " centring" : "");
  }
  Text full;
  uint8_t bytes[255];
  for (uint8_t& b : bytes) b = ' ';
  SetText(full, bytes, sizeof bytes);
  EXPECT_EQ(DisplayLengthOf(full, true), 254);
  EXPECT_EQ(DisplayLengthOf(full, false), 255);
}

// Whole stimulus files

struct Expected {
  std::string stimulus;
  std::string secondWord;
  int16_t compoundType, splitPosition, answerCode, conditionCode, tagCode, displayLength;
};

// A trial is four lines: stimulus, answer, condition, tag. pairs puts the second word behind the
// stimulus, and compound puts the type and the split position in front of the answer, so with both
// a trial takes seven lines.
struct FileCase {
  const char* what;
  bool pairs;
  bool compound;
  std::string file;
  std::vector<Expected> trials;
};

// Blank lines do not count as the end of the file. In "trailing blank lines" the first of them,
// two blanks, becomes a stimulus; ReadTrial then skips the others in search of a number, meets the
// end and takes 0 for all three codes. The display length is 1, the one character in front of the
// last blank. An end marker inside a stimulus line likewise keeps "ho" and leaves the numbers 0.
const std::vector<FileCase>& FileCases() {
  static const std::vector<FileCase> cases = {
      // Each mode
      {"normal, two trials, end marker", false, false,
       "house\r\n1\r\n4\r\n101\r\nblorp\r\n0\r\n2\r\n102\r\n\x1A",
       {{"house", "", 0, 0, 1, 4, 101, 5}, {"blorp", "", 0, 0, 0, 2, 102, 5}}},
      {"compound", false, true,
       "doghouse\r\n1\r\n4\r\n1\r\n3\r\n201\r\n",
       {{"doghouse", "", 1, 4, 1, 3, 201, 8}}},
      {"pairs, text after the numbers", true, false,
       "doctor\r\nnurse\r\n1 related\r\n5 (list B)\r\n301\r\n",
       {{"doctor", "nurse", 0, 0, 1, 5, 301, 6}}},
      {"pairs and compound", true, true,
       "doghouse\r\nkennel\r\n2\r\n4\r\n0\r\n7\r\n-5\r\n",
       {{"doghouse", "kennel", 2, 4, 0, 7, -5, 8}}},
      // The end of the file
      {"empty file", false, false, "", {}},
      {"end marker first", false, false, "\x1A" "house\r\n1\r\n4\r\n101\r\n", {}},
      {"nothing after the end marker is read", false, false,
       "house\r\n1\r\n4\r\n101\r\n\x1A" "blorp\r\n0\r\n2\r\n102\r\n",
       {{"house", "", 0, 0, 1, 4, 101, 5}}},
      {"last line without a line end", false, false,
       "house\r\n1\r\n4\r\n101",
       {{"house", "", 0, 0, 1, 4, 101, 5}}},
      {"trailing blank lines give one trial of zeros", false, false,
       "house\r\n1\r\n4\r\n101\r\n  \r\n\t\r\n\r\n",
       {{"house", "", 0, 0, 1, 4, 101, 5}, {"  ", "", 0, 0, 0, 0, 0, 1}}},
      {"trailing blank lines in pairs mode", true, false,
       "doctor\r\nnurse\r\n1\r\n5\r\n301\r\n \r\n\t\r\n\r\n",
       {{"doctor", "nurse", 0, 0, 1, 5, 301, 6}, {" ", "\t", 0, 0, 0, 0, 0, 0}}},
      {"end of the file inside a trial", false, false,
       "house\r\n1\r\n",
       {{"house", "", 0, 0, 1, 0, 0, 5}}},
      {"end marker inside a stimulus line", false, false,
       "ho\x1A" "use\r\n1\r\n4\r\n5\r\n",
       {{"ho", "", 0, 0, 0, 0, 0, 2}}},
      // Line contents
      {"empty lines in front of number lines", false, false,
       "house\r\n\r\n1\r\n\r\n\r\n4\r\n\t \r\n101\r\n",
       {{"house", "", 0, 0, 1, 4, 101, 5}}},
      {"every byte of a text line is kept", true, false,
       "\tcaf\x82  \r\nsecond\nline\r\n1\r\n2\r\n3\r\n",
       {{"\tcaf\x82  ", "second\nline", 0, 0, 1, 2, 3, 6}}},
      {"CR alone ends a line", false, false,
       "house\r1\r4\r101\r",
       {{"house", "", 0, 0, 1, 4, 101, 5}}},
  };
  return cases;
}

TEST_F(StimulusReaderTest, WholeFiles) {
  for (const FileCase& c : FileCases()) {
    // ReadTrial picks its lines by these modes, so they are set before it runs. The record is
    // cleared because fields outside the mode keep what the case before left in them, and the
    // table expects 0 and "" there.
    settings.pairsMode = c.pairs;
    settings.compoundMode = c.compound;
    trialRecord = TrialRecord{};
    Open(c.file);
    std::vector<TrialRecord> trials = ReadAllTrials();
    ASSERT_EQ(trials.size(), c.trials.size()) << c.what;
    for (size_t i = 0; i < trials.size(); ++i) {
      const TrialRecord& got = trials[i];
      const Expected& want = c.trials[i];
      SCOPED_TRACE(std::string(c.what) + ", trial " + std::to_string(i + 1));
      EXPECT_EQ(AsString(got.stimulus), want.stimulus);
      EXPECT_EQ(AsString(got.secondWord), want.secondWord);
      EXPECT_EQ(got.compoundType, want.compoundType);
      EXPECT_EQ(got.splitPosition, want.splitPosition);
      EXPECT_EQ(got.answerCode, want.answerCode);
      EXPECT_EQ(got.conditionCode, want.conditionCode);
      EXPECT_EQ(got.tagCode, want.tagCode);
      EXPECT_EQ(got.displayLength, want.displayLength);
    }
  }
}

TEST_F(StimulusReaderTest, LongStimulusLineKeeps255AndSkipsTheRest) {
  std::string line;
  // The running alphabet shows which part of the line was kept, not just how much. The 45
  // characters past 255 must be skipped up to the CR, or the next number line would start with
  // letters and stop with 106.
  for (int i = 0; i < 300; ++i) line.push_back(static_cast<char>('a' + i % 26));
  Open(line + "\r\n1\r\n2\r\n3\r\n");
  ASSERT_FALSE(StimulusFileAtEnd());
  ReadTrial();
  EXPECT_EQ(AsString(trialRecord.stimulus), line.substr(0, 255));
  EXPECT_EQ(trialRecord.answerCode, 1);
  EXPECT_EQ(trialRecord.conditionCode, 2);
  EXPECT_EQ(trialRecord.tagCode, 3);
  EXPECT_TRUE(StimulusFileAtEnd());
}

TEST_F(StimulusReaderTest, LfOnlyFileIsOneLine) {
  std::string file;
  // All 280 bytes are one stimulus line: 255 are kept, the other 25 skipped, and the numbers are
  // then read at the end of the file as 0.
  for (int i = 0; i < 20; ++i) file += "house\n1\n4\n101\n";  // 280 bytes, no CR
  Open(file);
  std::vector<TrialRecord> trials = ReadAllTrials();
  ASSERT_EQ(trials.size(), 1u);
  EXPECT_EQ(AsString(trials[0].stimulus), file.substr(0, 255));
  EXPECT_EQ(trials[0].answerCode, 0);
  EXPECT_EQ(trials[0].tagCode, 0);
}

TEST_F(StimulusReaderTest, EndTestConsumesNothing) {
  Open("house\r\n1\r\n4\r\n101\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(StimulusFileAtEnd());
  ReadTrial();
  EXPECT_TRUE(AsString(trialRecord.stimulus) == "house");
  EXPECT_TRUE(StimulusFileAtEnd());
  EXPECT_TRUE(StimulusFileAtEnd());
}

TEST_F(StimulusReaderTest, FieldsOutsideTheModeKeepTheirValuesButCompoundTypeIsZero) {
  Open("house\r\n1\r\n4\r\n101\r\n");
  // In normal mode the file has no lines for these three fields. A caller must look at the mode
  // before it uses secondWord or splitPosition, since they may come from an earlier trial.
  SetText(trialRecord.secondWord, "old");
  trialRecord.compoundType = 9;
  trialRecord.splitPosition = 77;
  ReadTrial();
  EXPECT_EQ(trialRecord.compoundType, 0);
  EXPECT_EQ(trialRecord.splitPosition, 77);
  EXPECT_EQ(AsString(trialRecord.secondWord), "old");
}

TEST_F(StimulusReaderTest, ConstantMemoryOverManyBlocks) {
  std::string file;
  // The word and the tag both carry the trial's index, so a byte lost or read twice where two
  // blocks meet shows up at the first trial it touches.
  for (int i = 0; i < 2000; ++i) file += "w" + std::to_string(i) + "\r\n1\r\n" + std::to_string(i % 10) + "\r\n" + std::to_string(i) + "\r\n";
  Open(file);
  int count = 0;
  while (!StimulusFileAtEnd()) {
    ReadTrial();
    ASSERT_EQ(AsString(trialRecord.stimulus), "w" + std::to_string(count));
    ASSERT_EQ(trialRecord.tagCode, count);
    ++count;
  }
  EXPECT_EQ(count, 2000);
}

// Errors

TEST_F(StimulusReaderTest, EmptyLineBetweenTrialsStopsTheNextTrialWith106) {
  // A stimulus line is taken as it comes, even empty, so the empty line is the second trial's
  // stimulus and "blorp" lands where the answer is expected. In front of a number line it would be
  // skipped.
  Open("house\r\n1\r\n4\r\n101\r\n\r\nblorp\r\n0\r\n2\r\n102\r\n");
  ReadTrial();
  EXPECT_EQ(trialRecord.tagCode, 101);
  ASSERT_FALSE(StimulusFileAtEnd());
  EXPECT_EXIT(ReadTrial(), ::testing::ExitedWithCode(106), "");
}

TEST_F(StimulusReaderTest, FailedBlockReadIsAnErrorStopWithItsNumber) {
  std::string file;
  // 40 trials of 19 bytes: no block boundary falls between two trials, so
  // reads 2 to 6 happen inside ReadTrial, and reads 1 and 7 in the end test.
  for (int i = 0; i < 40; ++i) file += "house\r\n1\r\n4\r\n101\r\n";
  struct Case {
    int k;  // the failing block read
    int errnoValue;
    int status;
  };
  const Case cases[] = {
      // In the end test
      {1, EIO, 161},
      {7, EIO, 161},
      // In ReadTrial
      {2, EIO, 161},
      {4, EACCES, 5},
      {6, EIO, 161},
  };
  for (const Case& c : cases) {
    Open(file);
    FakeSysfileReset();
    FakeSysfileFailCall(SysCall::kRead, c.k, c.errnoValue);
    // Status 0 stands for a loop that reached the end without meeting the failure, so it cannot
    // pass for an expected error stop.
    auto run = [] {
      while (!StimulusFileAtEnd()) ReadTrial();
      std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(c.status), "") << "read #" << c.k;
  }
}

}  // namespace

namespace {

// A long UTF-8 line keeps the whole characters that fit in 255 bytes (two-
// byte Greek letters: 127 of them), never half of one; a BOM alone is an
// empty file.
TEST_F(StimulusReaderTest, Utf8LongLineCutAtAWholeCharacter) {
  settings.utf8Text = true;
  std::string line;
  // 200 letters of two bytes make 400 bytes. Byte 255 would be the first half of letter 128, so
  // the cut moves back to 254 bytes, or 127 letters of one column each. The BOM in front is not
  // part of the stimulus.
  for (int i = 0; i < 200; ++i) line += "\xCF\x83";  // σ
  Open("\xEF\xBB\xBF" + line + "\r\n1\r\n2\r\n3\r\n");
  ASSERT_FALSE(StimulusFileAtEnd());
  ReadTrial();
  EXPECT_EQ(AsString(trialRecord.stimulus), line.substr(0, 254));
  EXPECT_EQ(trialRecord.displayLength, 127);
  EXPECT_EQ(trialRecord.tagCode, 3);
  Open("\xEF\xBB\xBF");
  EXPECT_TRUE(StimulusFileAtEnd());
}

TEST(DisplayLength, Utf8CountsColumnsAndLetters) {
  struct Case {
    const char* stimulus;
    bool centring;
    int16_t columns;
    // Letters are counted apart from columns: each Chinese character is one letter but two
    // columns, and a combining mark adds to neither. With centring on, both counts stop at the
    // last blank; with it off the blank counts as well, giving 2 + 1 + 2 = 5 columns and 3
    // letters.
    int16_t letters;
  };
  const Case cases[] = {
      {"ma\xCC\x83" "e", true, 3, 3},                              // a combining tilde adds no letter
      {"\xE4\xB8\xAD\xE6\x96\x87", true, 4, 2},                    // 中文
      {"\xE4\xB8\xAD \xE6\x96\x87", true, 2, 1},                   // cut at the last blank
      {"\xE4\xB8\xAD \xE6\x96\x87", false, 5, 3},
      {"a \xCC\x83" "b", true, 3, 3},                              // a blank with a mark is no blank
      {"", true, 0, 0},
  };
  for (const Case& c : cases) {
    Text text;
    SetText(text, c.stimulus);
    // Starts at a value that no case expects, so a call that leaves letters unset fails even for
    // the empty text.
    int16_t letters = -1;
    EXPECT_EQ(Utf8DisplayLengthOf(text, c.centring, letters), c.columns) << c.stimulus;
    EXPECT_EQ(letters, c.letters) << c.stimulus;
  }
}

}  // namespace
