/*
 * Holds the cell number reader to strtod's answer, then checks how key columns and tuples of ids
 * are numbered and sorted. A column's ids follow first appearance and say nothing of order;
 * sorting goes through ranks, a table from id to sorted position, which the tuple ordering takes
 * one of per column.
 */
#include "kit/tables/keycolumns.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// What strtod makes of the whole text, the rule the cells have always been read by.
bool ByStrtod(const std::string& text, double& value) {
  // Without this an empty text would pass: strtod consumes nothing, so end equals both the start
  // and the end of the text.
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  // Trailing characters refuse "5 ", while " 5" passes because strtod skips leading space; 1e400
  // overflows to infinity and is refused as not finite.
  return end == text.c_str() + text.size() && std::isfinite(value);
}

void ExpectLikeStrtod(const std::string& text) {
  double fast = 0, slow = 0;
  bool a = CellNumber(text, fast), b = ByStrtod(text, slow);
  ASSERT_EQ(a, b) << '"' << text << '"';
  if (a) {
    // Compares bytes because == would take -0 and 0 for the same.
    EXPECT_EQ(std::memcmp(&fast, &slow, sizeof fast), 0) << '"' << text << "\" " << fast << " " << slow;
  }
}

TEST(CellNumber, ReadsEveryCellAsStrtodDoes) {
  for (const char* text : {"0", "-0", "-0.0", "612.3", "0612.30", "5.", ".5", "-.5", "-", ".", "", " 5", "5 ", "+5",
                           "1e3", "1E-2", "0x1A", "nan", "inf", "-inf", "1e400", "123456789012345",
                           "1234567890123456", "0.1234567890123456789", "999999999999999.9", "1..2", "1-2",
                           "12a"}) {
    ExpectLikeStrtod(text);
  }
  // Decimals as results tables hold them, and longer ones, bit for bit.
  std::mt19937_64 random(7);
  for (int k = 0; k < 200000; ++k) {
    uint64_t digits = random() % 10000000000000000ull;
    std::string text = std::to_string(digits);
    // The point may land before the first digit or after the last, giving forms like ".5" and
    // "5.".
    size_t point = random() % (text.size() + 1);
    if (random() % 4 != 0) text.insert(point, ".");
    if (random() % 3 == 0) text.insert(0, "-");
    ExpectLikeStrtod(text);
  }
}

TEST(KeyColumn, NumbersByValueBeforeTextsAndEachTextOnce) {
  KeyColumn column;
  const char* const cells[] = {"10", "9", "x", "1.0", "1", "", "1e1", " 5", "0x1A", "nan", "-2", "9", "B", "a"};
  for (const char* cell : cells) column.Intern(cell);
  EXPECT_EQ(column.Size(), 13u);
  EXPECT_EQ(column.Intern("9"), 1u);
  std::vector<std::string> ordered(column.Size());
  std::vector<uint32_t> ranks = column.Ranks();
  for (uint32_t id = 0; id < column.Size(); ++id) ordered[ranks[id]] = column.Text(id);
  // Equal values are ordered by their text: "1" precedes "1.0" though it was interned later. "nan"
  // isn't finite, so it sorts among the texts.
  EXPECT_EQ(ordered, (std::vector<std::string>{"-2", "1", "1.0", " 5", "9", "10", "1e1", "0x1A", "", "B", "a", "nan",
                                               "x"}));
  for (size_t a = 0; a < ordered.size(); ++a) {
    for (size_t b = 0; b < ordered.size(); ++b) EXPECT_EQ(CellLess(ordered[a], ordered[b]), a < b);
  }
}

TEST(TupleIndex, NumbersEachTupleOnceAndOrdersByRanks) {
  TupleIndex index(2);
  std::vector<uint32_t> seen;
  for (uint32_t k = 0; k < 5000; ++k) {
    uint32_t tuple[2] = {k % 7, k % 101};
    seen.push_back(index.Intern(tuple));
  }
  // 7 and 101 share no factor, so k from 0 to 706 gives 7 * 101 = 707 different pairs, and k = 707
  // repeats (0, 0).
  EXPECT_EQ(index.Size(), 707u);
  for (uint32_t k = 0; k < 5000; ++k) {
    ASSERT_EQ(index.Key(seen[k])[0], k % 7);
    ASSERT_EQ(index.Key(seen[k])[1], k % 101);
  }
  std::vector<uint32_t> first(7), second(101);
  for (uint32_t k = 0; k < 7; ++k) first[k] = 6 - k;  // the first column backwards
  for (uint32_t k = 0; k < 101; ++k) second[k] = k;
  // Key 6 has rank 0 in the reversed first column, so (6, 0) must lead and (0, 100) end; sorting
  // by the keys themselves would put (0, 0) first.
  std::vector<uint32_t> order = OrderedTuples(index, {&first, &second});
  EXPECT_EQ(index.Key(order.front())[0], 6u);
  EXPECT_EQ(index.Key(order.front())[1], 0u);
  EXPECT_EQ(index.Key(order.back())[0], 0u);
  EXPECT_EQ(index.Key(order.back())[1], 100u);
}

}  // namespace
