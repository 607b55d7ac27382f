// UTF-8 decoding, grapheme clusters and terminal columns over the generated
// tables.
#include "platform/unicodetext.h"

namespace {

// The value of the range holding codePoint, or fallback: a binary search of
// ranges sorted by their first code point.
uint8_t Lookup(const UnicodeRange* ranges, int count, uint32_t codePoint, uint8_t fallback) {
  int low = 0, high = count - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    if (codePoint < ranges[mid].first) {
      high = mid - 1;
    } else if (codePoint > ranges[mid].last) {
      low = mid + 1;
    } else {
      return ranges[mid].value;
    }
  }
  return fallback;
}

bool IsControlClass(GraphemeClass c) { return c == kGcControl || c == kGcCR || c == kGcLF; }

// The state the rules need of everything before the boundary in question.
struct BreakState {
  GraphemeClass previous = kGcOther;
  int regionalIndicators = 0;  // regional indicators right before the boundary
  bool pictographicRun = false;  // Extended_Pictographic Extend* so far
  bool pictographicZwj = false;  // ... followed by a ZWJ
};

// True when a cluster boundary stands between the text so far and next.
bool BreaksBefore(const BreakState& s, GraphemeClass next) {
  const GraphemeClass p = s.previous;
  if (p == kGcCR && next == kGcLF) return false;                        // GB3
  if (IsControlClass(p) || IsControlClass(next)) return true;           // GB4, GB5
  if (p == kGcL && (next == kGcL || next == kGcV || next == kGcLV || next == kGcLVT)) return false;  // GB6
  if ((p == kGcLV || p == kGcV) && (next == kGcV || next == kGcT)) return false;  // GB7
  if ((p == kGcLVT || p == kGcT) && next == kGcT) return false;         // GB8
  if (next == kGcExtend || next == kGcZWJ || next == kGcSpacingMark) return false;  // GB9, GB9a
  if (p == kGcPrepend) return false;                                    // GB9b
  if (s.pictographicZwj && next == kGcExtendedPictographic) return false;  // GB11
  if (p == kGcRegionalIndicator && next == kGcRegionalIndicator && s.regionalIndicators % 2 == 1)
    return false;  // GB12, GB13
  return true;     // GB999
}

void Advance(BreakState& s, GraphemeClass next) {
  s.regionalIndicators = next == kGcRegionalIndicator ? s.regionalIndicators + 1 : 0;
  if (next == kGcExtendedPictographic) {
    s.pictographicRun = true;
    s.pictographicZwj = false;
  } else if (next == kGcExtend && s.pictographicRun && !s.pictographicZwj) {
    // the run goes on
  } else if (next == kGcZWJ && s.pictographicRun && !s.pictographicZwj) {
    s.pictographicZwj = true;
  } else {
    s.pictographicRun = false;
    s.pictographicZwj = false;
  }
  s.previous = next;
}

}  // namespace

Utf8Step FeedUtf8(Utf8Check& check, uint8_t byte) {
  if (check.need == 0) {
    if (byte < 0x80) {
      check.codePoint = byte;
      return Utf8Step::kDone;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
      check = {static_cast<uint32_t>(byte & 0x1F), 0x80, 1};
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      check = {static_cast<uint32_t>(byte & 0x0F), 0x800, 2};
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      check = {static_cast<uint32_t>(byte & 0x07), 0x10000, 3};
    } else {
      check = {};
      return Utf8Step::kInvalid;  // a continuation byte, C0, C1 or F5 to FF
    }
    return Utf8Step::kMore;
  }
  if ((byte & 0xC0) != 0x80) {
    check = {};
    return Utf8Step::kInvalid;
  }
  check.codePoint = (check.codePoint << 6) | (byte & 0x3F);
  if (--check.need > 0) {
    // An overlong form, a surrogate or a code point beyond U+10FFFF shows
    // in the bits so far: refuse it at the first byte that tells.
    const uint32_t sofar = check.codePoint << (6 * check.need);
    const uint32_t top = sofar | ((1u << (6 * check.need)) - 1);
    if (top < check.lowest || sofar > 0x10FFFF || (sofar >= 0xD800 && top <= 0xDFFF)) {
      check = {};
      return Utf8Step::kInvalid;
    }
    return Utf8Step::kMore;
  }
  const uint32_t cp = check.codePoint;
  const uint32_t lowest = check.lowest;
  check = {};
  check.codePoint = cp;
  if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Utf8Step::kInvalid;
  return Utf8Step::kDone;
}

bool DecodeUtf8(const uint8_t* bytes, size_t n, uint32_t& codePoint, int& length) {
  Utf8Check check;
  for (size_t i = 0; i < n && i < 4; ++i) {
    const Utf8Step step = FeedUtf8(check, bytes[i]);
    if (step == Utf8Step::kInvalid) break;
    if (step == Utf8Step::kDone) {
      codePoint = check.codePoint;
      length = static_cast<int>(i + 1);
      return true;
    }
  }
  codePoint = 0xFFFD;
  length = 1;
  return false;
}

long FirstInvalidUtf8(const uint8_t* bytes, size_t n) {
  Utf8Check check;
  size_t start = 0;  // the first byte of the character being read
  for (size_t i = 0; i < n; ++i) {
    if (check.need == 0) start = i;
    const Utf8Step step = FeedUtf8(check, bytes[i]);
    if (step == Utf8Step::kInvalid) return static_cast<long>(i);
  }
  return check.need > 0 ? static_cast<long>(start) : -1;
}

GraphemeClass GraphemeClassOf(uint32_t codePoint) {
  return static_cast<GraphemeClass>(Lookup(kGraphemeClassRanges, kGraphemeClassRangeCount, codePoint, kGcOther));
}

size_t GraphemeClusterLength(const uint8_t* bytes, size_t n) {
  BreakState state;
  size_t at = 0;
  while (at < n) {
    uint32_t cp = 0;
    int length = 1;
    const bool valid = DecodeUtf8(bytes + at, n - at, cp, length);
    const GraphemeClass c = valid ? GraphemeClassOf(cp) : kGcControl;  // a bad byte stands alone
    if (at > 0 && BreaksBefore(state, c)) break;
    Advance(state, c);
    at += static_cast<size_t>(length);
  }
  return at;
}

int CharacterColumns(uint32_t codePoint) {
  return Lookup(kWidthRanges, kWidthRangeCount, codePoint, 1);
}

int ClusterColumns(const uint8_t* bytes, size_t n) {
  int columns = 0;
  size_t at = 0;
  while (at < n) {
    uint32_t cp = 0;
    int length = 1;
    columns += DecodeUtf8(bytes + at, n - at, cp, length) ? CharacterColumns(cp) : 1;
    at += static_cast<size_t>(length);
  }
  return columns > 0 ? columns : 1;
}
