/*
 * Holds the parser of results files to the bytes the results writer's own formatting functions
 * make, so that reader and writer cannot drift apart unnoticed. Whole records are built from typed
 * values, parsed back and compared, down to the exact text of the reaction time. Malformed input
 * is written out by hand, often after one good record, and must give the line and code of its
 * first fault. A last table covers splitting a file's name into experiment and subject.
 */
#include "kit/wordrt/resultsfile.h"
#include "kit/wordrt/wordrtfiles.h"

#include <gtest/gtest.h>

#include "trialfiles/resultswriter.h"

namespace {

// Fields stand in the order of the record's lines. The integers are 16 bits wide as in the file,
// so a caller with a larger trial number casts it first.
struct Written {
  int16_t trial;
  double rt;
  int16_t correct, answer, condition, tag;
};

// The record as the results writer's own formatting makes it.
std::string RecordBytes(const Written& w) {
  char text[32];
  std::string out;
  // Every call shares the one buffer: the formatter, as the argument, fills text before the body
  // copies length characters out of it, so each line must be appended before the next is
  // formatted.
  auto line = [&](int length) { out.append(text, static_cast<size_t>(length)) += "\r\n"; };
  line(FormatIntegerText(w.trial, text));
  line(FormatRealText(w.rt, text));
  line(FormatIntegerText(w.correct, text));
  line(FormatIntegerText(w.answer, text));
  line(FormatIntegerText(w.condition, text));
  line(FormatIntegerText(w.tag, text));
  return out + " \r\n";
}

// The time's text without the blanks that right-align it in the file: "523.5" for the line "
// 523.5".
std::string RtText(const ResultRecord& r) {
  char text[32];
  return std::string(text, static_cast<size_t>(ReactionTimeText(r, text)));
}

TEST(ResultsFile, ReadsBackWhatTheWriterWrites) {
  // The writer's own table of reaction times, and codes at the 16-bit edges.
  const std::vector<std::pair<double, std::string>> rts = {
      {0, "0.0"},          {7, "7.0"},         {0.04, "0.0"},      {0.06, "0.1"},
      {45, "45.0"},        {523.4567, "523.5"}, {999.96, "1000.0"}, {1234.56, "1234.6"},
      {12345.678, "12345.7"}, {-5.25, "-5.3"},  {-0.04, "-0.0"},    {-1572.34, "-1572.3"}};
  std::string file;
  for (size_t k = 0; k < rts.size(); ++k) {
    int16_t n = static_cast<int16_t>(k + 1);
    // Odd k gives correct 1 and answer -32768, even k gives 0 and 32767, and the tag is the
    // negated trial number, so exchanged lines would show.
    file += RecordBytes({n, rts[k].first, static_cast<int16_t>(k % 2), static_cast<int16_t>(k % 2 ? -32768 : 32767),
                         n, static_cast<int16_t>(-n)});
  }
  std::vector<ResultRecord> records;
  ResultsFileError error;
  ASSERT_TRUE(ParseResultsFile(file, records, error)) << error.line << ": " << error.message;
  ASSERT_EQ(records.size(), rts.size());
  for (size_t k = 0; k < rts.size(); ++k) {
    SCOPED_TRACE(rts[k].second);
    EXPECT_EQ(RtText(records[k]), rts[k].second);
    EXPECT_EQ(records[k].trial, static_cast<int>(k + 1));
    EXPECT_EQ(records[k].line, static_cast<int>(7 * k + 1));
    EXPECT_EQ(records[k].correct, k % 2);
    EXPECT_EQ(records[k].answer, k % 2 ? -32768 : 32767);
    EXPECT_EQ(records[k].tag, -static_cast<int>(k + 1));
  }
  // Written from 523.4567: only the tenth survives in the file.
  EXPECT_DOUBLE_EQ(records[5].rtMs, 523.5);
}

// The reader proves a reaction-time line in integers where that is exact and
// with the writer's formatting beyond; either way it takes a text exactly
// when the writer writes the text's own value so. Below 10^10 ms that is
// every text of digits, point and tenth right-aligned in 6, the writer's text
// of that many tenths; above, the writer's rounding on 12 digits decides.
// Every tenth up to 1.2 s, one in 97 up to 200 s, samples up to 10^15 tenths
// and the tenths at the edge of the integer proof;
// each also with a leading zero and with one blank too many or too few.
TEST(ResultsFile, EveryReactionTimeTheWriterWritesAndNoOtherText) {
  std::vector<int64_t> tenths;
  for (int64_t t = 0; t < 12000; ++t) tenths.push_back(t);
  // A step of 97 shares no factor with 10, so the last digit runs through all ten tenths.
  for (int64_t t = 12000; t < 2000000; t += 97) tenths.push_back(t);
  for (int64_t t = 2000000; t < 1000000000000000; t = t * 3 + 7) tenths.push_back(t);
  // Ten values on each side of 10^11 tenths, which is 10^10 ms.
  for (int64_t t = 99999999990; t < 100000000010; ++t) tenths.push_back(t);
  // Puts line into an otherwise valid record, so a refusal can only come from the time. The
  // caller's record changes only on success.
  auto accepted = [](const std::string& line, ResultRecord& record) {
    std::string file = "1\r\n" + line + "\r\n1\r\n1\r\n1\r\n1\r\n \r\n";
    std::vector<ResultRecord> records;
    ResultsFileError error;
    bool ok = ParseResultsFile(file, records, error);
    if (ok) record = records[0];
    return ok;
  };
  for (int64_t t : tenths) {
    for (bool negative : {false, true}) {
      std::string bare = (negative ? "-" : "") + std::to_string(t / 10) + "." + std::to_string(t % 10);
      std::string line = std::string(bare.size() < 6 ? 6 - bare.size() : 0, ' ') + bare;
      // Zero tenths with a minus sign needs a small negative value that rounds to "-0.0"; -0.01
      // serves.
      double value = negative ? (t == 0 ? -0.01 : -static_cast<double>(t) / 10) : static_cast<double>(t) / 10;
      char text[32];
      bool writers = std::string(text, static_cast<size_t>(FormatRealText(value, text))) == line;
      // Without this, a text refused by both writer and reader would pass the comparison below
      // unnoticed.
      if (t < 100000000000) {
        ASSERT_TRUE(writers) << line;
      }
      ResultRecord record;
      ASSERT_EQ(accepted(line, record), writers) << '"' << line << '"';
      if (writers) {
        ASSERT_EQ(RtText(record), bare);
        // The tenths carry no sign: "-5.3" gives 53, and the minus is checked through the text
        // above.
        ASSERT_EQ(record.rtTenths, t);
      }
      // A line that fills the width has no blank to lose; it stays equal to line and is skipped
      // below.
      std::string fewer = line[0] == ' ' ? line.substr(1) : line;
      for (const std::string& other : {" " + line, fewer, negative ? "-0" + bare.substr(1) : "0" + bare}) {
        if (other != line) {
          ASSERT_FALSE(accepted(other, record)) << '"' << other << '"';
        }
      }
    }
  }
}

TEST(ResultsFile, EmptyFileAndEndMarker) {
  std::vector<ResultRecord> records;
  ResultsFileError error;
  EXPECT_TRUE(ParseResultsFile("", records, error));
  EXPECT_TRUE(records.empty());
  EXPECT_TRUE(ParseResultsFile(RecordBytes({1, 500, 1, 1, 1, 1}) + "\x1a", records, error));
  EXPECT_EQ(records.size(), 1u);
}

// Trial numbers are 16-bit in the file: trial 32768 is written -32768.
TEST(ResultsFile, TrialNumbersWrapAsTheWriterWritesThem) {
  std::string file;
  // The counter is wider than the field so it can pass 32767. Trial 32769 is written -32767 and
  // must come back as 32769.
  for (int32_t n = 1; n <= 32769; ++n) file += RecordBytes({static_cast<int16_t>(n), 500, 1, 1, 1, 1});
  std::vector<ResultRecord> records;
  ResultsFileError error;
  ASSERT_TRUE(ParseResultsFile(file, records, error)) << error.line << ": " << error.message;
  ASSERT_EQ(records.size(), 32769u);
  EXPECT_EQ(records.back().trial, 32769);
}

TEST(ResultsFile, EveryFaultNamesItsLine) {
  const std::string one = RecordBytes({1, 523.5, 1, 1, 4, 101});
  struct Case {
    const char* what;
    std::string bytes;
    int line;
    const char* code;
  };
  // Many inputs stop right after the faulty line, so that line must be judged before the missing
  // rest is reported as cut short. A file that ends between lines is reported at the first absent
  // one: 7 + 3 lines give 11.
  const std::vector<Case> cases = {
      {"cut after three lines", one + "2\r\n 400.0\r\n1\r\n", 11, "cut-short"},
      {"last line without its end", one + "2\r\n 400.0\r\n1\r\n1\r\n1\r\n1\r\n ", 14, "cut-short"},
      {"LF alone", "1\n 523.5\r\n", 1, "line-end"},
      {"CR alone", "1\r 523.5\r\n", 1, "line-end"},
      {"two decimals", "1\r\n523.45\r\n", 2, "bad-line"},
      {"not right-aligned", "1\r\n523.5\r\n", 2, "bad-line"},
      {"leading zero in the time", "1\r\n0523.5\r\n", 2, "bad-line"},
      {"exponent form", "1\r\n5.2E+02\r\n", 2, "bad-line"},
      {"correct flag 2", "1\r\n 523.5\r\n2\r\n", 3, "bad-line"},
      {"plus sign", "1\r\n 523.5\r\n1\r\n+1\r\n", 4, "bad-line"},
      {"leading zero in a code", "1\r\n 523.5\r\n1\r\n1\r\n04\r\n", 5, "bad-line"},
      {"minus zero code", "1\r\n 523.5\r\n1\r\n1\r\n4\r\n-0\r\n", 6, "bad-line"},
      {"code beyond 16 bits", "1\r\n 523.5\r\n1\r\n1\r\n4\r\n32768\r\n", 6, "bad-line"},
      {"blank before a code", "1\r\n 523.5\r\n1\r\n 1\r\n", 4, "bad-line"},
      {"empty seventh line", "1\r\n 523.5\r\n1\r\n1\r\n4\r\n101\r\n\r\n", 7, "bad-line"},
      {"trial skipped", one + "3\r\n", 8, "sequence"},
      {"first trial not 1", "2\r\n", 1, "sequence"},
      {"first trial 0", "0\r\n", 1, "sequence"},
      {"trial repeated", one + "1\r\n", 8, "sequence"},
      {"trial repeated later", one + RecordBytes({2, 400, 1, 1, 4, 102}) + "2\r\n", 15, "sequence"},
      {"trial going back", one + RecordBytes({2, 400, 1, 1, 4, 102}) + "1\r\n", 15, "sequence"},
      {"records after the end marker", one + "\x1a" + one, 8, "after-end"},
      {"end marker inside a record", "1\r\n 52\x1a", 2, "cut-short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ResultRecord> records;
    ResultsFileError error;
    EXPECT_FALSE(ParseResultsFile(c.bytes, records, error));
    EXPECT_EQ(error.line, c.line) << error.message;
    EXPECT_EQ(error.code, c.code) << error.message;
    // Only whole records before the fault are kept.
    EXPECT_EQ(records.size(), static_cast<size_t>((c.line - 1) / 7));
  }
}

// The last "dat.s" divides the name, so "dat.sdat.s" has experiment "dat.s" and an empty subject.
// Folders are dropped, and parts that are too long are refused.
TEST(ResultsFile, ExperimentAndSubjectFromTheName) {
  struct Case {
    const char* path;
    bool ok;
    const char* experiment;
    const char* subject;
  };
  for (const Case& c : std::vector<Case>{{"dummydat.s00", true, "dummy", "00"},
                                         {"data/study/abdat.s7", true, "ab", "7"},
                                         {"experdat.s12", true, "exper", "12"},
                                         {"dat.s00", true, "", "00"},
                                         {"dat.sdat.s", true, "dat.s", ""},
                                         {"results.csv", false, "", ""},
                                         {"toolongdat.s01", false, "", ""},
                                         {"abdat.s123", false, "", ""}}) {
    SCOPED_TRACE(c.path);
    std::string experiment, subject;
    EXPECT_EQ(ExperimentAndSubjectFromName(c.path, experiment, subject), c.ok);
    // After a refusal the two output strings are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(experiment, c.experiment);
    EXPECT_EQ(subject, c.subject);
  }
}

}  // namespace
