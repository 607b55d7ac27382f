// The window's keys as the PC keyboard gives them, one keysym and modifier
// state a row: the function keys, Alt with a letter of either case, the
// keypad's keys, the control codes, and what gives nothing.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/linux/window_keys.h"

namespace {

struct KeyCase {
  const char* what;
  WindowKeyInput input;
  WindowKeyAction action;
  uint8_t charCode, scanCode;
};

const KeyCase kKeys[] = {
    // Function keys
    {"F1", {XKB_KEY_F1, 0, false, false}, WindowKeyAction::kKey, 0, 59},
    {"F5", {XKB_KEY_F5, 0, false, false}, WindowKeyAction::kKey, 0, 63},
    {"F10", {XKB_KEY_F10, 0, false, false}, WindowKeyAction::kKey, 0, 68},
    {"F11", {XKB_KEY_F11, 0, false, false}, WindowKeyAction::kKey, 0, 133},
    {"F12", {XKB_KEY_F12, 0, false, false}, WindowKeyAction::kKey, 0, 134},
    // Alt with a letter: its scan code, whatever its case
    {"Alt+a", {XKB_KEY_a, 'a', false, true}, WindowKeyAction::kKey, 0, 30},
    {"Alt+A", {XKB_KEY_A, 'A', false, true}, WindowKeyAction::kKey, 0, 30},
    {"Alt+Q", {XKB_KEY_Q, 'Q', false, true}, WindowKeyAction::kKey, 0, 16},
    {"Alt+z", {XKB_KEY_z, 'z', false, true}, WindowKeyAction::kKey, 0, 44},
    {"Alt+M", {XKB_KEY_M, 'M', false, true}, WindowKeyAction::kKey, 0, 50},
    // Editing and the keypad
    {"Enter", {XKB_KEY_Return, '\r', false, false}, WindowKeyAction::kKey, 13, 0},
    {"keypad Enter", {XKB_KEY_KP_Enter, '\r', false, false}, WindowKeyAction::kKey, 13, 0},
    {"Delete", {XKB_KEY_Delete, 0x7F, false, false}, WindowKeyAction::kKey, 0, 83},
    {"keypad Delete", {XKB_KEY_KP_Delete, 0, false, false}, WindowKeyAction::kKey, 0, 83},
    {"Insert", {XKB_KEY_Insert, 0, false, false}, WindowKeyAction::kKey, 0, 82},
    {"Home", {XKB_KEY_Home, 0, false, false}, WindowKeyAction::kKey, 0, 71},
    {"keypad Page Down", {XKB_KEY_KP_Next, 0, false, false}, WindowKeyAction::kKey, 0, 81},
    {"Backspace", {XKB_KEY_BackSpace, 8, false, false}, WindowKeyAction::kKey, 8, 0},
    {"Shift+Tab", {XKB_KEY_ISO_Left_Tab, 0, false, false}, WindowKeyAction::kKey, 0, 15},
    // Control codes as a terminal sends them; DEL as Backspace
    {"DEL", {XKB_KEY_question, 0x7F, true, false}, WindowKeyAction::kKey, 8, 0},
    {"Ctrl+A", {XKB_KEY_a, 0x01, true, false}, WindowKeyAction::kKey, 1, 0},
    {"Ctrl+@", {XKB_KEY_at, 0, true, false}, WindowKeyAction::kKey, 0, 3},
    // Characters in code page 437
    {"a", {XKB_KEY_a, 'a', false, false}, WindowKeyAction::kKey, 'a', 0},
    {"e acute", {XKB_KEY_eacute, 0xE9, false, false}, WindowKeyAction::kKey, 0x82, 0},
    // Breaks
    {"Ctrl+Break", {XKB_KEY_Break, 0, true, false}, WindowKeyAction::kBreak, 0, 0},
    {"Ctrl+backslash", {XKB_KEY_backslash, 0x1C, true, false}, WindowKeyAction::kBreak, 0, 0},
    // Nothing
    {"Shift alone", {XKB_KEY_Shift_L, 0, false, false}, WindowKeyAction::kNone, 0, 0},
    {"a character outside code page 437", {XKB_KEY_Greek_lambda, 0x3BB, false, false}, WindowKeyAction::kNone, 0, 0},
};

TEST(WindowKeys, EachKeyGivesThePcsCodes) {
  for (const KeyCase& c : kKeys) {
    PcKey key{0xEE, 0xEE};
    const WindowKeyAction action = MapWindowKey(c.input, key);
    EXPECT_EQ(action, c.action) << c.what;
    if (c.action != WindowKeyAction::kKey) continue;
    EXPECT_EQ(key.charCode, c.charCode) << c.what;
    EXPECT_EQ(key.scanCode, c.scanCode) << c.what;
  }
}

}  // namespace
