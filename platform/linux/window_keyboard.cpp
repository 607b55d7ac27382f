// The window's keys: the seat, the keyboard with its keymap and time stamps,
// and the queue of PC keys read from it.
#include <sys/mman.h>
#include <unistd.h>

#include "platform/hostclock.h"
#include "platform/realtime.h"
#include "platform/linux/window_internal.h"
#include "platform/linux/window_keys.h"
#include "platform/signals.h"
#include "platform/window.h"

namespace window {

namespace {

void QueueKey(PcKey key, int64_t eventMs, int64_t kernelNs) {
  if (w.keyCount >= kKeyQueueMax) return;
  w.keys[(w.keyHead + w.keyCount) % kKeyQueueMax] = QueuedKey{key, eventMs, kernelNs, HostClockNs()};
  ++w.keyCount;
}

void KeyboardKeymap(void*, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
    close(fd);
    return;
  }
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  xkb_keymap* keymap = xkb_keymap_new_from_string(w.xkb, static_cast<const char*>(map), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                  XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(map, size);
  if (keymap == nullptr) return;
  if (w.xkbState != nullptr) xkb_state_unref(w.xkbState);
  if (w.keymap != nullptr) xkb_keymap_unref(w.keymap);
  w.keymap = keymap;
  w.xkbState = xkb_state_new(keymap);
}

// Keys already held when the window gets the keyboard are not pressed now.
void KeyboardEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { w.focused = true; }

void KeyboardLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {
  w.focused = false;
  w.trial.focusLost = true;
}

// A press only: releases and the compositor's repeat information are not
// keys (the window never repeats).
void KeyboardKey(void*, wl_keyboard*, uint32_t, uint32_t timeMs, uint32_t key, uint32_t state) {
  const int64_t kernelNs = w.nextKeyKernelNs;
  w.nextKeyKernelNs = -1;
  if (state != WL_KEYBOARD_KEY_STATE_PRESSED || w.xkbState == nullptr) return;
  const xkb_keycode_t code = key + 8;
  WindowKeyInput input;
  input.keysym = xkb_state_key_get_one_sym(w.xkbState, code);
  input.utf32 = xkb_state_key_get_utf32(w.xkbState, code);
  input.ctrl = xkb_state_mod_name_is_active(w.xkbState, XKB_MOD_NAME_CTRL, XKB_STATE_MODS_EFFECTIVE) > 0;
  input.alt = xkb_state_mod_name_is_active(w.xkbState, XKB_MOD_NAME_ALT, XKB_STATE_MODS_EFFECTIVE) > 0;
  PcKey pc;
  switch (MapWindowKey(input, pc)) {
    case WindowKeyAction::kBreak:
      RequestBreak();
      return;
    case WindowKeyAction::kKey:
      QueueKey(pc, timeMs, kernelNs);
      return;
    case WindowKeyAction::kNone:
      return;
  }
}

void KeyboardModifiers(void*, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                       uint32_t group) {
  if (w.xkbState != nullptr) xkb_state_update_mask(w.xkbState, depressed, latched, locked, 0, 0, group);
}

void KeyboardRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener kKeyboardListener = {KeyboardKeymap, KeyboardEnter, KeyboardLeave,
                                                KeyboardKey, KeyboardModifiers, KeyboardRepeatInfo};

void KeyTimestamp(void*, zwp_input_timestamps_v1*, uint32_t secHi, uint32_t secLo, uint32_t nsec) {
  const int64_t seconds = static_cast<int64_t>((uint64_t{secHi} << 32) | secLo);
  w.nextKeyKernelNs = seconds * 1000000000 + nsec;
}
const zwp_input_timestamps_v1_listener kKeyTimestampsListener = {KeyTimestamp};

void PointerEnter(void*, wl_pointer* pointer, uint32_t serial, wl_surface*, wl_fixed_t, wl_fixed_t) {
  wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);  // no pointer over the screen
}
void PointerLeave(void*, wl_pointer*, uint32_t, wl_surface*) {}
void PointerMotion(void*, wl_pointer*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void PointerButton(void*, wl_pointer*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void PointerAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
void PointerFrame(void*, wl_pointer*) {}
void PointerAxisSource(void*, wl_pointer*, uint32_t) {}
void PointerAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void PointerAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointerListener = {PointerEnter, PointerLeave,      PointerMotion,
                                              PointerButton, PointerAxis,      PointerFrame,
                                              PointerAxisSource, PointerAxisStop, PointerAxisDiscrete,
                                              nullptr};

void ReleaseKeyboard() {
  if (w.keyTimestamps != nullptr) zwp_input_timestamps_v1_destroy(w.keyTimestamps);
  w.keyTimestamps = nullptr;
  if (w.keyboard != nullptr) {
    if (wl_keyboard_get_version(w.keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(w.keyboard);
    } else {
      wl_keyboard_destroy(w.keyboard);
    }
  }
  w.keyboard = nullptr;
  w.focused = false;
}

// The keyboard comes and goes with the seat's capabilities; while it is
// gone the trial counts as one without focus.
void SeatCapabilities(void*, wl_seat* seat, uint32_t capabilities) {
  const bool hasKeyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
  if (hasKeyboard && w.keyboard == nullptr) {
    w.keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(w.keyboard, &kKeyboardListener, nullptr);
    if (w.timestampsManager != nullptr) {
      w.keyTimestamps = zwp_input_timestamps_manager_v1_get_keyboard_timestamps(w.timestampsManager, w.keyboard);
      zwp_input_timestamps_v1_add_listener(w.keyTimestamps, &kKeyTimestampsListener, nullptr);
    }
  } else if (!hasKeyboard && w.keyboard != nullptr) {
    ReleaseKeyboard();
    w.trial.focusLost = true;
  }
  const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (hasPointer && w.pointer == nullptr) {
    w.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(w.pointer, &kPointerListener, nullptr);
  } else if (!hasPointer && w.pointer != nullptr) {
    wl_pointer_destroy(w.pointer);
    w.pointer = nullptr;
  }
}
void SeatName(void*, wl_seat*, const char*) {}

}  // namespace

const wl_seat_listener kSeatListener = {SeatCapabilities, SeatName};

}  // namespace window

using namespace window;

// One read of what the compositor sent, never waiting; the cells are
// committed first when they changed.
bool WindowKeyWaiting() {
  if (w.dirty) CommitWrites();
  if (w.keyCount > 0 || BreakRequested()) return true;
  // With real-time priority a poll that spun would starve whatever shares
  // its CPU (the compositor, too) for up to the kernel's throttle: it waits
  // up to 1 ms for the connection instead, waking as soon as anything comes.
  Pump(RealtimeGranted() ? 1000000 : 0);
  return w.keyCount > 0 || BreakRequested();
}

bool WindowReadKey(PcKey& key) {
  if (w.dirty) CommitWrites();
  for (;;) {
    if (BreakRequested()) return false;
    if (w.keyCount > 0) {
      const QueuedKey& next = w.keys[w.keyHead];
      key = next.key;
      w.keyHead = (w.keyHead + 1) % kKeyQueueMax;
      --w.keyCount;
      return true;
    }
    if (w.lost) return false;
    Pump(-1);
  }
}

void WindowDiscardKeys() {
  Pump(0);
  w.keyCount = 0;
  w.keyHead = 0;
}
