// Terminal key bytes to PC keys: a table of escape sequences matched by
// prefix, Alt as an Escape before a letter, UTF-8 to code page 437.
#include "platform/keydecoder.h"

#include <cstring>

#include "platform/cp437.h"

namespace {

constexpr uint8_t kEscape = 27;

constexpr PcKey Extended(uint8_t scanCode) { return PcKey{0, scanCode}; }
constexpr PcKey Char(uint8_t charCode) { return PcKey{charCode, 0}; }

// Scan codes of the PC keyboard.
constexpr uint8_t kScanF1 = 59;  // F1 to F10 are 59 to 68
constexpr uint8_t kScanF11 = 133;
constexpr uint8_t kScanF12 = 134;
constexpr uint8_t kScanHome = 71;
constexpr uint8_t kScanUp = 72;
constexpr uint8_t kScanPgUp = 73;
constexpr uint8_t kScanLeft = 75;
constexpr uint8_t kScanRight = 77;
constexpr uint8_t kScanEnd = 79;
constexpr uint8_t kScanDown = 80;
constexpr uint8_t kScanPgDn = 81;
constexpr uint8_t kScanInsert = 82;
constexpr uint8_t kScanDelete = 83;
constexpr uint8_t kScanShiftTab = 15;
constexpr uint8_t kScanCtrlAt = 3;  // Ctrl-@ gives 0 and this

// Scan codes of the letters A to Z.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct BuiltIn {
  const char* sequence;
  PcKey key;
};

const BuiltIn kBuiltIns[] = {
    // Cursor keys, normal and application mode
    {"\x1b[A", Extended(kScanUp)},
    {"\x1bOA", Extended(kScanUp)},
    {"\x1b[B", Extended(kScanDown)},
    {"\x1bOB", Extended(kScanDown)},
    {"\x1b[C", Extended(kScanRight)},
    {"\x1bOC", Extended(kScanRight)},
    {"\x1b[D", Extended(kScanLeft)},
    {"\x1bOD", Extended(kScanLeft)},
    // Editing keys: xterm, VT220 and Linux console, rxvt
    {"\x1b[H", Extended(kScanHome)},
    {"\x1bOH", Extended(kScanHome)},
    {"\x1b[1~", Extended(kScanHome)},
    {"\x1b[7~", Extended(kScanHome)},
    {"\x1b[F", Extended(kScanEnd)},
    {"\x1bOF", Extended(kScanEnd)},
    {"\x1b[4~", Extended(kScanEnd)},
    {"\x1b[8~", Extended(kScanEnd)},
    {"\x1b[2~", Extended(kScanInsert)},
    {"\x1b[3~", Extended(kScanDelete)},
    {"\x1b[5~", Extended(kScanPgUp)},
    {"\x1b[6~", Extended(kScanPgDn)},
    {"\x1b[Z", Extended(kScanShiftTab)},
    // Function keys: xterm, VT220, Linux console
    {"\x1bOP", Extended(kScanF1)},
    {"\x1bOQ", Extended(kScanF1 + 1)},
    {"\x1bOR", Extended(kScanF1 + 2)},
    {"\x1bOS", Extended(kScanF1 + 3)},
    {"\x1b[11~", Extended(kScanF1)},
    {"\x1b[12~", Extended(kScanF1 + 1)},
    {"\x1b[13~", Extended(kScanF1 + 2)},
    {"\x1b[14~", Extended(kScanF1 + 3)},
    {"\x1b[15~", Extended(kScanF1 + 4)},
    {"\x1b[17~", Extended(kScanF1 + 5)},
    {"\x1b[18~", Extended(kScanF1 + 6)},
    {"\x1b[19~", Extended(kScanF1 + 7)},
    {"\x1b[20~", Extended(kScanF1 + 8)},
    {"\x1b[21~", Extended(kScanF1 + 9)},
    {"\x1b[23~", Extended(kScanF11)},
    {"\x1b[24~", Extended(kScanF12)},
    {"\x1b[[A", Extended(kScanF1)},
    {"\x1b[[B", Extended(kScanF1 + 1)},
    {"\x1b[[C", Extended(kScanF1 + 2)},
    {"\x1b[[D", Extended(kScanF1 + 3)},
    {"\x1b[[E", Extended(kScanF1 + 4)},
    // Application keypad
    {"\x1bOp", Char('0')},
    {"\x1bOq", Char('1')},
    {"\x1bOr", Char('2')},
    {"\x1bOs", Char('3')},
    {"\x1bOt", Char('4')},
    {"\x1bOu", Char('5')},
    {"\x1bOv", Char('6')},
    {"\x1bOw", Char('7')},
    {"\x1bOx", Char('8')},
    {"\x1bOy", Char('9')},
    {"\x1bOM", Char(13)},
    {"\x1bOj", Char('*')},
    {"\x1bOk", Char('+')},
    {"\x1bOm", Char('-')},
    {"\x1bOn", Char('.')},
    {"\x1bOo", Char('/')},
};

bool IsLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

uint8_t LetterScan(uint8_t b) {
  return kLetterScan[(b >= 'a' ? b - 'a' : b - 'A')];
}

// Bytes a UTF-8 character with this first byte has; 0 for a byte that cannot
// start one.
int Utf8Length(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// 0: pending is no sequence's beginning; 1: a proper prefix of one; 2: one of
// them exactly (its key in key).
int MatchTable(const KeyDecoder& d, PcKey& key) {
  bool prefix = false;
  for (int i = 0; i < d.tableSize; ++i) {
    const KeySequence& s = d.table[i];
    if (s.length < d.pendingLength) continue;
    if (std::memcmp(s.bytes, d.pending, static_cast<size_t>(d.pendingLength)) != 0) continue;
    if (s.length == d.pendingLength) {
      key = s.key;
      return 2;
    }
    prefix = true;
  }
  return prefix ? 1 : 0;
}

struct Output {
  PcKey* keys;
  int count;
};

void Emit(Output& out, PcKey key) {
  if (out.count < kKeyDecodeOutMax) out.keys[out.count++] = key;
}

void FeedByte(KeyDecoder& d, uint8_t byte, Output& out);

// Drops the first n held bytes and feeds the rest again from scratch.
void Refeed(KeyDecoder& d, int n, Output& out) {
  uint8_t rest[kKeyPendingMax];
  const int restLength = d.pendingLength - n;
  std::memcpy(rest, d.pending + n, static_cast<size_t>(restLength));
  d.pendingLength = 0;
  for (int i = 0; i < restLength; ++i) FeedByte(d, rest[i], out);
}

// A byte with nothing held.
void FeedFresh(KeyDecoder& d, uint8_t byte, Output& out) {
  if (byte == kEscape || Utf8Length(byte) > 0) {
    d.pending[0] = byte;
    d.pendingLength = 1;
  } else if (byte == 127) {
    Emit(out, Char(8));  // terminals send DEL for Backspace
  } else if (byte == 0) {
    Emit(out, Extended(kScanCtrlAt));
  } else if (byte < 0x80) {
    Emit(out, Char(byte));
  }
  // Any other byte (a stray UTF-8 continuation or an invalid lead) is dropped.
}

// The held bytes after the first form a UTF-8 character in the making.
void FeedUtf8(KeyDecoder& d, uint8_t byte, Output& out) {
  if ((byte & 0xC0) != 0x80) {  // broken off: drop it, start again
    d.pendingLength = 0;
    FeedFresh(d, byte, out);
    return;
  }
  d.pending[d.pendingLength++] = byte;
  const int need = Utf8Length(d.pending[0]);
  if (d.pendingLength < need) return;
  uint32_t cp = d.pending[0] & (need == 2 ? 0x1Fu : need == 3 ? 0x0Fu : 0x07u);
  for (int i = 1; i < need; ++i) cp = (cp << 6) | (d.pending[i] & 0x3Fu);
  d.pendingLength = 0;
  const uint32_t minimum = need == 2 ? 0x80u : need == 3 ? 0x800u : 0x10000u;
  if (cp < minimum) return;  // overlong form
  const int code = Cp437FromUnicode(cp);
  if (code > 0) Emit(out, Char(static_cast<uint8_t>(code)));
}

// How the control sequence held in pending (Escape '[' parameters
// intermediates final, or the Linux console's Escape '[' '[' and one final
// byte) stands: complete with its final byte at index, broken off by the byte
// at index that no such sequence holds, or not complete yet.
struct CsiState {
  enum Kind { kOpen, kComplete, kBroken } kind;
  int index;
};

CsiState CsiEnd(const KeyDecoder& d) {
  const bool linuxForm = d.pendingLength > 2 && d.pending[2] == '[';
  for (int i = 2; i < d.pendingLength; ++i) {
    const uint8_t b = d.pending[i];
    if (linuxForm && i == 2) continue;
    if (b >= 0x40 && b <= 0x7E) return {CsiState::kComplete, i};
    if (linuxForm || b < 0x20 || b > 0x3F) return {CsiState::kBroken, i};
  }
  return {CsiState::kOpen, -1};
}

// The held bytes start with Escape.
void FeedEscape(KeyDecoder& d, uint8_t byte, Output& out) {
  d.pending[d.pendingLength++] = byte;
  PcKey key;
  const int match = MatchTable(d, key);
  if (match == 2) {
    d.pendingLength = 0;
    Emit(out, key);
    return;
  }
  if (match == 1 && d.pendingLength < kKeyPendingMax) return;

  const uint8_t second = d.pending[1];
  if (d.pendingLength == 2) {
    if (IsLetter(second)) {  // Alt+letter
      d.pendingLength = 0;
      Emit(out, Extended(LetterScan(second)));
      return;
    }
    if (second == '[') return;  // a control sequence begins
    Emit(out, Char(kEscape));   // the Escape key, then the next key
    Refeed(d, 1, out);
    return;
  }
  if (second == '[') {
    const CsiState csi = CsiEnd(d);
    if (csi.kind == CsiState::kOpen) {
      if (d.pendingLength == kKeyPendingMax) {  // too long to be a key: skip it
        d.pendingLength = 0;
        d.skipping = true;
      }
      return;
    }
    // Broken off: not a sequence after all, dropped; the byte that broke it
    // and any after it are keys of their own. Complete: an unknown key,
    // dropped up to its final byte; bytes after it (held while they might
    // have made a longer known sequence) are keys of their own.
    Refeed(d, csi.kind == CsiState::kBroken ? csi.index : csi.index + 1, out);
    return;
  }
  // Escape 'O' and a byte that no known sequence has: with a printable third
  // byte an unknown key, dropped (bytes held after it fed again); else Alt+O,
  // then the next keys.
  const uint8_t third = d.pending[2];
  if (third >= 0x20 && third <= 0x7E) {
    Refeed(d, 3, out);
    return;
  }
  Emit(out, Extended(LetterScan('O')));
  Refeed(d, 2, out);
}

void FeedByte(KeyDecoder& d, uint8_t byte, Output& out) {
  if (d.skipping) {
    if (byte >= 0x20 && byte <= 0x3F) return;
    d.skipping = false;
    if (byte >= 0x40 && byte <= 0x7E) return;  // its final byte
  }
  if (d.pendingLength == 0) {
    FeedFresh(d, byte, out);
  } else if (d.pending[0] == kEscape) {
    FeedEscape(d, byte, out);
  } else {
    FeedUtf8(d, byte, out);
  }
}

}  // namespace

// Built-ins come first, so that a later terminfo duplicate is skipped.
void KeyDecoderInit(KeyDecoder& decoder) {
  decoder.tableSize = 0;
  decoder.pendingLength = 0;
  decoder.skipping = false;
  for (const BuiltIn& b : kBuiltIns) KeyDecoderAdd(decoder, b.sequence, b.key);
}

// Never adds a sequence twice; a terminfo string that the decoder cannot use
// is skipped silently.
void KeyDecoderAdd(KeyDecoder& decoder, const char* sequence, PcKey key) {
  if (sequence == nullptr) return;
  const size_t length = std::strlen(sequence);
  if (length < 2 || length > kKeySequenceMax || static_cast<uint8_t>(sequence[0]) != kEscape) return;
  for (int i = 0; i < decoder.tableSize; ++i) {
    const KeySequence& s = decoder.table[i];
    if (s.length == length && std::memcmp(s.bytes, sequence, length) == 0) return;
  }
  if (decoder.tableSize >= kKeyTableMax) return;
  KeySequence& s = decoder.table[decoder.tableSize++];
  std::memcpy(s.bytes, sequence, length);
  s.length = static_cast<uint8_t>(length);
  s.key = key;
}

// Never holds more than kKeyPendingMax bytes.
int KeyDecoderFeed(KeyDecoder& decoder, uint8_t byte, PcKey out[kKeyDecodeOutMax]) {
  Output o{out, 0};
  FeedByte(decoder, byte, o);
  return o.count;
}

bool KeyDecoderHolding(const KeyDecoder& decoder) { return decoder.pendingLength > 0 || decoder.skipping; }

// Leaves nothing held.
int KeyDecoderFlush(KeyDecoder& decoder, PcKey out[kKeyDecodeOutMax]) {
  Output o{out, 0};
  const int16_t held = decoder.pendingLength;
  decoder.pendingLength = 0;
  decoder.skipping = false;
  if (held == 0 || decoder.pending[0] != kEscape) return 0;  // an unfinished UTF-8 character is dropped
  if (held == 1) {
    Emit(o, Char(kEscape));
  } else if (held == 2 && IsLetter(decoder.pending[1])) {  // Escape 'O' held for a sequence
    Emit(o, Extended(LetterScan(decoder.pending[1])));
  } else if (held == 2) {  // Escape '[' typed by hand
    Emit(o, Char(kEscape));
    Emit(o, Char(decoder.pending[1]));
  }
  return o.count;  // a longer unfinished sequence is dropped
}
