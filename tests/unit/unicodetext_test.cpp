#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unicodetext.h"

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The clusters of s, each as its bytes.
std::vector<std::string> Clusters(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    const size_t n = GraphemeClusterLength(Bytes(s) + at, s.size() - at);
    out.push_back(s.substr(at, n));
    at += n;
  }
  return out;
}

// Every line of Unicode's own grapheme break test: "÷ 0020 × 0308 ÷" gives
// the characters and where the clusters end.
TEST(GraphemeClusters, AgreeWithUnicodeBreakTest) {
  const char* path = "/usr/share/unicode/auxiliary/GraphemeBreakTest.txt";
  std::ifstream in(path);
  if (!in) GTEST_SKIP() << path << " is missing (Debian's unicode-data)";
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word, text, cluster;
    std::vector<std::string> expected;
    while (words >> word) {
      if (word == "\xC3\xB7") {  // ÷
        if (!cluster.empty()) expected.push_back(cluster);
        cluster.clear();
      } else if (word != "\xC3\x97") {  // ×
        std::string ch;
        AppendUtf8(ch, static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
        text += ch;
        cluster += ch;
      }
    }
    if (text.empty()) continue;
    ++cases;
    EXPECT_EQ(Clusters(text), expected) << line;
  }
  EXPECT_GT(cases, 500);
}

TEST(GraphemeClusters, LettersOfTheScriptsAsReadersCountThem) {
  struct Case {
    const char* text;
    std::vector<std::string> clusters;
  } cases[] = {
      {"ma\xC3\xA7\xC3\xA3", {"m", "a", "\xC3\xA7", "\xC3\xA3"}},                       // maçã precomposed
      {"a\xCC\x83o", {"a\xCC\x83", "o"}},                                                  // a + combining tilde
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xBF", {"\xE0\xA4\x95\xE0\xA5\x8D", "\xE0\xA4\xB7\xE0\xA4\xBF"}},  // क्षि: virama joins no cluster in 15.0
      {"\xED\x95\x9C\xEA\xB8\x80", {"\xED\x95\x9C", "\xEA\xB8\x80"}},                    // 한글
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"}},  // 한 as jamo
      {"\xF0\x9F\x87\xB5\xF0\x9F\x87\xB9\xF0\x9F\x87\xA7", {"\xF0\x9F\x87\xB5\xF0\x9F\x87\xB9", "\xF0\x9F\x87\xA7"}},  // flag PT, a lone B
      {"\xE0\xB8\x81\xE0\xB8\xB4\xE0\xB8\x99", {"\xE0\xB8\x81\xE0\xB8\xB4", "\xE0\xB8\x99"}},  // กิน
      {"a\xFF" "b", {"a", "\xFF", "b"}},                                                   // a bad byte alone
  };
  for (const Case& c : cases) EXPECT_EQ(Clusters(c.text), c.clusters) << c.text;
}

TEST(TerminalColumns, WideNarrowAndZero) {
  struct Case {
    uint32_t cp;
    int columns;
  } cases[] = {
      {'a', 1}, {0x00E3, 1}, {0x05D0, 1}, {0x0627, 1}, {0x0915, 1},  // Latin, Hebrew, Arabic, Devanagari
      {0x4E2D, 2}, {0x3042, 2}, {0x30A2, 2}, {0xAC00, 2}, {0xFF21, 2}, {0x1F600, 2}, {0x20000, 2},
      {0x0303, 0}, {0x094D, 0}, {0x0E34, 0}, {0x200D, 0}, {0x200B, 0}, {0x1160, 0}, {0x11A8, 0},
      {0x00AD, 1}, {0x0007, 1}, {0x0085, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CharacterColumns(c.cp), c.columns) << std::hex << c.cp;
  const std::string hangulJamo = "\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB";
  EXPECT_EQ(ClusterColumns(Bytes(hangulJamo), hangulJamo.size()), 2);
  const std::string mark = "\xCC\x83";  // a combining mark alone still takes a column
  EXPECT_EQ(ClusterColumns(Bytes(mark), mark.size()), 1);
}

TEST(Utf8Validity, FirstBadByte) {
  struct Case {
    std::string bytes;
    long firstBad;
  } cases[] = {
      {"", -1},
      {"ma\xC3\xA7\xC3\xA3", -1},
      {"\xF0\x9F\x98\x80", -1},
      {"\xF4\x8F\xBF\xBF", -1},          // U+10FFFF
      // Invalid
      {"ab\x80", 2},                       // stray continuation
      {"a\xC0\xAF", 1},                    // overlong, C0 never starts a character
      {"a\xE0\x80\xAF", 2},                // overlong three-byte: the second byte tells
      {"\xED\xA0\x80", 1},                 // a surrogate
      {"\xF4\x90\x80\x80", 1},             // beyond U+10FFFF
      {"\xF5\x80", 0},
      {"ok\xE4\xB8", 2},                   // cut short at the end
      {"\xE4" "a", 1},                     // cut short by an ASCII byte
      {"caf\xE9", 3},                      // Latin-1 é
  };
  for (const Case& c : cases) EXPECT_EQ(FirstInvalidUtf8(Bytes(c.bytes), c.bytes.size()), c.firstBad) << c.bytes;
}

}  // namespace
