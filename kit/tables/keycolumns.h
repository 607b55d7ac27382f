// The key columns of a table (experiment, subject, condition ...) as small
// numbers: each distinct cell text is numbered once, as first seen, and its
// place in the tables' order is decided once per text; tuples of such
// numbers (the cells of a grouping) are numbered the same way. The tables'
// order: cells that are numbers by value (so condition 10 follows 9) and
// before every other text; other texts, and numbers of one value written
// differently ("1" and "1.0"), by their bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// True when text as a whole is a finite number by strtod's grammar (leading
// blanks allowed, trailing ones not), with value set to what strtod reads.
bool CellNumber(std::string_view text, double& value);

// Whether cell text a comes before b in the tables' order.
bool CellLess(std::string_view a, std::string_view b);

class KeyColumn {
 public:
  // The number of text; a new one for a text not seen before.
  uint32_t Intern(std::string_view text);
  size_t Size() const { return texts_.size(); }
  const std::string& Text(uint32_t id) const { return texts_[id]; }
  // Each id's place in the tables' order, 0 first.
  std::vector<uint32_t> Ranks() const;

 private:
  std::deque<std::string> texts_;  // a deque: the map's views into it stay valid
  std::unordered_map<std::string_view, uint32_t> ids_;
  uint32_t last_ = UINT32_MAX;  // rows of one subject come together: asked first
};

// Tuples of a fixed width, each distinct one numbered once as first seen.
class TupleIndex {
 public:
  explicit TupleIndex(size_t width) : width_(width) {}
  uint32_t Intern(const uint32_t* ids);
  size_t Size() const { return width_ == 0 ? 0 : keys_.size() / width_; }
  size_t Width() const { return width_; }
  const uint32_t* Key(uint32_t cell) const { return keys_.data() + cell * width_; }

 private:
  void Grow();
  size_t Slot(const uint32_t* ids) const;

  size_t width_;
  std::vector<uint32_t> keys_;   // width_ ids per tuple
  std::vector<uint32_t> slots_;  // open addressing: tuple + 1, 0 for a free slot
  uint32_t last_ = UINT32_MAX;
};

// The order of the tuples of index by the ranks of their ids, column by
// column (ranks[k] for column k of the tuple).
std::vector<uint32_t> OrderedTuples(const TupleIndex& index, const std::vector<const std::vector<uint32_t>*>& ranks);
