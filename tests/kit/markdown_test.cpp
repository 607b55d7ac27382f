// Text and code put into the preregistration's Markdown read as themselves.
#include "kit/base/markdown.h"

#include <gtest/gtest.h>

namespace {

// Each sample goes through both inline helpers and is compared with exact output, then fences are
// checked separately.
TEST(Markdown, TextAndCodeReadAsThemselves) {
  struct Case {
    std::string in, text, code;
  } const cases[] = {
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;", "`<script>alert(1)</script>`"},
      {"a*b_c`d[e](f)|g~h\\", "a\\*b\\_c\\`d\\[e\\](f)\\|g\\~h\\\\", "``a*b_c`d[e](f)|g~h\\``"},
      {"one\ntwo\rthree", "one two three", "`one two three`"},
      {"`edge``", "\\`edge\\`\\`", "``` `edge`` ```"},
      {"low & high", "low &amp; high", "`low & high`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MarkdownText(c.in), c.text) << c.in;
    // The delimiter outgrows the longest backtick run inside: "`edge``" holds two, so three
    // enclose it, with spaces keeping its own edge backticks apart.
    EXPECT_EQ(MarkdownCode(c.in), c.code) << c.in;
  }
  EXPECT_EQ(MarkdownFence("plain\n"), "```");
  // Three backticks inside need a fence of four.
  EXPECT_EQ(MarkdownFence("label = \"```\"\n"), "````");
}

}  // namespace
