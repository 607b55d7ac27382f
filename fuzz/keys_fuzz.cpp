// Fuzz target: the decoder of terminal key bytes.
//
// Input: byte 0 is the flush period (after every n-th byte a held sequence
// is flushed, as when no further byte came in time; 0: only at the end);
// byte 1 % 4 is a number of extra sequences, each a length byte (% 9), that
// many bytes and a key (two bytes), added as terminfo would add them; the rest
// is fed to the decoder byte by byte.
//
// Checked besides the sanitizers: every key is a character or 0 and a scan
// code; no feed gives as many keys as the output holds (none lost); nothing is
// held beyond its limit or after a flush; a plain character with nothing held
// comes out as itself, and a control byte whatever is held; and afterwards each sequence added, and one of the
// built-in ones, gives exactly its key unless another sequence overlaps it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/keydecoder.h"

namespace {

KeyDecoder loaded;  // with the built-in table, loaded once
KeyDecoder decoder;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "keys_fuzz: %s\n", what);
  std::abort();
}

void CheckKeys(const PcKey* keys, int n) {
  if (n < 0 || n >= kKeyDecodeOutMax) Fail("key count out of range");
  for (int i = 0; i < n; ++i) {
    if (keys[i].charCode != 0 && keys[i].scanCode != 0) Fail("a key with both a character and a scan code");
  }
}

void CheckHeld() {
  if (decoder.pendingLength < 0 || decoder.pendingLength > kKeyPendingMax) Fail("held bytes out of range");
}

bool IsPrefix(const KeySequence& a, const KeySequence& b) {
  return a.length < b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
}

// Sequence i, unless another one overlaps it, fed from a fresh start gives
// exactly its key.
void CheckSequence(int i) {
  PcKey keys[kKeyDecodeOutMax];
  const KeySequence s = decoder.table[i];
  for (int j = 0; j < decoder.tableSize; ++j) {
    if (j != i && (IsPrefix(s, decoder.table[j]) || IsPrefix(decoder.table[j], s))) return;
  }
  (void)KeyDecoderFlush(decoder, keys);
  int total = 0;
  PcKey got{};
  for (int k = 0; k < s.length; ++k) {
    const int n = KeyDecoderFeed(decoder, s.bytes[k], keys);
    CheckKeys(keys, n);
    if (n > 0) got = keys[0];
    total += n;
  }
  if (total != 1 || got.charCode != s.key.charCode || got.scanCode != s.key.scanCode) {
    Fail("a sequence of the table does not give its key");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeyDecoderInit(loaded);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return -1;
  decoder = loaded;
  bool inAddedSequence[256] = {};
  const int flushPeriod = data[0];
  int extra = data[1] % 4;
  size_t i = 2;
  for (; extra > 0 && i < size; --extra) {
    const size_t length = data[i++] % 9;
    if (i + length + 2 > size) break;
    char sequence[kKeySequenceMax + 2] = {};
    std::memcpy(sequence, data + i, length);  // a NUL inside ends it, as in terminfo
    i += length;
    // A key as the platform gives one: a character, or 0 and a scan code.
    const uint8_t charCode = data[i];
    KeyDecoderAdd(decoder, sequence, PcKey{charCode, charCode != 0 ? uint8_t{0} : data[i + 1]});
    for (const char* p = sequence; *p != '\0'; ++p) inAddedSequence[static_cast<uint8_t>(*p)] = true;
    i += 2;
  }
  if (decoder.tableSize > kKeyTableMax) Fail("table overfull");

  PcKey keys[kKeyDecodeOutMax];
  for (size_t fed = 0; i < size; ++i, ++fed) {
    const uint8_t byte = data[i];
    const bool fresh = !KeyDecoderHolding(decoder);
    const int n = KeyDecoderFeed(decoder, byte, keys);
    CheckKeys(keys, n);
    CheckHeld();
    if (fresh && byte >= 0x01 && byte < 0x7F && byte != 0x1B) {
      if (n != 1 || keys[0].charCode != byte) Fail("a plain character not given as itself");
    }
    // A control byte (Escape excepted) or DEL is in no sequence: whatever is
    // held, it comes out at once, as the last key of its feed.
    if ((byte < 0x20 && byte != 0x1B) || byte == 0x7F) {
      if (!inAddedSequence[byte]) {
        const PcKey want = byte == 0x7F ? PcKey{8, 0} : byte == 0 ? PcKey{0, 3} : PcKey{byte, 0};
        if (n == 0 || keys[n - 1].charCode != want.charCode || keys[n - 1].scanCode != want.scanCode) {
          Fail("a control byte lost or changed");
        }
      }
    }
    if (flushPeriod != 0 && fed % static_cast<size_t>(flushPeriod) == 0) {
      CheckKeys(keys, KeyDecoderFlush(decoder, keys));
      if (KeyDecoderHolding(decoder)) Fail("holding after a flush");
    }
  }
  CheckKeys(keys, KeyDecoderFlush(decoder, keys));
  if (KeyDecoderHolding(decoder)) Fail("holding after a flush");
  // The sequences added, and one built-in one chosen by the input.
  for (int k = loaded.tableSize; k < decoder.tableSize; ++k) CheckSequence(k);
  CheckSequence(data[0] % loaded.tableSize);
  return 0;
}
