#include "kit/base/csv.h"

#include <gtest/gtest.h>

namespace {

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
  EXPECT_EQ(MustParse(text).rows.at(0), fields);
  EXPECT_EQ(CsvField("a\tb", '\t'), "\"a\tb\"");
}

}  // namespace
