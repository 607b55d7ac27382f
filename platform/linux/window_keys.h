// The window's keys: an xkb keysym and its character, with the modifiers
// held, as the PC keyboard BIOS would give the key. Private to the window.
#pragma once
#include <cstdint>

#include "platform/screen.h"

struct WindowKeyInput {
  uint32_t keysym = 0;
  uint32_t utf32 = 0;  // the character after xkb's Control transformation; 0 for none
  bool ctrl = false;
  bool alt = false;
};

enum class WindowKeyAction { kNone, kKey, kBreak };

// kKey with key set for a key the PC gives a code for; kBreak for Ctrl+Break
// and Ctrl+\; kNone for a key that gives nothing (a modifier alone, a
// character outside code page 437). Pure.
WindowKeyAction MapWindowKey(const WindowKeyInput& input, PcKey& key);
