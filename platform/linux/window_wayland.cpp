// The window screen on Wayland. Sections: state; time and vblanks; the
// connection; drawing and commits; the frame loop; keys; the listeners; the
// start; the screen interface.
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
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "input-timestamps-unstable-v1-client.h"
#include "platform/cp437.h"
#include "platform/hostclock.h"
#include "platform/linux/window_keys.h"
#include "platform/psffont.h"
#include "platform/signals.h"
#include "platform/window.h"
#include "presentation-time-client.h"
#include "xdg-shell-client.h"

const char* const kDefaultConsoleFont = "/usr/share/consolefonts/Uni2-VGA16.psf.gz";

namespace {

// ---- State -----------------------------------------------------------------

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kBuffers = 3;
// Commits remembered: every frame of the longest wait (32,767 ms at 240 Hz)
// and the trial's others.
constexpr int kFrameRing = 8192;
constexpr int kKeyQueueMax = 32;
constexpr uint32_t kGrey = 0xFFAAAAAA;  // the VGA's light grey
constexpr uint32_t kBlack = 0xFF000000;
constexpr int64_t kDefaultRefreshNs = 16666667;
constexpr int64_t kFeedbackWaitNs = 300000000;  // the longest wait for a frame's time

struct Buffer {
  wl_buffer* buffer = nullptr;
  uint32_t* pixels = nullptr;
  bool busy = false;    // attached and not yet released
  bool valid = false;   // cells below are what it shows
  uint8_t cells[kRows][kColumns];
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
  int64_t doneNs = -1;       // the frame callback's arrival
  int64_t vblank = -1;       // its vblank's number, once known
  int64_t latestAtCommit = -1;  // the latest vblank known to have begun when it was committed
  uint64_t replacedBy = 0;   // discarded content committed again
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
  bool started = false;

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
  clockid_t clock = CLOCK_MONOTONIC;
  bool feedbackSeen = false;      // a presented event has come
  bool callbacksSeen = false;     // a frame callback has come
  bool counterCountsVblanks = true;
  int64_t refreshNs = kDefaultRefreshNs;
  int64_t anchorNs = -1;          // a vblank's time and number
  int64_t anchorVblank = 0;
  int64_t lastPresentedNs = -1;   // for the counter check
  uint64_t lastPresentedSeq = 0;
  int64_t latestVblank = 0;       // the latest vblank known to have begun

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

Window w;

[[noreturn]] void Refuse(const char* what) {
  std::fprintf(stderr, "wordrt: %s\n", what);
  std::exit(1);
}

// ---- Time and vblanks ---------------------------------------------------------

int64_t ClockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A time on the presentation clock as CLOCK_MONOTONIC.
int64_t ToMonotonic(int64_t ns) {
  if (w.clock == CLOCK_MONOTONIC) return ns;
  const int64_t before = ClockNs(CLOCK_MONOTONIC);
  const int64_t other = ClockNs(w.clock);
  const int64_t after = ClockNs(CLOCK_MONOTONIC);
  return ns + (before + (after - before) / 2 - other);
}

int64_t RoundDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b); }

// The vblank number of time t (rounded), from the anchor.
int64_t VblankAt(int64_t t) {
  if (w.anchorNs < 0) return 0;
  return w.anchorVblank + RoundDiv(t - w.anchorNs, w.refreshNs);
}

void Anchor(int64_t t, int64_t vblank) {
  w.anchorNs = t;
  w.anchorVblank = vblank;
}

void NoteVblankBegun(int64_t vblank) {
  if (vblank > w.latestVblank) w.latestVblank = vblank;
}

Frame* FindFrame(uint64_t id) {
  if (id == 0) return nullptr;
  Frame& f = w.frames[id % kFrameRing];
  return f.id == id ? &f : nullptr;
}

// A discarded frame's content was committed again: it is shown when that is.
const Frame* Shown(const Frame* f) {
  for (int i = 0; f != nullptr && f->replacedBy != 0 && i < kFrameRing; ++i) f = FindFrame(f->replacedBy);
  return f;
}

OnsetSource SourceOf(const Frame& f) {
  if (f.presentedNs >= 0) return OnsetSource::kPresented;
  if (f.doneNs >= 0) return OnsetSource::kFrameCallback;
  return OnsetSource::kCommit;
}

// The frame's time on CLOCK_MONOTONIC from the best signal it has.
int64_t FrameTimeNs(const Frame& f) {
  if (f.presentedNs >= 0) return f.presentedNs;
  if (f.doneNs >= 0) return f.doneNs;
  return f.commitNs;
}

// The frame's vblank: the one it was presented at (or, without presentation
// times, the one its frame callback came at); else the one after the latest
// known to have begun when it was committed.
int64_t FrameVblank(const Frame& f) {
  if (f.vblank >= 0) return f.vblank;
  if (f.latestAtCommit >= 0) return f.latestAtCommit + 1;
  return VblankAt(f.commitNs) + 1;
}

// ---- The connection -------------------------------------------------------------

void Lose(const char* why) {
  if (w.lost) return;
  w.lost = true;
  std::fprintf(stderr, "wordrt: the Wayland compositor has gone (%s); the results so far are kept\n", why);
  std::fflush(stderr);
  RequestBreak();
}

void CheckConnection() {
  if (w.lost || w.display == nullptr) return;
  const int error = wl_display_get_error(w.display);
  if (error != 0) Lose(std::strerror(error));
}

void Flush() {
  if (w.lost) return;
  if (wl_display_flush(w.display) < 0 && errno != EAGAIN) Lose(std::strerror(errno));
}

// Reads and handles what the compositor sent, waiting up to timeoutNs for
// something to come (0: never waits, -1: until something comes or a break
// signal). The break signals wake the wait.
void Pump(int64_t timeoutNs) {
  if (w.lost) return;
  while (wl_display_prepare_read(w.display) != 0) {
    if (wl_display_dispatch_pending(w.display) < 0) {
      CheckConnection();
      return;
    }
  }
  Flush();
  if (w.lost) {
    wl_display_cancel_read(w.display);
    return;
  }
  sigset_t block;
  sigset_t previous;
  sigemptyset(&block);
  AddBreakSignals(block);
  sigprocmask(SIG_BLOCK, &block, &previous);
  pollfd p{wl_display_get_fd(w.display), POLLIN, 0};
  int ready = 0;
  if (!BreakRequested() || timeoutNs == 0) {
    timespec wait{};
    timespec* timeout = nullptr;
    if (timeoutNs >= 0) {
      wait.tv_sec = static_cast<time_t>(timeoutNs / 1000000000);
      wait.tv_nsec = static_cast<long>(timeoutNs % 1000000000);
      timeout = &wait;
    }
    ready = ppoll(&p, 1, timeout, &previous);
  }
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (ready > 0 && (p.revents & POLLIN) != 0) {
    if (wl_display_read_events(w.display) < 0) {
      Lose(std::strerror(errno));
      return;
    }
  } else {
    wl_display_cancel_read(w.display);
    if (ready > 0 && (p.revents & (POLLHUP | POLLERR)) != 0) {
      Lose("the connection was closed");
      return;
    }
  }
  if (wl_display_dispatch_pending(w.display) < 0) CheckConnection();
}

// ---- Drawing and commits --------------------------------------------------------

void BufferRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {BufferRelease};

void DestroyBuffers() {
  for (Buffer& b : w.buffers) {
    if (b.buffer != nullptr) wl_buffer_destroy(b.buffer);
    b = Buffer{};
  }
  if (w.pool != nullptr) wl_shm_pool_destroy(w.pool);
  if (w.poolData != nullptr) munmap(w.poolData, w.poolSize);
  w.pool = nullptr;
  w.poolData = nullptr;
}

// Buffers of the window's size, the font's scale and the area's origin. The
// largest whole scale that fits; at least 1.
bool MakeBuffers(int width, int height) {
  DestroyBuffers();
  w.width = width;
  w.height = height;
  w.stride = width * 4;
  const int areaWidth = kColumns * w.font.width;
  const int areaHeight = kRows * w.font.height;
  const int sx = width / areaWidth;
  const int sy = height / areaHeight;
  w.scale = sx < sy ? sx : sy;
  if (w.scale < 1) w.scale = 1;
  w.originX = (width - areaWidth * w.scale) / 2;
  w.originY = (height - areaHeight * w.scale) / 2;
  if (w.originX < 0) w.originX = 0;
  if (w.originY < 0) w.originY = 0;
  const size_t one = static_cast<size_t>(w.stride) * static_cast<size_t>(height);
  w.poolSize = one * kBuffers;
  const int fd = memfd_create("wordrt-window", MFD_CLOEXEC);
  if (fd < 0) return false;
  if (ftruncate(fd, static_cast<off_t>(w.poolSize)) != 0) {
    close(fd);
    return false;
  }
  w.poolData = mmap(nullptr, w.poolSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (w.poolData == MAP_FAILED) {
    w.poolData = nullptr;
    close(fd);
    return false;
  }
  w.pool = wl_shm_create_pool(w.shm, fd, static_cast<int32_t>(w.poolSize));
  close(fd);
  for (int i = 0; i < kBuffers; ++i) {
    Buffer& b = w.buffers[i];
    b.buffer = wl_shm_pool_create_buffer(w.pool, static_cast<int32_t>(one * static_cast<size_t>(i)), width, height,
                                         w.stride, WL_SHM_FORMAT_XRGB8888);
    b.pixels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(w.poolData) + one * static_cast<size_t>(i));
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
  }
  return true;
}

void DrawCell(Buffer& b, int column, int row, uint8_t code) {
  const int s = w.scale;
  const int x0 = w.originX + column * w.font.width * s;
  const int y0 = w.originY + row * w.font.height * s;
  const uint32_t* glyph = w.font.glyphs[code];
  const int rowPixels = w.stride / 4;
  for (int gy = 0; gy < w.font.height; ++gy) {
    const uint32_t bits = glyph[gy];
    for (int sy = 0; sy < s; ++sy) {
      const int y = y0 + gy * s + sy;
      if (y >= w.height) return;
      uint32_t* line = b.pixels + static_cast<size_t>(y) * static_cast<size_t>(rowPixels);
      for (int gx = 0; gx < w.font.width; ++gx) {
        const uint32_t colour = (bits >> (31 - gx)) & 1 ? kGrey : kBlack;
        for (int sx = 0; sx < s; ++sx) {
          const int x = x0 + gx * s + sx;
          if (x < w.width) line[x] = colour;
        }
      }
    }
  }
}

// A buffer the compositor has released, waiting for one when all are in use
// (bounded). nullptr when none came back.
Buffer* FreeBuffer() {
  const int64_t until = HostClockNs() + kFeedbackWaitNs;
  for (;;) {
    for (Buffer& b : w.buffers)
      if (b.buffer != nullptr && !b.busy) return &b;
    if (w.lost || HostClockNs() > until) return nullptr;
    Pump(until - HostClockNs());
  }
}

// Brings a free buffer up to the cells (only the cells it shows otherwise),
// attaches it and damages what changed. False when no buffer could be had.
bool AttachCells() {
  const int wantWidth = w.configWidth > 0 ? w.configWidth : (w.outputWidth > 0 ? w.outputWidth : 640);
  const int wantHeight = w.configHeight > 0 ? w.configHeight : (w.outputHeight > 0 ? w.outputHeight : 400);
  if (w.buffers[0].buffer == nullptr || wantWidth != w.width || wantHeight != w.height) {
    if (!MakeBuffers(wantWidth, wantHeight)) return false;
  }
  Buffer* b = FreeBuffer();
  if (b == nullptr) return false;
  int first = kRows;
  int last = -1;
  if (!b->valid) {
    for (int i = 0; i < w.width * w.height; ++i) b->pixels[i] = kBlack;
    std::memset(b->cells, 0, sizeof b->cells);
    for (int row = 0; row < kRows; ++row)
      for (int column = 0; column < kColumns; ++column) DrawCell(*b, column, row, w.cells[row][column]);
    std::memcpy(b->cells, w.cells, sizeof b->cells);
    b->valid = true;
    wl_surface_attach(w.surface, b->buffer, 0, 0);
    wl_surface_damage_buffer(w.surface, 0, 0, w.width, w.height);
  } else {
    for (int row = 0; row < kRows; ++row) {
      for (int column = 0; column < kColumns; ++column) {
        if (b->cells[row][column] == w.cells[row][column]) continue;
        DrawCell(*b, column, row, w.cells[row][column]);
        b->cells[row][column] = w.cells[row][column];
        if (row < first) first = row;
        last = row;
      }
    }
    wl_surface_attach(w.surface, b->buffer, 0, 0);
    if (last >= 0) {
      const int y = w.originY + first * w.font.height * w.scale;
      wl_surface_damage_buffer(w.surface, 0, y, w.width, (last - first + 1) * w.font.height * w.scale);
    } else {
      wl_surface_damage_buffer(w.surface, 0, 0, 1, 1);  // the same cells: still a frame
    }
  }
  b->busy = true;
  return true;
}

void FeedbackSyncOutput(void*, struct wp_presentation_feedback*, wl_output*) {}
void FeedbackPresented(void* data, struct wp_presentation_feedback* feedback, uint32_t secHi, uint32_t secLo,
                       uint32_t nsec, uint32_t refresh, uint32_t seqHi, uint32_t seqLo, uint32_t flags);
void FeedbackDiscarded(void* data, struct wp_presentation_feedback* feedback);
const wp_presentation_feedback_listener kFeedbackListener = {FeedbackSyncOutput, FeedbackPresented,
                                                             FeedbackDiscarded};
void FrameDone(void* data, wl_callback* callback, uint32_t timeMs);
const wl_callback_listener kFrameListener = {FrameDone};

// Commits the cells in a released buffer, also when nothing changed (a
// compositor need not repaint, nor call back, for a commit without one).
// Every commit asks for its frame callback and feedback. Returns the
// commit's id, 0 when nothing could be committed.
uint64_t Commit() {
  if (w.lost || w.surface == nullptr) return 0;
  if (w.ackPending) {
    xdg_surface_ack_configure(w.xdgSurface, w.configureSerial);
    w.ackPending = false;
  }
  const bool content = AttachCells();
  if (content) w.dirty = false;
  const uint64_t id = w.nextFrameId++;
  Frame& f = w.frames[id % kFrameRing];
  if (f.feedback != nullptr) wp_presentation_feedback_destroy(f.feedback);
  if (f.callback != nullptr) wl_callback_destroy(f.callback);
  f = Frame{};
  f.id = id;
  f.content = content;
  f.callback = wl_surface_frame(w.surface);
  wl_callback_add_listener(f.callback, &kFrameListener, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  if (w.presentation != nullptr) {
    f.feedback = wp_presentation_feedback(w.presentation, w.surface);
    wp_presentation_feedback_add_listener(f.feedback, &kFeedbackListener,
                                          reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  }
  f.commitNs = HostClockNs();
  f.latestAtCommit = w.latestVblank;
  wl_surface_commit(w.surface);
  Flush();
  w.callbackPending = true;
  w.lastCommitId = id;
  w.atFrameStart = false;
  return id;
}

// The commit of the writes: the end of every wait still open.
uint64_t CommitWrites() {
  const uint64_t id = Commit();
  for (WaitRecord& wait : w.trial.waits) {
    if (!wait.open) continue;
    wait.endFrame = id;
    wait.open = false;
  }
  return id;
}

// ---- The frame loop --------------------------------------------------------------

// The longest wait for the next sign of a frame before the host's clock is
// taken instead: long enough that a busy machine's compositor is never taken
// for one that has stopped (a hidden window gets no frame callbacks), short
// enough that a run never hangs. Longer once the compositor has called back
// in this run: it is slow then, not silent.
int64_t SignWaitNs() { return w.callbacksSeen ? 2000000000 : 500000000; }

// Waits until the vblank `after` vblanks past the one that shows frame id
// has begun, keeping the compositor's frame clock running with commits of
// nothing new. Ends early when the compositor has gone.
void WaitVblanksAfter(uint64_t id, int64_t after) {
  int64_t lastSignNs = HostClockNs();
  int64_t seenVblank = w.latestVblank;
  for (;;) {
    if (w.lost) return;
    const Frame* f = Shown(FindFrame(id));
    if (f == nullptr) return;
    const bool known = f->vblank >= 0 || f->doneNs >= 0 || f->state == FrameState::kDiscarded;
    const int64_t now = HostClockNs();
    bool timedOut = now - lastSignNs > SignWaitNs();
    if (known || timedOut) {
      const int64_t target = FrameVblank(*f) + after;
      int64_t begun = w.latestVblank;
      if (timedOut) {
        const int64_t byClock = VblankAt(now - w.refreshNs / 2);  // the vblank before now
        if (byClock > begun) begun = byClock;
      }
      if (begun >= target) {
        w.atFrameStart = true;
        return;
      }
    }
    if (!w.callbackPending) Commit();
    if (timedOut) {
      // No sign from the compositor: the host's clock, to the next vblank's time.
      const int64_t nextNs = w.anchorNs + (VblankAt(now) + 1 - w.anchorVblank) * w.refreshNs - now;
      Pump(nextNs > 0 ? nextNs : 0);
      w.callbackPending = false;  // do not wait for a callback that may never come
      continue;
    }
    Pump(SignWaitNs());
    if (w.latestVblank != seenVblank) {
      seenVblank = w.latestVblank;
      lastSignNs = HostClockNs();
    }
  }
}

// Whole frames for ms: the nearest number of refresh periods, at least one
// when ms is above 0.
int32_t FramesFor(int32_t ms) {
  if (ms <= 0) return 0;
  const int64_t frames = RoundDiv(int64_t{ms} * 1000000, w.refreshNs);
  return frames < 1 ? 1 : static_cast<int32_t>(frames);
}

// ---- Keys ------------------------------------------------------------------------

void QueueKey(PcKey key, int64_t eventMs, int64_t kernelNs) {
  if (w.keyCount >= kKeyQueueMax) return;
  w.keys[(w.keyHead + w.keyCount) % kKeyQueueMax] = QueuedKey{key, eventMs, kernelNs};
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
const wl_seat_listener kSeatListener = {SeatCapabilities, SeatName};

// ---- The listeners ------------------------------------------------------------------

uint64_t FrameIdOf(void* data) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)); }

void FeedbackPresented(void* data, struct wp_presentation_feedback*, uint32_t secHi, uint32_t secLo, uint32_t nsec,
                       uint32_t refresh, uint32_t seqHi, uint32_t seqLo, uint32_t flags) {
  Frame* f = FindFrame(FrameIdOf(data));
  if (f == nullptr) return;
  const int64_t seconds = static_cast<int64_t>((uint64_t{secHi} << 32) | secLo);
  const int64_t t = ToMonotonic(seconds * 1000000000 + nsec);
  const uint64_t seq = (uint64_t{seqHi} << 32) | seqLo;
  w.feedbackSeen = true;
  if (refresh > 0 && refresh != w.refreshNs) {
    w.refreshNs = refresh;
    w.lastPresentedNs = -1;  // a new grid: the counter check starts again
    w.anchorNs = -1;
  }
  // The counter counts vblanks only while its steps match the times'.
  if (seq == 0) w.counterCountsVblanks = false;
  if (w.counterCountsVblanks && w.lastPresentedNs >= 0 && t > w.lastPresentedNs) {
    const int64_t byTime = RoundDiv(t - w.lastPresentedNs, w.refreshNs);
    if (static_cast<int64_t>(seq - w.lastPresentedSeq) != byTime) w.counterCountsVblanks = false;
  }
  int64_t vblank = 0;
  if (w.counterCountsVblanks) {
    vblank = static_cast<int64_t>(seq);
  } else if (w.anchorNs >= 0) {
    vblank = VblankAt(t);
  } else {
    vblank = w.latestVblank >= 0 ? w.latestVblank + 1 : 1;
  }
  if (t >= w.lastPresentedNs) {
    w.lastPresentedNs = t;
    w.lastPresentedSeq = seq;
    Anchor(t, vblank);
  }
  f->state = FrameState::kPresented;
  f->presentedNs = t;
  f->seq = seq;
  f->flags = flags;
  f->vblank = vblank;
  NoteVblankBegun(vblank);
  if (f->feedback != nullptr) wp_presentation_feedback_destroy(f->feedback);
  f->feedback = nullptr;
}

// A frame of content that the compositor threw away is committed again, so
// that the screen still comes to show the cells.
void FeedbackDiscarded(void* data, struct wp_presentation_feedback*) {
  Frame* f = FindFrame(FrameIdOf(data));
  if (f == nullptr) return;
  f->state = FrameState::kDiscarded;
  if (f->feedback != nullptr) wp_presentation_feedback_destroy(f->feedback);
  f->feedback = nullptr;
  if (!f->content) return;
  bool superseded = false;
  for (uint64_t later = f->id + 1; later < w.nextFrameId; ++later) {
    const Frame* g = FindFrame(later);
    if (g != nullptr && g->content) superseded = true;
  }
  if (superseded) return;
  const uint64_t id = f->id;
  for (Buffer& b : w.buffers) b.valid = false;  // what the screen shows is not known now
  const uint64_t again = Commit();
  Frame* original = FindFrame(id);
  if (original != nullptr) original->replacedBy = again;
}

void FrameDone(void* data, wl_callback*, uint32_t) {
  Frame* f = FindFrame(FrameIdOf(data));
  const int64_t now = HostClockNs();
  w.callbacksSeen = true;
  if (FrameIdOf(data) == w.lastCommitId) w.callbackPending = false;
  if (f == nullptr) return;
  f->doneNs = now;
  if (f->callback != nullptr) wl_callback_destroy(f->callback);
  f->callback = nullptr;
  // Without presentation times each frame callback is one vblank: the one
  // after the latest begun when the frame was committed.
  if (f->vblank < 0 && !w.feedbackSeen) {
    f->vblank = f->latestAtCommit + 1;
    NoteVblankBegun(f->vblank);
    Anchor(now, f->vblank);
  }
}

void OutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                    int32_t) {}
void OutputMode(void*, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t refreshMhz) {
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  w.outputWidth = width;
  w.outputHeight = height;
  if (refreshMhz > 0) {
    w.outputRefreshNs = 1000000000000LL / refreshMhz;
    if (!w.feedbackSeen) w.refreshNs = w.outputRefreshNs;
  }
}
void OutputDone(void*, wl_output*) {}
void OutputScale(void*, wl_output*, int32_t) {}
const wl_output_listener kOutputListener = {OutputGeometry, OutputMode, OutputDone, OutputScale, nullptr, nullptr};

void PresentationClock(void*, wp_presentation*, uint32_t clockId) { w.clock = static_cast<clockid_t>(clockId); }
const wp_presentation_listener kPresentationListener = {PresentationClock};

void WmBasePing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {WmBasePing};

void XdgSurfaceConfigure(void*, xdg_surface*, uint32_t serial) {
  w.configureSerial = serial;
  w.ackPending = true;
  w.configured = true;
}
const xdg_surface_listener kXdgSurfaceListener = {XdgSurfaceConfigure};

void ToplevelConfigure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  if (width > 0 && height > 0) {
    w.configWidth = width;
    w.configHeight = height;
  }
}
// The window being closed is a break request.
void ToplevelClose(void*, xdg_toplevel*) { RequestBreak(); }
void ToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevelListener = {ToplevelConfigure, ToplevelClose, ToplevelBounds,
                                                 ToplevelCapabilities};

uint32_t Version(uint32_t offered, uint32_t wanted) { return offered < wanted ? offered : wanted; }

void RegistryGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    w.compositor = static_cast<wl_compositor*>(
        wl_registry_bind(registry, name, &wl_compositor_interface, Version(version, 4)));
  } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
    w.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
    w.wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    xdg_wm_base_add_listener(w.wmBase, &kWmBaseListener, nullptr);
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && w.seat == nullptr) {
    w.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, Version(version, 5)));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && w.output == nullptr) {
    w.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, Version(version, 2)));
    wl_output_add_listener(w.output, &kOutputListener, nullptr);
  } else if (std::strcmp(interface, wp_presentation_interface.name) == 0) {
    w.presentation = static_cast<wp_presentation*>(wl_registry_bind(registry, name, &wp_presentation_interface, 1));
    wp_presentation_add_listener(w.presentation, &kPresentationListener, nullptr);
  } else if (std::strcmp(interface, zwp_input_timestamps_manager_v1_interface.name) == 0) {
    w.timestampsManager = static_cast<zwp_input_timestamps_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_input_timestamps_manager_v1_interface, 1));
  }
}
void RegistryGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {RegistryGlobal, RegistryGlobalRemove};

// ---- The start ------------------------------------------------------------------------

void ReadFont(const char* path) {
  static uint8_t bytes[1 << 20];
  char message[600];
  gzFile file = gzopen(path, "rb");
  if (file == nullptr) {
    std::snprintf(message, sizeof message, "cannot read the console font %s (%s)", path, std::strerror(errno));
    Refuse(message);
  }
  const int n = gzread(file, bytes, sizeof bytes);
  const int savedErrno = errno;
  gzclose(file);
  if (n < 0) {
    std::snprintf(message, sizeof message, "cannot read the console font %s (%s)", path, std::strerror(savedErrno));
    Refuse(message);
  }
  const char* why = "";
  if (!ParsePsfFont(bytes, static_cast<size_t>(n), w.font, why)) {
    std::snprintf(message, sizeof message, "cannot use the console font %s: %s", path, why);
    Refuse(message);
  }
}

// Every end of the process that runs exit handlers: the last cells are
// committed and shown (a short wait), so that a closing message is seen.
void ShowLastFrame() {
  if (!w.started || w.lost) return;
  if (w.dirty) {
    const uint64_t id = Commit();
    const int64_t until = HostClockNs() + 2 * w.refreshNs + 20000000;
    while (!w.lost && HostClockNs() < until) {
      const Frame* f = FindFrame(id);
      if (f == nullptr || f->doneNs >= 0 || f->state != FrameState::kPending) break;
      Pump(until - HostClockNs());
    }
  }
  w.started = false;
}

}  // namespace

// ---- The screen interface --------------------------------------------------------------

void WindowOpen(const char* fontFile) {
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  if ((socket == nullptr || *socket == '\0') && std::getenv("WAYLAND_SOCKET") == nullptr) {
    Refuse("-display wayland needs a Wayland session (WAYLAND_DISPLAY is not set)");
  }
  w.display = wl_display_connect(nullptr);
  if (w.display == nullptr) {
    char message[300];
    std::snprintf(message, sizeof message, "cannot connect to the Wayland compositor at %s (%s)",
                  socket != nullptr ? socket : "WAYLAND_SOCKET", std::strerror(errno));
    Refuse(message);
  }
  w.registry = wl_display_get_registry(w.display);
  wl_registry_add_listener(w.registry, &kRegistryListener, nullptr);
  if (wl_display_roundtrip(w.display) < 0) Refuse("the Wayland compositor closed the connection at once");
  const struct {
    const void* global;
    const char* name;
  } kNeeded[] = {{w.compositor, "wl_compositor"}, {w.wmBase, "xdg_wm_base"}, {w.shm, "wl_shm"}, {w.seat, "wl_seat"}};
  for (const auto& needed : kNeeded) {
    if (needed.global != nullptr) continue;
    char message[160];
    std::snprintf(message, sizeof message, "the Wayland compositor offers no %s", needed.name);
    Refuse(message);
  }
  ReadFont(fontFile != nullptr ? fontFile : kDefaultConsoleFont);
  w.xkb = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (w.xkb == nullptr) Refuse("cannot set up xkbcommon for the keyboard");
  std::memset(w.cells, kBlank, sizeof w.cells);
}

void WindowTakeOver() {
  wl_seat_add_listener(w.seat, &kSeatListener, nullptr);
  w.surface = wl_compositor_create_surface(w.compositor);
  w.xdgSurface = xdg_wm_base_get_xdg_surface(w.wmBase, w.surface);
  xdg_surface_add_listener(w.xdgSurface, &kXdgSurfaceListener, nullptr);
  w.toplevel = xdg_surface_get_toplevel(w.xdgSurface);
  xdg_toplevel_add_listener(w.toplevel, &kToplevelListener, nullptr);
  xdg_toplevel_set_title(w.toplevel, "wordrt");
  xdg_toplevel_set_app_id(w.toplevel, "wordrt");
  xdg_toplevel_set_fullscreen(w.toplevel, w.output);
  wl_surface_commit(w.surface);
  const int64_t until = HostClockNs() + 5000000000LL;
  while (!w.configured && !w.lost && HostClockNs() < until) Pump(until - HostClockNs());
  if (!w.configured) Refuse("the Wayland compositor did not configure the window");
  w.started = true;
  std::atexit(ShowLastFrame);

  // The first frame tells whether the compositor gives presentation times.
  const uint64_t first = Commit();
  const int64_t shownBy = HostClockNs() + 1000000000LL;
  for (;;) {
    const Frame* f = FindFrame(first);
    if (w.lost || f == nullptr || f->state != FrameState::kPending || HostClockNs() > shownBy) break;
    if (f->doneNs >= 0 && HostClockNs() > f->doneNs + 2 * w.refreshNs + 20000000) break;
    Pump(shownBy - HostClockNs());
  }
  if (!w.feedbackSeen) {
    std::fputs(w.presentation == nullptr
                   ? "wordrt: the compositor offers no presentation times; frames are timed from its frame "
                     "callbacks\n"
                   : "wordrt: the compositor tells no presentation times; frames are timed from its frame "
                     "callbacks\n",
               stderr);
    std::fflush(stderr);
  }
  w.trial = TrialRecord{};
}

void WindowDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns || count <= 0) return;
  if (count > kColumns - column + 1) count = static_cast<int16_t>(kColumns - column + 1);
  std::memcpy(&w.cells[row - 1][column - 1], codes, static_cast<size_t>(count));
  w.dirty = true;
}

void WindowDrawAll(const uint8_t cells[25][80]) {
  std::memcpy(w.cells, cells, sizeof w.cells);
  w.dirty = true;
}

void WindowClear() {
  std::memset(w.cells, kBlank, sizeof w.cells);
  w.dirty = true;
}

// One read of what the compositor sent, never waiting; the cells are
// committed first when they changed.
bool WindowKeyWaiting() {
  if (w.dirty) CommitWrites();
  if (w.keyCount > 0 || BreakRequested()) return true;
  Pump(0);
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

// A frame has begun when a wait has just ended there; otherwise the next
// frame callback (or, without one, the next vblank by the clock) is waited
// for.
void WindowFrameStart() {
  if (w.atFrameStart || w.lost) return;
  const uint64_t id = Commit();
  WaitVblanksAfter(id, 0);
}

void WindowWaitFrames(int wait, int32_t ms) {
  if (wait < 0 || wait >= kScreenWaitsMax) return;
  WaitRecord& record = w.trial.waits[wait];
  record = WaitRecord{};
  record.made = true;
  record.asked = FramesFor(ms);
  if (record.asked == 0 || w.lost) return;
  record.startFrame = CommitWrites();
  record.open = true;
  WaitVblanksAfter(record.startFrame, record.asked - 1);
}

void WindowShowFrame() { w.trial.onsetFrame = CommitWrites(); }

// The onset frame's time is waited for (bounded) only where the compositor
// has told times before; the frames shown come from the vblanks of each
// wait's first and last frame.
void WindowFinishTrial(ScreenTrialFrames& out) {
  out = ScreenTrialFrames{};
  out.counted = true;
  const int64_t until = HostClockNs() + kFeedbackWaitNs;
  for (;;) {
    const Frame* f = Shown(FindFrame(w.trial.onsetFrame));
    if (f == nullptr || w.lost || HostClockNs() > until) break;
    const bool timed = f->presentedNs >= 0 || (!w.feedbackSeen && f->doneNs >= 0);
    if (timed || (!w.feedbackSeen && !w.callbacksSeen)) break;
    if (f->state == FrameState::kDiscarded && f->replacedBy == 0) break;
    Pump(until - HostClockNs());
  }
  const Frame* onset = Shown(FindFrame(w.trial.onsetFrame));
  if (onset != nullptr) {
    out.onsetSource = SourceOf(*onset);
    out.onsetFlags = onset->flags;
    out.onsetNs = FrameTimeNs(*onset);
  }
  out.refreshNs = w.refreshNs;
  out.focusLost = w.trial.focusLost || !w.focused;
  // The answer is the key at the head of the queue, not yet read.
  if (w.keyCount > 0) {
    out.keyEventMs = w.keys[w.keyHead].eventMs;
    out.keyKernelNs = w.keys[w.keyHead].kernelNs;
  }
  uint64_t counted[2 * kScreenWaitsMax + 1] = {};
  int countedFrames = 0;
  auto countDiscarded = [&](uint64_t id) {
    if (id == 0) return;
    for (int i = 0; i < countedFrames; ++i)
      if (counted[i] == id) return;
    counted[countedFrames++] = id;
    const Frame* f = FindFrame(id);
    if (f != nullptr && f->state == FrameState::kDiscarded && f->content) ++out.discardedFrames;
  };
  for (int i = 0; i < kScreenWaitsMax; ++i) {
    const WaitRecord& wait = w.trial.waits[i];
    FrameWaitRecord& record = out.waits[i];
    record.made = wait.made;
    record.askedFrames = wait.asked;
    if (!wait.made) continue;
    if (wait.asked == 0) {
      record.shownFrames = 0;
      continue;
    }
    const Frame* start = Shown(FindFrame(wait.startFrame));
    const Frame* end = Shown(FindFrame(wait.endFrame));
    countDiscarded(wait.startFrame);
    countDiscarded(wait.endFrame);
    if (start == nullptr || end == nullptr) continue;
    record.shownFrames = static_cast<int32_t>(FrameVblank(*end) - FrameVblank(*start));
    if (record.shownFrames > record.askedFrames) ++out.lateFrames;
    if (record.shownFrames < record.askedFrames) ++out.earlyFrames;
  }
  countDiscarded(w.trial.onsetFrame);
  w.trial = TrialRecord{};
}
