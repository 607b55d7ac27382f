// Decoding of the bytes a terminal sends for its keys into the keys of the
// PC's keyboard BIOS. Pure: no terminal, no clock; the caller decides when a
// held Escape has waited long enough and flushes it.
#pragma once
#include <cstdint>

#include "platform/screen.h"

constexpr int kKeySequenceMax = 8;    // bytes of the longest key sequence
constexpr int kKeyTableMax = 128;     // sequences the decoder knows
constexpr int kKeyPendingMax = 12;    // bytes held while a sequence is open
constexpr int kKeyDecodeOutMax = 16;  // keys one feed or flush can give

struct KeySequence {
  uint8_t bytes[kKeySequenceMax] = {};
  uint8_t length = 0;
  PcKey key;
};

struct KeyDecoder {
  KeySequence table[kKeyTableMax];
  int16_t tableSize = 0;
  uint8_t pending[kKeyPendingMax] = {};
  int16_t pendingLength = 0;
  bool skipping = false;  // inside a control sequence too long to hold
};

// Empties the decoder and loads the common xterm, VT220, rxvt and Linux
// console sequences (cursor keys in normal and application mode, F1 to F12,
// Home, End, PgUp, PgDn, Insert, Delete, the application keypad).
void KeyDecoderInit(KeyDecoder& decoder);

// Adds a sequence (NUL-terminated, as terminfo gives it) for key. Ignored when
// it does not start with Escape, is shorter than 2 or longer than
// kKeySequenceMax bytes, is known already, or the table is full.
void KeyDecoderAdd(KeyDecoder& decoder, const char* sequence, PcKey key);

// Takes one byte; writes the keys it completes to out and returns how many
// (0 while a sequence or a UTF-8 character is still open). 127 gives 8; Escape
// followed by a letter gives Alt+letter (0 and the letter's scan code); a
// UTF-8 character gives its code page 437 code, or nothing when it has none;
// an escape sequence that is not known is dropped whole.
int KeyDecoderFeed(KeyDecoder& decoder, uint8_t byte, PcKey out[kKeyDecodeOutMax]);

// True when bytes are held for a sequence that is not complete yet.
bool KeyDecoderHolding(const KeyDecoder& decoder);

// No further byte came in time: a held Escape is the Escape key (27), Escape
// and a letter Alt+letter, anything else held is given as typed or dropped
// when it is an unfinished sequence. Returns the number of keys in out.
int KeyDecoderFlush(KeyDecoder& decoder, PcKey out[kKeyDecodeOutMax]);
