// Code page 437 and UTF-8 through the C library's iconv; the screen glyphs
// from the runner's own table.
#include "kit/wordrt/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "platform/cp437.h"

namespace {

// One iconv descriptor, closed on every path.
class Converter {
 public:
  // iconv_open signals failure with (iconv_t)-1, not null. Throwing here means the destructor
  // never runs, so iconv_close is not handed that value.
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
  }
  ~Converter() { iconv_close(cd_); }
  // A copy would close the same descriptor a second time.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts all of in; on a character that cannot be converted returns
  // false with failedAt its byte offset in in.
  bool Convert(const std::string& in, std::string& out, size_t& failedAt) {
    out.clear();
    // iconv wants a non-const pointer but only moves it along; source and left carry the position
    // from one round to the next.
    char* source = const_cast<char*>(in.data());
    size_t left = in.size();
    char block[4096];
    while (left > 0) {
      char* target = block;
      size_t room = sizeof block;
      size_t done = iconv(cd_, &source, &left, &target, &room);
      // Whatever was converted is kept before the error is looked at. E2BIG only means that block
      // is full, so the loop goes on; other errors end it with out holding the text before
      // failedAt, which Cp437ToUtf8 builds on.
      out.append(block, static_cast<size_t>(target - block));
      if (done == static_cast<size_t>(-1) && errno != E2BIG) {
        failedAt = static_cast<size_t>(source - in.data());
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t cd_;
};

// The length of the UTF-8 sequence starting at bytes[i], 0 when it is not a
// well-formed one (overlong forms, surrogates and values above U+10FFFF
// included).
size_t Utf8SequenceLength(const std::string& bytes, size_t i, uint32_t& codePoint) {
  auto b = [&](size_t k) { return static_cast<uint8_t>(bytes[k]); };
  uint8_t lead = b(i);
  size_t n;
  uint32_t min;
  if (lead < 0x80) {
    codePoint = lead;
    // 0x80 to 0xBF are continuation bytes and 0xC0 and 0xC1 could only start overlong forms, so
    // they end at the return 0 below.
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, min = 0x80, codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, min = 0x800, codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, min = 0x10000, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  // Must come before the loop, which reads bytes[i + k] unchecked.
  if (i + n > bytes.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: C3 A9 starts as 0x03 and becomes 0x03 << 6 | 0x29 =
    // 0xE9.
    codePoint = (codePoint << 6) | (b(i + k) & 0x3Fu);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below min, and F4 90 80 80
  // to 0x110000.
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// A missing iconv conversion throws from the Converter; nullopt is only for input that fails, and
// failure is written only then.
std::optional<std::string> Utf8ToCp437(const std::string& utf8, Cp437Failure& failure) {
  std::string out;
  size_t failedAt = 0;
  Converter converter("IBM437", "UTF-8");
  if (converter.Convert(utf8, out, failedAt)) return out;
  failure.offset = failedAt;
  uint32_t codePoint = 0;
  // A well-formed character that fails is reported whole, a malformed one as its first byte. The
  // size test guards the unchecked read of the lead byte.
  size_t n = failedAt < utf8.size() ? Utf8SequenceLength(utf8, failedAt, codePoint) : 0;
  failure.character = utf8.substr(failedAt, n == 0 ? 1 : n);
  return std::nullopt;
}

std::string Cp437ToUtf8(const std::string& cp437) {
  std::string out;
  size_t failedAt = 0;
  Converter converter("UTF-8", "IBM437");
  if (!converter.Convert(cp437, out, failedAt)) {
    // Not expected: every code has a character. Keep the rest as glyphs.
    out += Cp437Glyphs(cp437.substr(failedAt));
  }
  return out;
}

std::string Cp437Glyphs(const std::string& cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    int n = 0;
    // The cast keeps codes from 0x80 up from turning negative where char is signed.
    const char* glyph = Cp437Glyph(static_cast<uint8_t>(c), n);
    out.append(glyph, static_cast<size_t>(n));
  }
  return out;
}

bool IsUtf8BeyondAscii(const std::string& bytes) {
  bool beyond = false;
  for (size_t i = 0; i < bytes.size();) {
    uint32_t codePoint = 0;
    size_t n = Utf8SequenceLength(bytes, i, codePoint);
    // One malformed sequence makes the whole text false; empty and pure ASCII text end false too,
    // as beyond is never set.
    if (n == 0) return false;
    beyond = beyond || n > 1;
    i += n;
  }
  return beyond;
}

// offset must be below bytes.size(), since the lead byte is read without a check.
size_t Utf8CharacterLength(const std::string& bytes, size_t offset, uint32_t& codePoint) {
  return Utf8SequenceLength(bytes, offset, codePoint);
}

namespace {

constexpr size_t kUtf16Examined = 512;
constexpr size_t kUtf16FewestCharacters = 4;

// Does not check for surrogates; Utf16ToUtf8 sorts them out before calling.
void AppendUtf8(uint32_t codePoint, std::string& out) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

}  // namespace

// The mark first; else the NUL bytes of the first 512 bytes, counted in the
// even and the odd places of each pair.
Utf16Form DetectUtf16(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
    return Utf16Form::kLittleEndian;
  }
  if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFE && static_cast<uint8_t>(bytes[1]) == 0xFF) {
    return Utf16Form::kBigEndian;
  }
  // The division drops an odd last byte; under 8 bytes there are too few pairs to judge.
  const size_t pairs = std::min(bytes.size(), kUtf16Examined) / 2;
  if (pairs < kUtf16FewestCharacters) return Utf16Form::kNone;
  size_t evenNul = 0, oddNul = 0;
  for (size_t i = 0; i < pairs; ++i) {
    evenNul += bytes[2 * i] == '\0';
    oddNul += bytes[2 * i + 1] == '\0';
  }
  // Nine tenths in whole numbers: 256 pairs need 231 NULs, as 2310 >= 2304 but 2300 is not.
  if (evenNul == 0 && oddNul * 10 >= pairs * 9) return Utf16Form::kLittleEndianUnmarked;
  if (oddNul == 0 && evenNul * 10 >= pairs * 9) return Utf16Form::kBigEndianUnmarked;
  return Utf16Form::kNone;
}

std::string Utf16FormName(Utf16Form form) {
  switch (form) {
    case Utf16Form::kLittleEndian: return "UTF-16 (little-endian, with a byte order mark)";
    case Utf16Form::kBigEndian: return "UTF-16 (big-endian, with a byte order mark)";
    case Utf16Form::kLittleEndianUnmarked: return "UTF-16 (little-endian, without a byte order mark)";
    case Utf16Form::kBigEndianUnmarked: return "UTF-16 (big-endian, without a byte order mark)";
    case Utf16Form::kNone: break;
  }
  return "not UTF-16";
}

// Two bytes a unit in the mark's order; a high surrogate takes the low one
// that must follow it.
std::optional<std::string> Utf16ToUtf8(const std::string& bytes, Cp437Failure& failure) {
  const Utf16Form form = DetectUtf16(bytes);
  // Unmarked forms are refused as well, because the loop below starts at byte 2, past the mark.
  if (form != Utf16Form::kLittleEndian && form != Utf16Form::kBigEndian) {
    failure = {0, "no UTF-16 byte order mark"};
    return std::nullopt;
  }
  const bool little = form == Utf16Form::kLittleEndian;
  auto unit = [&](size_t i) -> uint32_t {
    uint32_t a = static_cast<uint8_t>(bytes[i]), b = static_cast<uint8_t>(bytes[i + 1]);
    return little ? (a | b << 8) : (a << 8 | b);
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  size_t i = 2;
  for (; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF) {
      // With no full unit left, 0 stands in and fails the range test, so nothing is read past the
      // end.
      uint32_t low = i + 3 < bytes.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        failure = {i, "a high surrogate without its low one"};
        return std::nullopt;
      }
      // Each half gives ten bits: D83D DE00 makes 0x10000 + 0xF400 + 0x200 = 0x1F600.
      AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
      // Skips the low surrogate; the loop's own step passes the high one.
      i += 2;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      failure = {i, "a low surrogate without its high one"};
      return std::nullopt;
    } else {
      AppendUtf8(u, out);
    }
  }
  // True only when a single byte is left over; a file holding just the mark gives an empty string.
  if (i < bytes.size()) {
    failure = {i, "an odd byte at the end"};
    return std::nullopt;
  }
  return out;
}
