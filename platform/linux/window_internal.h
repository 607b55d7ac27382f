// The window screen's shared state, private to platform/linux/window_*.cpp.
// The window is split by concern around it:
//   window_connection.cpp  the connection, the globals and their listeners,
//                          the start (WindowOpen, WindowTakeOver) and the end
//   window_buffers.cpp     shared-memory buffers, the font and its glyphs,
//                          the cells (WindowDraw, WindowDrawAll, WindowClear)
//   window_text.cpp        the shaped words of a -utf8 run, painted over the
//                          cells (window_text.h)
//   window_frames.cpp      commits, frame callbacks and presentation
//                          feedback, the frame loop and the trial's record
//                          (WindowFrameStart ... WindowFinishTrial)
//   window_keyboard.cpp    the seat, the keyboard and its time stamps, the
//                          key queue (WindowKeyWaiting ... WindowDiscardKeys)
//   window_keys.cpp        the keysym to PC key mapping (pure)
// The arithmetic of vblanks is platform/frameclock, which knows nothing of
// Wayland.
//
// Frames. Every commit asks for a frame callback and presentation feedback.
// A wait of k frames commits the writes before it (the frame that starts
// it), then keeps committing without a buffer at each frame callback, so
// that the compositor's frame clock runs and every vblank is seen, until the
// vblank k - 1 after the one that showed its start has begun: the next
// commit, the writes after the wait, is then shown k vblanks after the
// start. Vblanks are numbered by the compositor's counter where it counts
// vblanks, else from the presentation times and the refresh; without
// presentation feedback from the frame callbacks' arrival, and without those
// from the host's clock.
#pragma once
#include <time.h>

#include <cstddef>
#include <cstdint>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "input-timestamps-unstable-v1-client.h"
#include "platform/frameclock.h"
#include "platform/psffont.h"
#include "platform/screen.h"
#include "presentation-time-client.h"
#include "xdg-shell-client.h"

namespace window {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kBuffers = 3;
// Commits remembered: every frame of the longest wait (32,767 ms at 240 Hz)
// and the trial's others.
constexpr int kFrameRing = 8192;
constexpr int kKeyQueueMax = 32;
constexpr int64_t kFeedbackWaitNs = 300000000;  // the longest wait for a frame's time

struct Buffer {
  wl_buffer* buffer = nullptr;
  uint32_t* pixels = nullptr;
  bool busy = false;    // attached and not yet released
  bool valid = false;   // cells below are what it shows
  uint8_t cells[kRows][kColumns];
  uint32_t textVersion = 0;  // the shaped words' version it shows (-utf8)
};

enum class FrameState : uint8_t { kPending, kPresented, kDiscarded };

// One commit.
struct Frame {
  uint64_t id = 0;
  bool content = false;      // a buffer was attached
  FrameState state = FrameState::kPending;
  int64_t commitNs = 0;
  int64_t presentedNs = -1;  // CLOCK_MONOTONIC
  uint64_t seq = 0;
  uint32_t flags = 0;
  bool counterTrusted = false;  // the counter was taken to count vblanks when it was presented
  int64_t doneNs = -1;       // the frame callback's arrival
  int64_t vblank = -1;       // its vblank's number, once known
  int64_t latestAtCommit = -1;  // the latest vblank known to have begun when it was committed
  uint64_t replacedBy = 0;   // discarded content committed again
  // Discarded content committed again: the compositor may have shown it all
  // the same, from its own vblank (at earliestNs by the grid) on.
  bool uncertain = false;
  int64_t earliestNs = -1;
  struct wp_presentation_feedback* feedback = nullptr;
  wl_callback* callback = nullptr;
};

struct WaitRecord {
  bool made = false;
  int32_t asked = 0;
  uint64_t startFrame = 0;  // 0: none (a wait of no frames)
  uint64_t endFrame = 0;
  bool open = false;        // its end is the next commit of the writes
};

struct TrialRecord {
  WaitRecord waits[kScreenWaitsMax];
  uint64_t onsetFrame = 0;
  bool focusLost = false;
};

struct QueuedKey {
  PcKey key;
  int64_t eventMs;
  int64_t kernelNs;
  int64_t queuedNs;  // CLOCK_MONOTONIC as it was taken from the connection
};

struct Window {
  // Connection and globals.
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_seat* seat = nullptr;
  wl_output* output = nullptr;
  wp_presentation* presentation = nullptr;
  zwp_input_timestamps_manager_v1* timestampsManager = nullptr;
  bool lost = false;  // the compositor has gone
  const char* lostWhy = "";
  bool started = false;   // the window is up: an end shows the last frame
  WindowChoices choices;
  int64_t startLimitNs = 2000000000;  // each wait for the compositor at start
  DisplayCheck check;

  // The window.
  wl_surface* surface = nullptr;
  xdg_surface* xdgSurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  bool configured = false;
  uint32_t configureSerial = 0;
  bool ackPending = false;
  int32_t configWidth = 0;
  int32_t configHeight = 0;
  int32_t outputWidth = 0;
  int32_t outputHeight = 0;
  int64_t outputRefreshNs = 0;

  // Buffers, font and layout.
  int width = 0;
  int height = 0;
  int stride = 0;
  int scale = 1;
  int originX = 0;
  int originY = 0;
  Buffer buffers[kBuffers];
  wl_shm_pool* pool = nullptr;
  void* poolData = nullptr;
  size_t poolSize = 0;
  PsfFont font;
  uint8_t cells[kRows][kColumns];
  bool dirty = true;

  // Time.
  clockid_t clock = CLOCK_MONOTONIC;  // the presentation clock
  bool feedbackSeen = false;      // a presented event has come
  bool callbacksSeen = false;     // a frame callback has come
  FrameClock frameClock;

  // Commits.
  Frame frames[kFrameRing];
  uint64_t nextFrameId = 1;
  bool callbackPending = false;   // the latest commit's frame callback has not come yet
  uint64_t lastCommitId = 0;
  bool atFrameStart = false;      // a frame has just begun, nothing committed since

  // Keys and focus.
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  zwp_input_timestamps_v1* keyTimestamps = nullptr;
  int64_t nextKeyKernelNs = -1;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* xkbState = nullptr;
  bool focused = false;
  QueuedKey keys[kKeyQueueMax];
  int keyHead = 0;
  int keyCount = 0;

  TrialRecord trial;
};

// The one window.
extern Window w;

// ---- window_connection.cpp

// One line on standard error, exit status 1.
[[noreturn]] void Refuse(const char* what);
// The compositor has gone: one line on standard error, then a break request.
void Lose(const char* why);
void Flush();
// Reads and handles what the compositor sent, waiting up to timeoutNs for
// something to come (0: never waits, -1: until something comes or a break
// signal). The break signals wake the wait.
void Pump(int64_t timeoutNs);
// A time on the presentation clock as CLOCK_MONOTONIC.
int64_t ToMonotonic(int64_t ns);
// At start: Pump until done() is true. When the limit (startLimitNs) passes
// first: "the compositor did not answer WHAT within 2 s", exit status 1;
// when the compositor closes the connection: a line saying so while
// waiting for what, exit status 1.
void AwaitAtStart(const char* what, bool (*done)());

// ---- window_buffers.cpp

// Reads the PSF font at path into w.font; refuses the run when it cannot.
void ReadFont(const char* path);
// Brings a free buffer up to the cells (only the cells it shows otherwise),
// attaches it and damages what changed. False when no buffer could be had.
bool AttachCells();

// ---- window_frames.cpp

Frame* FindFrame(uint64_t id);
// Commits the cells in a released buffer, also when nothing changed. Returns
// the commit's id, 0 when nothing could be committed.
uint64_t Commit();
// The commit of the writes: the end of every wait still open.
uint64_t CommitWrites();
// Every end of the process that runs exit handlers: the last cells are
// committed and shown (a short wait), so that a closing message is seen.
void ShowLastFrame();
// The start-up check of the display into w.check: w.choices.checkFrames
// frames committed back to back, their presented intervals measured.
void CheckDisplay();

// ---- window_keyboard.cpp

extern const wl_seat_listener kSeatListener;

}  // namespace window
