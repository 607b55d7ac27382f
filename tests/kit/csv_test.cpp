/*
 * Checks CSV parsing and writing on texts held in memory, then the record-by-record reader on the
 * same bytes coming from a file descriptor. Whole-text parsing goes through MustParse where it
 * should succeed and calls ParseCsv directly where it should fail. The reader test first collects
 * records, lines and offsets from an in-memory pass, then uses them as the expected values for
 * each block size.
 */
#include "kit/base/csv.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// Uses EXPECT because gtest's ASSERT macros return without a value and so need a void function.
// After a failed parse the caller goes on with an empty table, so check the row count before
// indexing rows.
CsvTable MustParse(const std::string& text) {
  CsvError error;
  auto table = ParseCsv(text, error);
  EXPECT_TRUE(table.has_value()) << "line " << error.line << ": " << error.message;
  return table.value_or(CsvTable{});
}

TEST(Csv, QuotesEmbeddedSeparatorsAndLineEnds) {
  CsvTable t = MustParse("\xEF\xBB\xBFstimulus,note\r\n\"a,b\",\"say \"\"hi\"\"\"\r\n\"two\r\nlines\",x\r\nlast,\r\n");
  ASSERT_EQ(t.header, (std::vector<std::string>{"stimulus", "note"}));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"a,b", "say \"hi\""}));
  EXPECT_EQ(t.rows[1], (std::vector<std::string>{"two\r\nlines", "x"}));
  EXPECT_EQ(t.rows[2], (std::vector<std::string>{"last", ""}));
  EXPECT_EQ(t.rowLines, (std::vector<int>{2, 3, 5}));
  EXPECT_EQ(t.Column("note"), 1u);
  EXPECT_FALSE(t.Column("Note").has_value());
}

TEST(Csv, TabSeparatedWithLfAndNoFinalLineEnd) {
  CsvTable t = MustParse("stimulus\tanswer\nhouse\t1\n\nblorp\t0\n\n\n");
  EXPECT_EQ(t.separator, '\t');
  ASSERT_EQ(t.rows.size(), 2u);
}

TEST(Csv, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    int line;
  } cases[] = {
      {"a,b\n1,2\n3\n", 3},
      {"a,b\n1,\"open\n2,3\n", 2},
      {"a,b\n1,x\"y\n", 2},
      {"a,b\n\"q\"z,1\n", 2},
      {"", 1},
  };
  for (const Case& c : cases) {
    CsvError error;
    EXPECT_FALSE(ParseCsv(c.text, error).has_value()) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
  }
}

TEST(Csv, WriterRoundTrips) {
  std::vector<std::string> fields{"plain", "a,b", "q\"q", "two\nlines", " lead", ""};
  std::string text = CsvRow({"h1", "h2", "h3", "h4", "h5", "h6"}) + CsvRow(fields);
  EXPECT_EQ(CsvRow({"x", "a,b"}), "x,\"a,b\"\r\n");
  // at(0) throws if MustParse gave back an empty table, where [0] would be undefined behaviour.
  EXPECT_EQ(MustParse(text).rows.at(0), fields);
  EXPECT_EQ(CsvField("a\tb", '\t'), "\"a\tb\"");
}

// A file read in blocks of any size gives the records, lines and faults that
// the whole text gives, however the blocks cut quotes, doubled quotes and
// CR LF; and each record's offset leads back to it.
TEST(CsvReader, BlocksOfAnySizeReadLikeTheWholeText) {
  const std::string texts[] = {
      "\xEF\xBB\xBFstimulus,note\r\n\"a,b\",\"say \"\"hi\"\"\"\r\n\r\n\"two\r\nlines\",x\r\nlast,\r\n\"\",\"\"\"\"\r\n",
      "a\tb\n1\t\"x\ty\"\n\n\n2\t3",
      "a,b\n1,\"open\n2,3\n",
      "a,b\n1,x\"y\n",
      "a,b\n\"q\"z,1\n",
      "\"h\r\n1\",h2\r\n1,2\r",
  };
  for (const std::string& text : texts) {
    CsvReader whole(text);
    std::vector<std::vector<std::string>> records;
    std::vector<int> lines;
    std::vector<uint64_t> offsets;
    std::vector<std::string_view> fields;
    while (whole.Next(fields)) {
      // Copies the views into strings, so the expected records don't depend on how long the
      // reader's own storage stays unchanged.
      records.emplace_back(fields.begin(), fields.end());
      lines.push_back(whole.RecordLine());
      offsets.push_back(whole.RecordOffset());
    }
    // A writable array, since mkstemp puts the final name in place of the X's and unlink needs
    // that name.
    char path[] = "/tmp/wordrt-csvreader-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Size 1 puts a cut between every two bytes; the last size is one byte more than the whole
    // text.
    for (size_t block = 1; block <= text.size() + 1; ++block) {
      SCOPED_TRACE(testing::PrintToString(text) + " in blocks of " + std::to_string(block));
      // All the readers share this descriptor and its position, which the write or the previous
      // reader has moved.
      lseek(fd, 0, SEEK_SET);
      CsvReader blocks(fd, block);
      EXPECT_EQ(blocks.Separator(), whole.Separator());
      EXPECT_EQ(blocks.FirstLine(), whole.FirstLine());
      for (size_t r = 0; r < records.size(); ++r) {
        ASSERT_TRUE(blocks.Next(fields));
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), records[r]);
        EXPECT_EQ(blocks.RecordLine(), lines[r]);
        EXPECT_EQ(blocks.RecordOffset(), offsets[r]);
      }
      // Next returns false both at the end and at a fault; Failed and Error tell the two apart.
      EXPECT_FALSE(blocks.Next(fields));
      EXPECT_EQ(blocks.Failed(), whole.Failed());
      EXPECT_EQ(blocks.Error().line, whole.Error().line);
      EXPECT_EQ(blocks.Error().message, whole.Error().message);
      if (records.size() > 1) {
        // The reader has already run to its stop here, so Seek has to bring it back into use as
        // well as move it.
        blocks.Seek(offsets[1]);
        ASSERT_TRUE(blocks.Next(fields));
        EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.end()), records[1]);
      }
    }
    close(fd);
    unlink(path);
  }
}

// A cell a spreadsheet would run is written as text; numbers and words stay.
TEST(Csv, SpreadsheetSafeGuardsFormulasOnly) {
  struct Case {
    const char* cell;
    const char* written;
  } const cases[] = {
      // Run by a spreadsheet
      {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"+1+cmd|' /C calc'!A0", "'+1+cmd|' /C calc'!A0"},
      {"-2+3", "'-2+3"},
      {"\tx", "'\tx"},
      {"\rx", "'\rx"},
      {"=1", "'=1"},
      // Kept as they are
      {"-12.5", "-12.5"},
      {"+3", "+3"},
      {"-1e-3", "-1e-3"},
      {"word", "word"},
      {"a=b", "a=b"},
      {"", ""},
  };
  // A leading sign alone doesn't decide: -12.5 is a number as a whole and stays, while -2+3 gets
  // the apostrophe.
  for (const Case& c : cases) EXPECT_EQ(SpreadsheetSafe(c.cell), c.written) << c.cell;
}

}  // namespace
