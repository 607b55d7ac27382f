// Key cells numbered once, and their order decided once per distinct text.
#include "kit/tables/keycolumns.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace {

constexpr int kFastDigits = 15;  // below 2^53: the digits are an exact double
constexpr double kPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// The shifts fold the high bits down into the low ones, which matters because Slot keeps only the
// low bits of the result.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return h;
}

}  // namespace

bool CellNumber(std::string_view text, double& value) {
  if (text.empty()) return false;
  // The common form, [-]digits[.digits] with at most 15 digits: the digits
  // and the power of ten are exact doubles, and one division rounds their
  // quotient correctly, as strtod does.
  size_t i = text[0] == '-' ? 1 : 0;
  uint64_t digits = 0;
  int count = 0, decimals = -1;
  bool plain = i < text.size();
  for (; plain && i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      digits = digits * 10 + static_cast<uint64_t>(c - '0');
      // A sixteenth digit ends the short path and leaves the text to strtod; leading zeros count
      // too.
      plain = ++count <= kFastDigits;
      if (decimals >= 0) ++decimals;
    } else if (c == '.' && decimals < 0) {
      decimals = 0;
    } else {
      plain = false;
    }
  }
  // "12.50" gives digits 1250 and decimals 2, so 1250 / 100 = 12.5. The count keeps out "." and
  // "-.", which hold no digit.
  if (plain && count > 0) {
    value = static_cast<double>(digits) / kPowersOfTen[decimals < 0 ? 0 : decimals];
    if (text[0] == '-') value = -value;
    return true;
  }
  // strtod needs a terminated string, which a view does not promise. Exponents, leading blanks and
  // long numbers come this way; an overflow to infinity or a "nan" is refused below.
  std::string copy(text);
  char* end = nullptr;
  double read = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(read)) return false;
  value = read;
  return true;
}

bool CellLess(std::string_view a, std::string_view b) {
  double x, y;
  bool nx = CellNumber(a, x), ny = CellNumber(b, y);
  if (nx && ny && x != y) return x < y;
  if (nx != ny) return nx;  // numbers first
  return a < b;
}

uint32_t KeyColumn::Intern(std::string_view text) {
  if (last_ != UINT32_MAX && texts_[last_] == text) return last_;
  auto found = ids_.find(text);
  if (found != ids_.end()) return last_ = found->second;
  uint32_t id = static_cast<uint32_t>(texts_.size());
  texts_.emplace_back(text);
  // The key must view the stored copy, since the caller's text may be gone by the next lookup.
  ids_.emplace(texts_.back(), id);
  return last_ = id;
}

std::vector<uint32_t> KeyColumn::Ranks() const {
  struct Entry {
    bool number;
    double value;
  };
  std::vector<Entry> entries(texts_.size());
  // The value is set only for numbers, so the comparison below reads it only when both entries are
  // numbers. Its rules must stay those of CellLess.
  for (size_t id = 0; id < texts_.size(); ++id) entries[id].number = CellNumber(texts_[id], entries[id].value);
  std::vector<uint32_t> order(texts_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const Entry &x = entries[a], &y = entries[b];
    if (x.number && y.number && x.value != y.value) return x.value < y.value;
    if (x.number != y.number) return x.number;
    return texts_[a] < texts_[b];
  });
  std::vector<uint32_t> ranks(texts_.size());
  // Turns the sorted ids inside out: order {2, 0, 1} gives ranks {1, 2, 0}.
  for (size_t k = 0; k < order.size(); ++k) ranks[order[k]] = static_cast<uint32_t>(k);
  return ranks;
}

size_t TupleIndex::Slot(const uint32_t* ids) const {
  uint64_t h = width_;
  // The factor k + 1 makes the column count, so that (1, 2) and (2, 1) hash differently.
  for (size_t k = 0; k < width_; ++k) h = Mix(h ^ (ids[k] + 0x9E3779B97F4A7C15ull * (k + 1)));
  // The mask works only for a power of two, which Grow keeps by starting at 64 and doubling.
  return static_cast<size_t>(h) & (slots_.size() - 1);
}

void TupleIndex::Grow() {
  slots_.assign(std::max<size_t>(slots_.size() * 2, 64), 0);
  for (uint32_t cell = 0; cell < Size(); ++cell) {
    // Slots depend on the table's size, so every tuple is placed anew; the stored ones are
    // distinct and need no comparing.
    size_t s = Slot(Key(cell));
    while (slots_[s] != 0) s = (s + 1) & (slots_.size() - 1);
    slots_[s] = cell + 1;
  }
}

uint32_t TupleIndex::Intern(const uint32_t* ids) {
  if (last_ != UINT32_MAX && std::equal(ids, ids + width_, Key(last_))) return last_;
  // Growing comes before Slot, whose result it would make stale. At most half the slots are filled
  // (the 33rd tuple takes 64 to 128), so the probe below always meets a free one.
  if ((Size() + 1) * 2 > slots_.size()) Grow();
  size_t s = Slot(ids);
  while (slots_[s] != 0) {
    uint32_t cell = slots_[s] - 1;
    if (std::equal(ids, ids + width_, Key(cell))) return last_ = cell;
    s = (s + 1) & (slots_.size() - 1);
  }
  uint32_t cell = static_cast<uint32_t>(Size());
  // This may move the storage, so a pointer from Key holds only until a new tuple is added.
  keys_.insert(keys_.end(), ids, ids + width_);
  slots_[s] = cell + 1;
  return last_ = cell;
}

std::vector<uint32_t> OrderedTuples(const TupleIndex& index, const std::vector<const std::vector<uint32_t>*>& ranks) {
  std::vector<uint32_t> order(index.Size());
  std::iota(order.begin(), order.end(), 0u);
  const size_t width = index.Width();
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const uint32_t *x = index.Key(a), *y = index.Key(b);
    for (size_t k = 0; k < width; ++k) {
      // ranks[k] must cover every id used in column k; nothing here checks it.
      uint32_t rx = (*ranks[k])[x[k]], ry = (*ranks[k])[y[k]];
      if (rx != ry) return rx < ry;
    }
    return false;
  });
  return order;
}
