// The same codes the terminal gives: characters as their code page 437
// codes, the keys without one as 0 and the PC's scan code.
#include "platform/linux/window_keys.h"

#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/cp437.h"

namespace {

// Scan codes of the letters A to Z, for Alt+letter.
constexpr uint8_t kLetterScan[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                     49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

struct NamedKey {
  uint32_t keysym;
  PcKey key;
};

// F11 and F12 are listed here because 133 and 134 do not continue the run that F1 to F10 follow.
constexpr NamedKey kNamedKeys[] = {
    {XKB_KEY_Return, {13, 0}},      {XKB_KEY_KP_Enter, {13, 0}},  {XKB_KEY_Escape, {27, 0}},
    {XKB_KEY_BackSpace, {8, 0}},    {XKB_KEY_Tab, {9, 0}},        {XKB_KEY_ISO_Left_Tab, {0, 15}},
    {XKB_KEY_Home, {0, 71}},        {XKB_KEY_Up, {0, 72}},        {XKB_KEY_Prior, {0, 73}},
    {XKB_KEY_Left, {0, 75}},        {XKB_KEY_Right, {0, 77}},     {XKB_KEY_End, {0, 79}},
    {XKB_KEY_Down, {0, 80}},        {XKB_KEY_Next, {0, 81}},      {XKB_KEY_Insert, {0, 82}},
    {XKB_KEY_Delete, {0, 83}},      {XKB_KEY_KP_Home, {0, 71}},   {XKB_KEY_KP_Up, {0, 72}},
    {XKB_KEY_KP_Prior, {0, 73}},    {XKB_KEY_KP_Left, {0, 75}},   {XKB_KEY_KP_Right, {0, 77}},
    {XKB_KEY_KP_End, {0, 79}},      {XKB_KEY_KP_Down, {0, 80}},   {XKB_KEY_KP_Next, {0, 81}},
    {XKB_KEY_KP_Insert, {0, 82}},   {XKB_KEY_KP_Delete, {0, 83}}, {XKB_KEY_F11, {0, 133}},
    {XKB_KEY_F12, {0, 134}},
};

}  // namespace

// The first test that matches decides, so special keys come before plain characters. key is
// written only when kKey is returned.
WindowKeyAction MapWindowKey(const WindowKeyInput& input, PcKey& key) {
  const uint32_t sym = input.keysym;
  if (sym == XKB_KEY_Break || (input.ctrl && (sym == XKB_KEY_Pause || sym == XKB_KEY_Cancel))) {
    return WindowKeyAction::kBreak;
  }
  // Must come before the control codes below, which would otherwise pass 0x1C on as an ordinary
  // key, 28.
  if (input.ctrl && (input.utf32 == 0x1C || sym == XKB_KEY_backslash)) return WindowKeyAction::kBreak;
  if (sym >= XKB_KEY_F1 && sym <= XKB_KEY_F10) {
    // The ten keysyms are consecutive, so F3 gives 59 + 2 = 61.
    key = PcKey{0, static_cast<uint8_t>(59 + (sym - XKB_KEY_F1))};
    return WindowKeyAction::kKey;
  }
  // Searched before the character is looked at: Delete also carries the character 0x7F, which
  // would come out as a backspace further down.
  for (const NamedKey& named : kNamedKeys) {
    if (named.keysym == sym) {
      key = named.key;
      return WindowKeyAction::kKey;
    }
  }
  if (input.alt) {
    uint32_t c = input.utf32;
    // Shift or Caps Lock makes no difference: Alt+A and Alt+a both reach index 0, scan code 30.
    // Alt with anything but a letter falls through and gives its plain character.
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c >= 'a' && c <= 'z') {
      key = PcKey{0, kLetterScan[c - 'a']};
      return WindowKeyAction::kKey;
    }
  }
  // Ctrl-@ yields character 0, the same as no character, so only the keysym tells it apart, and
  // the next test would drop it.
  if (input.ctrl && input.utf32 == 0 && sym == XKB_KEY_at) {
    key = PcKey{0, 3};  // Ctrl-@
    return WindowKeyAction::kKey;
  }
  if (input.utf32 == 0) return WindowKeyAction::kNone;
  if (input.utf32 < 0x20 || input.utf32 == 0x7F) {  // control codes, as a terminal sends them
    key = PcKey{static_cast<uint8_t>(input.utf32 == 0x7F ? 8 : input.utf32), 0};
    return WindowKeyAction::kKey;
  }
  const int code = Cp437FromUnicode(input.utf32);
  if (code < 0) return WindowKeyAction::kNone;
  key = PcKey{static_cast<uint8_t>(code), 0};
  return WindowKeyAction::kKey;
}
