// The test compositor (testcompositor.h): libwayland-server objects on one
// thread, the records behind one mutex. Everything that touches a
// wl_resource runs on the compositor's thread; the public members only
// queue plans and read records.
#include "tests/wayland/testcompositor.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-server.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "input-timestamps-server.h"
#include "presentation-time-server.h"
#include "xdg-shell-server.h"

namespace testcomp {

// Reads one pixel as 0xRRGGBB: stride counts bytes, a pixel takes 4, and the mask drops the top
// byte, so 0xFFC08020 gives 0xC08020. The caller keeps x and y inside the image, since nothing is
// checked here.
uint32_t Image::Pixel(int32_t x, int32_t y) const {
  uint32_t p;
  std::memcpy(&p, data + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x) * 4, 4);
  return p & 0xFFFFFFu;
}

// Hashes the visible pixels two at a time, with the size mixed into the seed so that the shape
// counts as well as the bytes. The stride's padding past width is not read.
uint64_t ContentHash(const Image& image) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(image.width) << 32 | static_cast<uint32_t>(image.height));
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.data + static_cast<size_t>(y) * static_cast<size_t>(image.stride);
    for (int32_t x = 0; x < image.width; x += 2) {
      uint64_t w = 0;
      // An odd width leaves one pixel for the last step: at width 5, x = 0 and 2 read 8 bytes and
      // x = 4 reads 4, the rest of w staying zero. Reading 8 there would run past the row's
      // pixels.
      std::memcpy(&w, row + static_cast<size_t>(x) * 4, x + 1 < image.width ? 8 : 4);
      w &= 0x00FFFFFF00FFFFFFull;  // alpha plays no part
      h = (h ^ w) * 0x100000001B3ull;
      h ^= h >> 29;
    }
  }
  // 0 is kept for no content: HashBuffer returns it for a buffer it cannot read, and the checks in
  // DoVblank skip a shownHash of 0.
  return h == 0 ? 1 : h;
}

namespace {

int64_t ClockNs(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
int64_t MonoNs() { return ClockNs(CLOCK_MONOTONIC); }

// A tracked wl_buffer: who holds it and what it showed.
struct BufferInfo {
  wl_resource* res = nullptr;  // null once the client destroyed it
  uint32_t id = 0;
  // Counted up by a commit that attaches the buffer and down by Unhold; a buffer on screen and
  // committed again stands at 2 until the latch.
  int held = 0;                // pending latch or on screen: not released
  bool clientGone = false;     // its client is being destroyed: send nothing
  uint64_t shownHash = 0;      // content when it was latched
  // Embedded so that the notify can find its BufferInfo by address; the buffers map keeps the
  // object alive for as long as the resource exists.
  wl_listener destroyed;
};
using BufferRef = std::shared_ptr<BufferInfo>;

struct Xdg;

// State moves through three stages: requests fill the pending fields, SurfaceCommit moves them to
// the due fields, and DoVblank makes the due ones the shown ones. The object belongs to its
// wl_surface resource and is deleted in SurfaceGone.
struct Surface {
  TestCompositor::State* s = nullptr;
  wl_resource* res = nullptr;
  // Double-buffered state, applied by commit.
  bool pendingAttached = false;
  BufferRef pendingBuffer;
  std::vector<wl_resource*> pendingFrames, pendingFeedbacks;
  // Committed, waiting for the next vblank.
  bool due = false;
  uint64_t dueCommit = 0;
  bool dueAttached = false;
  BufferRef dueBuffer;
  // A later commit before the vblank adds its frame callbacks to dueFrames but replaces
  // dueFeedbacks, whose old entries are discarded.
  std::vector<wl_resource*> dueFrames, dueFeedbacks;
  // On screen.
  BufferRef shownBuffer;
  uint64_t shownCommit = 0;
  Xdg* xdg = nullptr;
  bool mapped = false;
};

// Owned by the xdg_surface resource. The toplevel and the surface may go before or after it, so
// each destroy handler clears the pointers that lead to what is going.
struct Xdg {
  wl_resource* xdgSurface = nullptr;
  wl_resource* toplevel = nullptr;
  Surface* surface = nullptr;
  bool configureSent = false;
  bool acked = false;
  uint32_t serial = 0;
  std::string title, appId;
};

// Outlives its wl_keyboard resource: the destroy handler nulls res and SweepKeyboards deletes the
// object later. A keyboard whose live flag was cleared stays silent even when the seat's keyboard
// comes back; the client has to ask for a new one.
struct Keyboard {
  wl_resource* res = nullptr;
  bool live = true;     // false after the keyboard was removed from the seat
  bool entered = false;
  std::vector<wl_resource*> timestamps;  // zwp_input_timestamps_v1 on it
};

struct Plan {
  When when;
  // Taken from planOrder when queued; breaks ties between plans for the same nanosecond, so they
  // run in the order they were asked for.
  uint64_t order = 0;
  bool wakes = true;  // may end a pace wait (all but key releases)
  // Runs on the compositor's thread without mu held; stampNs is the plan's own time, or the grid
  // time of its vblank.
  std::function<void(int64_t stampNs)> run;
};

}  // namespace

struct TestCompositor::State {
  Options o;
  // ---- guarded by mu ----
  mutable std::mutex mu;
  // Notified after a vblank's record is in, when a client leaves, and when the compositor dies;
  // waiters test their condition again under mu.
  std::condition_variable changed;
  std::vector<Vblank> vblanks;
  std::vector<Commit> commits;
  std::vector<KeyEvent> keys;
  std::vector<std::string> violations;
  std::optional<ImageCopy> lastImage;
  std::vector<Plan> plans;  // queued by any thread, taken by the loop
  uint64_t planOrder = 0;
  std::set<uint64_t> drops, discards, withholds, lyingDiscards;
  std::map<uint64_t, int64_t> stampOffsets;
  std::map<uint64_t, int64_t> shifts;
  std::map<uint64_t, int32_t> refreshes;
  DecodeHook decodeHook;
  VblankHook vblankHook;
  uint64_t currentVblank = 0;
  int clients = 0;
  bool mapped = false;
  // Set by Die, so that WaitMapped and WaitForVblank give up at once and need not run out their
  // timeout.
  bool dead = false;
  std::string title, appId;
  int buffersAlive = 0, poolsAlive = 0;

  // ---- compositor thread only ----
  std::string runtimeDir, socketName, socketPath;
  wl_display* display = nullptr;
  wl_event_loop* loop = nullptr;
  int wakeFd = -1, timerFd = -1;
  std::thread thread;
  bool stop = false;  // guarded by mu
  xkb_context* xkbCtx = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* xkbState = nullptr;
  std::string keymapText;
  std::vector<wl_resource*> outputs, seats;
  std::vector<Keyboard*> keyboards;
  std::vector<Surface*> surfaces;
  Surface* top = nullptr;  // the mapped toplevel the record follows
  std::map<wl_resource*, BufferRef> buffers;
  bool keyboardPresent = true;
  bool focused = true;
  uint32_t mods[4] = {0, 0, 0, 0};
  uint32_t serial = 0;
  // The vblank grid: vblank n at anchorNs + (n - anchorN) * 1e12 / mhz.
  int64_t anchorNs = 0;
  uint64_t anchorN = 0;
  int32_t mhz = 60000;
  int64_t clockOffsetNs = 0;  // named clock minus CLOCK_MONOTONIC
  uint64_t jitterState = 0;   // the jitter's generator (splitmix64)
  uint64_t lastN = 0;
  uint64_t drawn = 0;
  uint64_t commitCount = 0;
  uint64_t lastContent = 0;
  uint32_t lastBufferId = 0;
  bool owed = false;  // the client owes a commit for the last vblank's callback
  int64_t owedSinceNs = 0;
  // Set once a vblank is due but held back for the client; the record takes it as pacedWait.
  bool waiting = false;
  bool endedByInput = false;
  std::multimap<uint64_t, Plan> atVblank;
  std::multimap<std::pair<int64_t, uint64_t>, Plan> atTime;
  wl_listener clientCreated;

  // mhz is in thousandths of a hertz: 60000 gives 16666666 ns, cut to a whole nanosecond. It
  // serves for reporting; vblank times come from GridNs.
  int64_t PeriodNs() const { return static_cast<int64_t>(1000000000000LL / mhz); }
  // Multiplies before dividing, so rounding does not add up: 60 vblanks at 60000 land on exactly
  // 1000000000 ns, where 60 cut periods would give 999999960. The product needs 128 bits, since 10
  // million vblanks times 1e12 pass the range of int64_t. n must not be below anchorN, the
  // difference being unsigned.
  int64_t GridNs(uint64_t n) const {
    return anchorNs + static_cast<int64_t>(static_cast<__int128>(n - anchorN) * 1000000000000LL / mhz);
  }
  uint32_t NextSerial() { return ++serial; }
  // Callable from any thread: the write makes wakeFd readable and ends the loop's wait in
  // wl_event_loop_dispatch. The result can be ignored, as a full counter leaves the descriptor
  // readable anyway.
  void Wake() {
    uint64_t one = 1;
    if (write(wakeFd, &one, sizeof one) < 0) {
    }
  }
  // Takes mu itself, so a caller must not hold it: the mutex is not recursive.
  void Violation(std::string text) {
    std::lock_guard<std::mutex> l(mu);
    violations.push_back(std::move(text));
  }
};

namespace {

using S = TestCompositor::State;

S* StateOf(wl_resource* r) { return static_cast<S*>(wl_resource_get_user_data(r)); }
void DestroyResource(wl_client*, wl_resource* r) { wl_resource_destroy(r); }

// ---------------------------------------------------------------- buffers

// The buffer's content hash; use, if given, sees its pixels while they are
// accessible.
uint64_t HashBuffer(wl_resource* res, const std::function<void(const Image&)>& use = {}) {
  wl_shm_buffer* shm = res ? wl_shm_buffer_get(res) : nullptr;
  if (!shm) return 0;
  Image im;
  im.width = wl_shm_buffer_get_width(shm);
  im.height = wl_shm_buffer_get_height(shm);
  im.stride = wl_shm_buffer_get_stride(shm);
  im.format = wl_shm_buffer_get_format(shm);
  // The pool is the client's memory and may shrink under us; libwayland handles the fault for
  // reads between begin and end. The pixel pointer is good just for that span, so use must copy
  // what it wants to keep.
  wl_shm_buffer_begin_access(shm);
  im.data = static_cast<const uint8_t*>(wl_shm_buffer_get_data(shm));
  uint64_t h = ContentHash(im);
  if (use) use(im);
  wl_shm_buffer_end_access(shm);
  return h;
}

BufferRef Track(S* s, wl_resource* res) {
  auto it = s->buffers.find(res);
  if (it != s->buffers.end()) return it->second;
  auto info = std::make_shared<BufferInfo>();
  info->res = res;
  info->id = wl_resource_get_id(res);
  // The object is marked and not erased, because surfaces may still hold references to it; Unhold
  // sees the null res and sends no release.
  info->destroyed.notify = [](wl_listener* l, void*) {
    BufferInfo* b = wl_container_of(l, b, destroyed);
    wl_list_remove(&b->destroyed.link);
    b->res = nullptr;
  };
  wl_resource_add_destroy_listener(res, &info->destroyed);
  s->buffers[res] = info;
  return info;
}

// Called once in each DoVblank. This drops the map's reference; a surface that still shows the
// buffer keeps its BufferInfo and shownHash.
void ForgetDestroyedBuffers(S* s) {
  for (auto it = s->buffers.begin(); it != s->buffers.end();) {
    if (!it->second->res) it = s->buffers.erase(it);
    else ++it;
  }
}

// One hold fewer; at none, wl_buffer.release.
void Unhold(const BufferRef& b) {
  if (!b || b->held == 0) return;
  if (--b->held == 0 && b->res && !b->clientGone) wl_buffer_send_release(b->res);
}

// ---------------------------------------------------------------- callbacks

void SendDiscarded(std::vector<wl_resource*>& feedbacks) {
  for (wl_resource* f : feedbacks) {
    // Cleared first, because wl_resource_destroy runs CallbackGone, which would otherwise take the
    // entry out of the vector this loop is walking.
    wl_resource_set_user_data(f, nullptr);
    wp_presentation_feedback_send_discarded(f);
    wl_resource_destroy(f);
  }
  feedbacks.clear();
}

void Unlist(std::vector<wl_resource*>& v, wl_resource* r) { v.erase(std::remove(v.begin(), v.end(), r), v.end()); }

// A frame callback or feedback resource's user data is its surface (null
// once sent or the surface is gone).
void CallbackGone(wl_resource* r) {
  auto* sf = static_cast<Surface*>(wl_resource_get_user_data(r));
  if (!sf) return;
  Unlist(sf->pendingFrames, r);
  Unlist(sf->dueFrames, r);
  Unlist(sf->pendingFeedbacks, r);
  Unlist(sf->dueFeedbacks, r);
}

// ---------------------------------------------------------------- keyboard

void SendKeymap(S* s, Keyboard* k) {
  int fd = memfd_create("testcomp-keymap", MFD_CLOEXEC);
  // The size counts the closing NUL, as the keymap is handed over as a string in a file that the
  // client maps.
  size_t size = s->keymapText.size() + 1;
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) < 0 ||
      write(fd, s->keymapText.c_str(), size) != static_cast<ssize_t>(size)) {
    if (fd >= 0) close(fd);
    return;
  }
  wl_keyboard_send_keymap(k->res, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
  // libwayland queued a duplicate of the descriptor, so closing ours does not take it from the
  // client.
  close(fd);
  // An event newer than the version the client bound must not be sent, so older keyboards get no
  // repeat settings.
  if (wl_resource_get_version(k->res) >= WL_KEYBOARD_REPEAT_INFO_SINCE_VERSION)
    wl_keyboard_send_repeat_info(k->res, s->o.repeatRate, s->o.repeatDelayMs);
}

bool KeyboardOfTop(S* s, Keyboard* k) {
  return k->live && s->top && s->top->res && wl_resource_get_client(k->res) == wl_resource_get_client(s->top->res);
}

void SendEnter(S* s, Keyboard* k) {
  // The conditions for focus are gathered here, so callers can call it whenever one of them
  // changes: a keyboard made, a surface mapped, focus given. The entered flag stops a second
  // enter.
  if (!k->res || k->entered || !s->focused || !s->keyboardPresent || !KeyboardOfTop(s, k)) return;
  wl_array none;
  wl_array_init(&none);
  wl_keyboard_send_enter(k->res, s->NextSerial(), s->top->res, &none);
  wl_array_release(&none);
  // The protocol wants the modifiers after an enter, since the client may have missed changes
  // before it.
  wl_keyboard_send_modifiers(k->res, s->NextSerial(), s->mods[0], s->mods[1], s->mods[2], s->mods[3]);
  k->entered = true;
}

void SendLeave(S* s, Keyboard* k) {
  if (!k->entered || !k->res) return;
  // With no top surface left there is nothing to name in a leave, but entered is cleared all the
  // same.
  if (s->top && s->top->res) wl_keyboard_send_leave(k->res, s->NextSerial(), s->top->res);
  k->entered = false;
}

void SendToplevelState(S* s);

// Sends one key to the focused keyboards and records it, delivered or not. stampNs is when the key
// is said to have happened, deliveredNs when it was sent; PressLate sets them apart.
void DeliverKey(S* s, uint32_t key, bool pressed, int64_t stampNs) {
  KeyEvent e;
  e.key = key;
  e.pressed = pressed;
  e.stampNs = stampNs;
  e.deliveredNs = MonoNs();
  e.afterVblank = s->lastN;
  bool any = false;
  for (Keyboard* k : s->keyboards) {
    if (!k->entered || !k->live) continue;
    for (wl_resource* t : k->timestamps) {
      // The stamp must come ahead of the key event it belongs to. Seconds go as two 32-bit halves:
      // 5000000123 ns is sent as 0, 5 and 123.
      uint64_t sec = static_cast<uint64_t>(stampNs / 1000000000);
      zwp_input_timestamps_v1_send_timestamp(t, static_cast<uint32_t>(sec >> 32), static_cast<uint32_t>(sec),
                                             static_cast<uint32_t>(stampNs % 1000000000));
    }
    wl_keyboard_send_key(k->res, s->NextSerial(), static_cast<uint32_t>(stampNs / 1000000 + s->o.keyTimeOffsetMs), key,
                         pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    any = true;
  }
  if (any) {
    // xkb key codes are evdev codes plus 8: KEY_A, 30, becomes 38. A key that nobody received does
    // not touch the modifier state.
    xkb_state_update_key(s->xkbState, key + 8, pressed ? XKB_KEY_DOWN : XKB_KEY_UP);
    uint32_t m[4] = {xkb_state_serialize_mods(s->xkbState, XKB_STATE_MODS_DEPRESSED),
                     xkb_state_serialize_mods(s->xkbState, XKB_STATE_MODS_LATCHED),
                     xkb_state_serialize_mods(s->xkbState, XKB_STATE_MODS_LOCKED),
                     xkb_state_serialize_layout(s->xkbState, XKB_STATE_LAYOUT_EFFECTIVE)};
    // Modifiers follow the key that changed them and go out just when a value differs, so plain
    // letters cause no such event.
    if (std::memcmp(m, s->mods, sizeof m) != 0) {
      std::memcpy(s->mods, m, sizeof m);
      for (Keyboard* k : s->keyboards)
        if (k->entered && k->live) wl_keyboard_send_modifiers(k->res, s->NextSerial(), m[0], m[1], m[2], m[3]);
    }
  }
  e.delivered = any;
  std::lock_guard<std::mutex> l(s->mu);
  s->keys.push_back(e);
}

void SetKeyboardPresent(S* s, bool present) {
  if (s->keyboardPresent == present) return;
  s->keyboardPresent = present;
  if (!present) {
    for (Keyboard* k : s->keyboards) {
      SendLeave(s, k);
      k->live = false;
    }
    // A keyboard that comes back starts with no key down.
    xkb_state_unref(s->xkbState);
    s->xkbState = xkb_state_new(s->keymap);
    std::memset(s->mods, 0, sizeof s->mods);
  }
  for (wl_resource* seat : s->seats)
    wl_seat_send_capabilities(seat, present ? WL_SEAT_CAPABILITY_KEYBOARD : 0);
}

void SetFocus(S* s, bool focus) {
  // Set before the loop, because SendEnter and SendConfigure read it.
  s->focused = focus;
  for (Keyboard* k : s->keyboards) {
    if (focus) SendEnter(s, k);
    else SendLeave(s, k);
  }
  // The activated state is part of a configure, so a focus change also sends the toplevel a new
  // one, with a new serial.
  SendToplevelState(s);
}

// ---------------------------------------------------------------- xdg

void SendConfigure(S* s, Xdg* x) {
  wl_array states;
  wl_array_init(&states);
  auto add = [&](uint32_t st) { *static_cast<uint32_t*>(wl_array_add(&states, sizeof st)) = st; };
  add(XDG_TOPLEVEL_STATE_FULLSCREEN);
  if (s->focused) add(XDG_TOPLEVEL_STATE_ACTIVATED);
  if (x->toplevel) xdg_toplevel_send_configure(x->toplevel, s->o.width, s->o.height, &states);
  wl_array_release(&states);
  // The toplevel's size and states come first and the xdg_surface configure closes the set; its
  // serial is what AckConfigure compares.
  x->serial = s->NextSerial();
  xdg_surface_send_configure(x->xdgSurface, x->serial);
  x->configureSent = true;
}

void SendToplevelState(S* s) {
  if (s->top && s->top->xdg && s->top->xdg->toplevel) SendConfigure(s, s->top->xdg);
}

// ---------------------------------------------------------------- the vblank

void ApplyGridChangesFor(S* s, uint64_t n) {
  // Runs at the end of vblank n - 1, before n is timed, so a change for n must be registered by
  // then.
  std::lock_guard<std::mutex> l(s->mu);
  auto sh = s->shifts.find(n);
  auto rf = s->refreshes.find(n);
  if (sh == s->shifts.end() && rf == s->refreshes.end()) return;
  // Anchor at the last vblank, then vblank n one (new) period later.
  int64_t last = s->GridNs(n - 1);
  // last had to be read before this, while the old rate was in force. With a new rate of 50000,
  // vblank n comes 20000000 ns after n - 1; with a shift of 5 ms at 60000 instead, 16666666 +
  // 5000000 ns after it, and later vblanks keep the shift.
  if (rf != s->refreshes.end()) s->mhz = rf->second;
  s->anchorN = n - 1;
  s->anchorNs = last + (sh != s->shifts.end() ? sh->second : 0);
}

// One vblank: latches what the surfaces have due, answers their callbacks, runs the plans set for
// n, then files the record and calls the hook. Times come from the grid, not from when the thread
// got here, so a late wake-up leaves the record regular.
void DoVblank(S* s, uint64_t n, bool paceTimedOut) {
  Vblank v;
  v.n = n;
  v.monotonicNs = s->GridNs(n);
  v.timeNs = s->o.clock == CLOCK_MONOTONIC ? v.monotonicNs : v.monotonicNs + s->clockOffsetNs;
  v.periodNs = s->PeriodNs();
  v.pacedWait = s->waiting;
  v.paceTimedOut = paceTimedOut;
  v.paceEndedByInput = s->endedByInput;
  s->endedByInput = false;
  bool dropped, discard, withhold, lie;
  bool refreshChanged;
  int64_t stampOffsetNs = 0;
  {
    std::lock_guard<std::mutex> l(s->mu);
    dropped = s->drops.count(n) > 0;
    discard = s->discards.count(n) > 0;
    withhold = s->withholds.count(n) > 0 || !s->o.feedback || !s->o.answerFrames;
    lie = s->lyingDiscards.count(n) > 0;
    refreshChanged = s->refreshes.count(n) > 0;
    auto offset = s->stampOffsets.find(n);
    if (offset != s->stampOffsets.end()) stampOffsetNs = offset->second;
  }
  // Moves the reported stamp and not the grid. With a jitter of 100 ns the span is 201, so z %
  // span runs 0..200 and the result -100..100. The same seed gives the same series again.
  if (s->o.jitter.count() > 0) {
    // splitmix64, then a uniform draw in [-jitter, +jitter].
    uint64_t z = (s->jitterState += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    const uint64_t span = static_cast<uint64_t>(2 * s->o.jitter.count() + 1);
    stampOffsetNs += static_cast<int64_t>(z % span) - s->o.jitter.count();
  }
  // timeNs is the grid's time on the presentation clock; stampedNs is what the client is told.
  v.stampedNs = v.timeNs + stampOffsetNs;
  s->lastN = n;
  s->waiting = false;
  s->owed = false;
  if (refreshChanged)
    for (wl_resource* out : s->outputs) {
      // mhz already holds the new rate: ApplyGridChangesFor set it at the end of the last vblank.
      wl_output_send_mode(out, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, s->o.width, s->o.height, s->mhz);
      if (wl_resource_get_version(out) >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(out);
    }
  v.dropped = dropped;
  std::string decoded;
  bool newBuffer = false;
  // A dropped vblank leaves due set, so the waiting commit is latched at a later vblank that is
  // not dropped, and its callbacks wait with it.
  if (!dropped) {
    for (Surface* sf : s->surfaces) {
      if (!sf->due) continue;
      sf->due = false;
      // The frame is thrown away: feedback says discarded and its buffer goes back unshown, while
      // the old content stays on screen. Its frame callbacks are still answered further down.
      if (discard) {
        v.discarded = true;
        SendDiscarded(sf->dueFeedbacks);
        if (sf->dueAttached) Unhold(sf->dueBuffer);
        sf->dueBuffer.reset();
      } else {
        if (sf->dueAttached) {
          BufferRef old = sf->shownBuffer;
          sf->shownBuffer = sf->dueBuffer;
          sf->dueBuffer.reset();
          newBuffer = true;
          if (old && old != sf->shownBuffer) {
            // Checked before Unhold, because after the release the client may rightly write to the
            // buffer. A hash that differs from the one taken at the latch shows a write that came
            // too early.
            if (old->res && old->shownHash != 0 && HashBuffer(old->res) != old->shownHash)
              s->Violation("buffer " + std::to_string(old->id) + " written while on screen (up to vblank " +
                           std::to_string(n) + ")");
            Unhold(old);
          } else if (old) {
            Unhold(old);  // the same buffer again: one hold for the new commit stays
          }
          if (sf->shownBuffer && sf->shownBuffer->res) {
            BufferInfo* b = sf->shownBuffer.get();
            if (b->shownHash != 0 && old == sf->shownBuffer && HashBuffer(b->res) != b->shownHash)
              s->Violation("buffer " + std::to_string(b->id) + " written while on screen (attached again at vblank " +
                           std::to_string(n) + ")");
            TestCompositor::DecodeHook hook;
            bool keep;
            {
              std::lock_guard<std::mutex> l(s->mu);
              // Copied so that the hook runs without mu, which the lambda below also takes for
              // lastImage.
              hook = s->decodeHook;
              keep = s->o.keepLastImage;
            }
            b->shownHash = HashBuffer(b->res, [&](const Image& im) {
              if (!(sf->xdg && sf->xdg->toplevel)) return;
              if (hook) decoded = hook(im);
              if (keep) {
                ImageCopy c;
                c.bytes.assign(im.data, im.data + static_cast<size_t>(im.stride) * static_cast<size_t>(im.height));
                c.image = im;
                std::lock_guard<std::mutex> l(s->mu);
                s->lastImage = std::move(c);
                // c.image still pointed into the client's memory; after the move it is aimed at
                // the bytes we own.
                s->lastImage->image.data = s->lastImage->bytes.data();
              }
            });
          }
          if (!sf->mapped && sf->shownBuffer && sf->xdg && sf->xdg->toplevel) {
            sf->mapped = true;
            // top comes before SendEnter, which picks the keyboards of the top surface's client.
            // The toplevel counts as mapped at its first latched buffer, not at its first commit.
            s->top = sf;
            for (wl_resource* out : s->outputs)
              if (wl_resource_get_client(out) == wl_resource_get_client(sf->res)) wl_surface_send_enter(sf->res, out);
            for (Keyboard* k : s->keyboards) SendEnter(s, k);
            std::lock_guard<std::mutex> l(s->mu);
            s->mapped = true;
          }
        }
        if (sf == s->top || !s->top) v.commit = sf->dueCommit;  // the record follows the toplevel
        sf->shownCommit = sf->dueCommit;
        // Feedback for the content now on screen.
        uint64_t seq = s->o.counter == Counter::Vblanks ? n : s->o.counter == Counter::DrawnFrames ? s->drawn + 1 : 0;
        // The content has been latched above, yet the feedback says discarded; SendDiscarded
        // empties the list, so the loop below has nothing to answer.
        if (lie) {
          v.discardedButShown = true;
          SendDiscarded(sf->dueFeedbacks);
        }
        for (wl_resource* f : sf->dueFeedbacks) {
          // Detached from the surface, since the list is cleared below: a resource left unanswered
          // then finds a null surface in CallbackGone when the client destroys it.
          wl_resource_set_user_data(f, nullptr);
          if (withhold) {
            v.withheld = true;
            continue;  // left unanswered
          }
          for (wl_resource* out : s->outputs)
            if (wl_resource_get_client(out) == wl_resource_get_client(f)) wp_presentation_feedback_send_sync_output(f, out);
          uint64_t sec = static_cast<uint64_t>(v.stampedNs / 1000000000);
          wp_presentation_feedback_send_presented(f, static_cast<uint32_t>(sec >> 32), static_cast<uint32_t>(sec),
                                                  static_cast<uint32_t>(v.stampedNs % 1000000000),
                                                  static_cast<uint32_t>(v.periodNs), static_cast<uint32_t>(seq >> 32),
                                                  static_cast<uint32_t>(seq), s->o.flags);
          wl_resource_destroy(f);
          ++v.presented;
        }
        sf->dueFeedbacks.clear();
      }
      if (!s->o.answerFrames) continue;  // left unanswered, kept
      for (wl_resource* cb : sf->dueFrames) {
        wl_resource_set_user_data(cb, nullptr);
        // The grid time in milliseconds, cut to 32 bits, so clients may use differences but not
        // the value itself.
        wl_callback_send_done(cb, static_cast<uint32_t>(v.monotonicNs / 1000000));
        wl_resource_destroy(cb);
        ++v.frameCallbacks;
      }
      sf->dueFrames.clear();
    }
    // Counted once however many surfaces changed, and after the loop, which is why the counter
    // above uses drawn + 1.
    if (newBuffer) ++s->drawn;  // what a compositor that counts drawn frames counts
  }
  if (v.frameCallbacks > 0) {
    s->owed = true;
    // Real time, not grid time: after a late vblank the client still gets its full grace.
    s->owedSinceNs = MonoNs();
  }
  ForgetDestroyedBuffers(s);
  // What is on screen now.
  if (s->top && s->top->shownBuffer) {
    v.shownCommit = s->top->shownCommit;
    v.buffer = s->top->shownBuffer->id;
    v.content = s->top->shownBuffer->shownHash;
  } else {
    // With no buffer on screen the last id and hash are repeated, so a vanished window does not
    // count as new content.
    v.shownCommit = s->top ? s->top->shownCommit : 0;
    v.buffer = s->lastBufferId;
    v.content = s->lastContent;
  }
  // Compared by hash, so the same picture drawn into another buffer is not new.
  v.newContent = v.content != s->lastContent;
  if (v.newContent) v.decoded = decoded;
  s->lastContent = v.content;
  s->lastBufferId = v.buffer;

  // Plans for this vblank, after its frame events.
  auto range = s->atVblank.equal_range(n);
  std::vector<Plan> run;
  for (auto it = range.first; it != range.second; ++it) run.push_back(it->second);
  s->atVblank.erase(range.first, range.second);
  for (const Plan& p : run) p.run(v.monotonicNs);

  int buffers = 0, pools = 0;
  wl_list* list = wl_display_get_client_list(s->display);
  wl_client* c;
  wl_client_for_each(c, list) {
    struct Count {
      int* buffers;
      int* pools;
    } count{&buffers, &pools};
    // Counted from the clients' live resources and not from the buffers map, so a buffer that was
    // created but not attached counts too. The callback is a plain function pointer, hence the
    // Count passed as data.
    wl_client_for_each_resource(
        c,
        [](wl_resource* r, void* data) {
          auto* cnt = static_cast<Count*>(data);
          const char* cls = wl_resource_get_class(r);
          if (std::strcmp(cls, "wl_buffer") == 0) ++*cnt->buffers;
          else if (std::strcmp(cls, "wl_shm_pool") == 0) ++*cnt->pools;
          return WL_ITERATOR_CONTINUE;
        },
        &count);
  }
  TestCompositor::VblankHook vhook;
  {
    std::lock_guard<std::mutex> l(s->mu);
    s->vblanks.push_back(v);
    s->currentVblank = n;
    s->buffersAlive = buffers;
    s->poolsAlive = pools;
    // Copied so that it can be called after mu is free and the record is in.
    vhook = s->vblankHook;
  }
  s->changed.notify_all();
  if (vhook) vhook(v);
  // After the hook, so that a hook may still move or retime vblank n + 1.
  ApplyGridChangesFor(s, n + 1);
}

// ---------------------------------------------------------------- the loop

void Kill(S* s) {
  {
    // dead tells the waiters, stop ends the loop; the loop then destroys its clients, which is how
    // they see the connection close.
    std::lock_guard<std::mutex> l(s->mu);
    s->dead = true;
    s->stop = true;
  }
  s->changed.notify_all();
}

// Runs everything due: plans queued now, timed plans and vblanks in time
// order; then sets the timer for the next.
void Service(S* s) {
  {
    // Plans are moved to the loop's own maps under mu and run later without it, because running
    // one may take mu again, as DeliverKey does.
    std::lock_guard<std::mutex> l(s->mu);
    for (Plan& p : s->plans) {
      if (p.when.kind == When::Kind::Now) {
        // In time order with the timed plans, stamped when taken.
        p.when.timeNs = MonoNs();
        s->atTime.emplace(std::make_pair(p.when.timeNs, p.order), std::move(p));
      } else if (p.when.kind == When::Kind::AtVblank) s->atVblank.emplace(p.when.vblank, std::move(p));
      else s->atTime.emplace(std::make_pair(p.when.timeNs, p.order), std::move(p));
    }
    s->plans.clear();
    if (s->stop) return;
  }
  int64_t wakeNs = -1;
  // Does one thing per turn and then looks at the clock and the state again, because a plan or a
  // vblank may change the grid, owed or stop.
  for (;;) {
    {
      std::lock_guard<std::mutex> l(s->mu);
      if (s->stop) return;
    }
    int64_t t = MonoNs();
    uint64_t n = s->lastN + 1;
    int64_t dueNs = s->GridNs(n);
    int64_t readyNs = dueNs;
    // Pacing holds a due vblank for a client that has not answered yet, for at most paceGrace from
    // the later of two times: due at 100 ms, owed since 90 ms and a grace of 50 ms give 150 ms.
    if (s->o.paced && s->owed) {
      readyNs = std::max(dueNs, s->owedSinceNs) + s->o.paceGrace.count();
      if (t >= dueNs) s->waiting = true;
    }
    int64_t timedNs = s->atTime.empty() ? INT64_MAX : s->atTime.begin()->first.first;
    // A plan timed at or before the next vblank goes first, so events and vblanks come in time
    // order even when the thread runs late.
    if (timedNs <= t && timedNs <= dueNs) {
      Plan p = s->atTime.begin()->second;
      s->atTime.erase(s->atTime.begin());
      p.run(p.when.timeNs);
      continue;
    }
    // Here the plan lies after a vblank that is already due but held back by pacing.
    if (timedNs <= t && s->o.paced && s->owed && t >= dueNs) {
      if (!s->atTime.begin()->second.wakes) {
        // A key's release wakes no one (the release of the key that started
        // a frame wait comes during it): sent, the wait goes on.
        Plan p = s->atTime.begin()->second;
        s->atTime.erase(s->atTime.begin());
        p.run(p.when.timeNs);
        continue;
      }
      // An event from outside (a key press, focus, a close) while the client
      // owes its answer: it is waiting for input, not slow. The vblanks up
      // to the event run free, then the event comes.
      s->owed = false;
      s->endedByInput = true;
      continue;
    }
    if (t >= readyNs) {
      // Still owed at readyNs means the grace ran out: the vblank goes ahead without the client's
      // frame.
      bool timedOut = s->o.paced && s->owed;
      DoVblank(s, n, timedOut);
      continue;
    }
    if (timedNs <= t) {
      Plan p = s->atTime.begin()->second;
      s->atTime.erase(s->atTime.begin());
      p.run(p.when.timeNs);
      continue;
    }
    wakeNs = std::min(readyNs, timedNs);
    break;
  }
  // Absolute time on the monotonic clock, the grid's clock, so time spent before this call causes
  // no drift. A commit or a queued plan ends the wait sooner through its own descriptor, and Loop
  // calls Service again.
  itimerspec its{};
  its.it_value.tv_sec = wakeNs / 1000000000;
  its.it_value.tv_nsec = wakeNs % 1000000000;
  timerfd_settime(s->timerFd, TFD_TIMER_ABSTIME, &its, nullptr);
}

// ---------------------------------------------------------------- wl_surface

Surface* SurfaceOf(wl_resource* r) { return static_cast<Surface*>(wl_resource_get_user_data(r)); }

void SurfaceAttach(wl_client*, wl_resource* r, wl_resource* buffer, int32_t, int32_t) {
  Surface* sf = SurfaceOf(r);
  // Just noted here: the hold on the buffer and its effect come with the commit, so a second
  // attach before it simply replaces the first. A null buffer is an attach too.
  sf->pendingAttached = true;
  sf->pendingBuffer = buffer ? Track(sf->s, buffer) : nullptr;
}
// Damage is ignored, for the content is hashed whole at the latch.
void SurfaceDamage(wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}
void SurfaceFrame(wl_client* c, wl_resource* r, uint32_t id) {
  Surface* sf = SurfaceOf(r);
  wl_resource* cb = wl_resource_create(c, &wl_callback_interface, 1, id);
  wl_resource_set_implementation(cb, nullptr, sf, CallbackGone);
  sf->pendingFrames.push_back(cb);
}
void SurfaceRegion(wl_client*, wl_resource*, wl_resource*) {}
void SurfaceInt(wl_client*, wl_resource*, int32_t) {}

void SurfaceCommit(wl_client*, wl_resource* r) {
  Surface* sf = SurfaceOf(r);
  S* s = sf->s;
  Commit rec;
  rec.id = ++s->commitCount;
  rec.afterVblank = s->lastN;
  rec.attached = sf->pendingAttached;
  rec.buffer = sf->pendingBuffer ? sf->pendingBuffer->id : 0;
  rec.frameCallback = !sf->pendingFrames.empty();
  rec.feedback = !sf->pendingFeedbacks.empty();
  rec.monotonicNs = MonoNs();
  // xdg-shell allows the first buffer just after a configure is acked. A null attach and surfaces
  // without an xdg_surface are not judged.
  if (sf->xdg && sf->pendingAttached && sf->pendingBuffer && !sf->xdg->acked)
    s->Violation("buffer " + std::to_string(rec.buffer) + " attached before the configure was acked");
  // Held before the superseded buffer is let go below: with the same new buffer in both commits
  // the count goes 1, 2, 1 and no release is sent.
  if (sf->pendingAttached && sf->pendingBuffer) ++sf->pendingBuffer->held;
  if (sf->due) {
    // The commit still waiting is superseded: its feedback is discarded and
    // its buffer, never shown, goes back (unless this one keeps it).
    SendDiscarded(sf->dueFeedbacks);
    // A commit without an attach leaves the waiting buffer due, so it is still shown.
    if (sf->pendingAttached) {
      if (sf->dueAttached) Unhold(sf->dueBuffer);
      sf->dueAttached = true;
      sf->dueBuffer = sf->pendingBuffer;
    }
  } else {
    sf->due = true;
    sf->dueAttached = sf->pendingAttached;
    sf->dueBuffer = sf->pendingBuffer;
  }
  sf->dueCommit = rec.id;
  sf->dueFeedbacks = std::move(sf->pendingFeedbacks);
  sf->dueFrames.insert(sf->dueFrames.end(), sf->pendingFrames.begin(), sf->pendingFrames.end());
  sf->pendingFrames.clear();
  sf->pendingFeedbacks.clear();
  sf->pendingAttached = false;
  sf->pendingBuffer.reset();
  // The first commit is the client's request for its size; configureSent keeps later commits from
  // asking again.
  if (sf->xdg && !sf->xdg->configureSent && s->o.answerConfigure) SendConfigure(s, sf->xdg);
  // A commit is the answer that pacing waits for, whether or not it brings a buffer.
  s->owed = false;
  std::lock_guard<std::mutex> l(s->mu);
  s->commits.push_back(rec);
}

// The entries stand in the order of the protocol's requests. The last, offset, came with version
// 5; the global is offered at version 4, so no client can call it.
const struct wl_surface_interface kSurface = {
    DestroyResource, SurfaceAttach, SurfaceDamage, SurfaceFrame, SurfaceRegion, SurfaceRegion,
    SurfaceCommit,   SurfaceInt,    SurfaceInt,    SurfaceDamage, nullptr};

void SurfaceGone(wl_resource* r) {
  Surface* sf = SurfaceOf(r);
  S* s = sf->s;
  // Frame callbacks outlive the surface as resources of their own; without the null, CallbackGone
  // would later reach into the deleted Surface.
  for (auto* list : {&sf->pendingFrames, &sf->dueFrames})
    for (wl_resource* cb : *list) wl_resource_set_user_data(cb, nullptr);
  for (auto* list : {&sf->pendingFeedbacks, &sf->dueFeedbacks}) SendDiscarded(*list);
  // The waiting and the shown buffer go back. A pending one was not held yet, so it needs no
  // Unhold.
  if (sf->due && sf->dueAttached) Unhold(sf->dueBuffer);
  Unhold(sf->shownBuffer);
  if (sf->pendingBuffer && sf->pendingAttached) sf->pendingBuffer.reset();
  if (sf->xdg) sf->xdg->surface = nullptr;
  if (s->top == sf) {
    // No leave is sent, as there is no surface left to name in it; clearing entered lets the next
    // mapped surface get an enter.
    for (Keyboard* k : s->keyboards) k->entered = false;
    s->top = nullptr;
  }
  s->surfaces.erase(std::remove(s->surfaces.begin(), s->surfaces.end(), sf), s->surfaces.end());
  delete sf;
}

// ---------------------------------------------------------------- wl_compositor

const struct wl_region_interface kRegion = {
    DestroyResource, [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {}};

// The Surface rides as the resource's user data, and SurfaceGone frees it when the client destroys
// the surface or disconnects.
void CreateSurface(wl_client* c, wl_resource* r, uint32_t id) {
  S* s = StateOf(r);
  auto* sf = new Surface;
  sf->s = s;
  sf->res = wl_resource_create(c, &wl_surface_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(sf->res, &kSurface, sf, SurfaceGone);
  s->surfaces.push_back(sf);
}
void CreateRegion(wl_client* c, wl_resource* r, uint32_t id) {
  wl_resource* reg = wl_resource_create(c, &wl_region_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(reg, &kRegion, nullptr, nullptr);
}
const struct wl_compositor_interface kCompositor = {CreateSurface, CreateRegion};

// data is the State given to wl_global_create; as user data it lets StateOf find it in
// CreateSurface. The other Bind functions pass it on likewise.
void BindCompositor(wl_client* c, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(c, &wl_compositor_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kCompositor, data, nullptr);
}

// ---------------------------------------------------------------- xdg-shell

Xdg* XdgOf(wl_resource* r) { return static_cast<Xdg*>(wl_resource_get_user_data(r)); }

void ToplevelTitle(wl_client*, wl_resource* r, const char* title) {
  Xdg* x = XdgOf(r);
  // x is null once the xdg_surface is gone, and x->surface once the wl_surface is; a title sent
  // after either is dropped.
  if (!x || !x->surface) return;
  std::lock_guard<std::mutex> l(x->surface->s->mu);
  x->surface->s->title = title;
}
void ToplevelAppId(wl_client*, wl_resource* r, const char* id) {
  Xdg* x = XdgOf(r);
  if (!x || !x->surface) return;
  std::lock_guard<std::mutex> l(x->surface->s->mu);
  x->surface->s->appId = id;
}
// Requests in protocol order. Apart from destroy, title and app id they are accepted and ignored:
// the size is fixed by SendConfigure.
const struct xdg_toplevel_interface kToplevel = {
    DestroyResource,
    [](wl_client*, wl_resource*, wl_resource*) {},
    ToplevelTitle,
    ToplevelAppId,
    [](wl_client*, wl_resource*, wl_resource*, uint32_t, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, wl_resource*, uint32_t) {},
    [](wl_client*, wl_resource*, wl_resource*, uint32_t, uint32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t) {},
    [](wl_client*, wl_resource*, int32_t, int32_t) {},
    [](wl_client*, wl_resource*) {},
    [](wl_client*, wl_resource*) {},
    [](wl_client*, wl_resource*, wl_resource*) {},  // always fullscreen
    [](wl_client*, wl_resource*) {},
    [](wl_client*, wl_resource*) {}};

void ToplevelGone(wl_resource* r) {
  Xdg* x = XdgOf(r);
  if (x) x->toplevel = nullptr;
}

void GetToplevel(wl_client* c, wl_resource* r, uint32_t id) {
  Xdg* x = XdgOf(r);
  // No configure goes out yet; SurfaceCommit sends it at the first commit.
  x->toplevel = wl_resource_create(c, &xdg_toplevel_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(x->toplevel, &kToplevel, x, ToplevelGone);
}
void GetPopup(wl_client*, wl_resource* r, uint32_t, wl_resource*, wl_resource*) {
  // A posted error ends the client's connection, so an unexpected popup shows up at once.
  wl_resource_post_error(r, XDG_WM_BASE_ERROR_INVALID_POPUP_PARENT, "the test compositor has no popups");
}
void AckConfigure(wl_client*, wl_resource* r, uint32_t serial) {
  Xdg* x = XdgOf(r);
  // An ack of an older serial does not count. Once set, acked stays set: later configures do not
  // forbid buffers again.
  if (x && serial == x->serial) x->acked = true;
}
const struct xdg_surface_interface kXdgSurface = {
    DestroyResource, GetToplevel, GetPopup, [](wl_client*, wl_resource*, int32_t, int32_t, int32_t, int32_t) {},
    AckConfigure};

void XdgSurfaceGone(wl_resource* r) {
  Xdg* x = XdgOf(r);
  if (x->toplevel) wl_resource_set_user_data(x->toplevel, nullptr);
  if (x->surface) x->surface->xdg = nullptr;
  delete x;
}

void GetXdgSurface(wl_client* c, wl_resource* r, uint32_t id, wl_resource* surface) {
  auto* x = new Xdg;
  x->surface = SurfaceOf(surface);
  x->surface->xdg = x;
  x->xdgSurface = wl_resource_create(c, &xdg_surface_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(x->xdgSurface, &kXdgSurface, x, XdgSurfaceGone);
}
void CreatePositioner(wl_client*, wl_resource* r, uint32_t) {
  wl_resource_post_error(r, XDG_WM_BASE_ERROR_INVALID_POSITIONER, "the test compositor has no popups");
}
// The last entry, pong, does nothing, as no ping is sent.
const struct xdg_wm_base_interface kWmBase = {DestroyResource, CreatePositioner, GetXdgSurface,
                                              [](wl_client*, wl_resource*, uint32_t) {}};

void BindWmBase(wl_client* c, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(c, &xdg_wm_base_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kWmBase, data, nullptr);
}

// ---------------------------------------------------------------- wl_output

void OutputGone(wl_resource* r) {
  S* s = StateOf(r);
  Unlist(s->outputs, r);
}
const struct wl_output_interface kOutput = {DestroyResource};

// Sends the whole description at bind and closes it with done, so that the client takes it as one
// set. mhz is the rate in force now, so a client that binds after a refresh change sees the new
// one.
void BindOutput(wl_client* c, void* data, uint32_t version, uint32_t id) {
  S* s = static_cast<S*>(data);
  wl_resource* r = wl_resource_create(c, &wl_output_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kOutput, s, OutputGone);
  s->outputs.push_back(r);
  wl_output_send_geometry(r, 0, 0, 340, 210, WL_OUTPUT_SUBPIXEL_UNKNOWN, "wordrt", "test output",
                          WL_OUTPUT_TRANSFORM_NORMAL);
  wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT | WL_OUTPUT_MODE_PREFERRED, s->o.width, s->o.height, s->mhz);
  if (version >= WL_OUTPUT_SCALE_SINCE_VERSION) wl_output_send_scale(r, 1);
  if (version >= WL_OUTPUT_DONE_SINCE_VERSION) wl_output_send_done(r);
}

// ---------------------------------------------------------------- wl_seat

void GetKeyboard(wl_client* c, wl_resource* r, uint32_t id) {
  S* s = StateOf(r);
  auto* k = new Keyboard;
  k->res = wl_resource_create(c, &wl_keyboard_interface, wl_resource_get_version(r), id);
  // Static, because the resource keeps the pointer and not a copy.
  static const struct wl_keyboard_interface impl = {DestroyResource};
  wl_resource_set_implementation(k->res, &impl, k, [](wl_resource* res) {
    auto* kb = static_cast<Keyboard*>(wl_resource_get_user_data(res));
    // The timestamp resources may live on, and must not find this Keyboard once it is swept.
    for (wl_resource* t : kb->timestamps) wl_resource_set_user_data(t, nullptr);
    kb->res = nullptr;  // the list drops it on the next sweep
    kb->entered = false;
    kb->live = false;
  });
  k->live = s->keyboardPresent;
  s->keyboards.push_back(k);
  // The keymap goes first, since the client needs it to read the keys. SendEnter then gives focus
  // at once if the client's window is already on top; if not, the latch that maps it does.
  SendKeymap(s, k);
  SendEnter(s, k);
}
// The seat does not announce a pointer, but the request must still yield a valid object; it gets
// no events. Touch below is alike.
void GetPointer(wl_client* c, wl_resource* r, uint32_t id) {
  static const struct wl_pointer_interface impl = {
      [](wl_client*, wl_resource*, uint32_t, wl_resource*, int32_t, int32_t) {}, DestroyResource};
  wl_resource* p = wl_resource_create(c, &wl_pointer_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(p, &impl, nullptr, nullptr);
}
void GetTouch(wl_client* c, wl_resource* r, uint32_t id) {
  static const struct wl_touch_interface impl = {DestroyResource};
  wl_resource* t = wl_resource_create(c, &wl_touch_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(t, &impl, nullptr, nullptr);
}
const struct wl_seat_interface kSeat = {GetPointer, GetKeyboard, GetTouch, DestroyResource};

void SeatGone(wl_resource* r) { Unlist(StateOf(r)->seats, r); }

void BindSeat(wl_client* c, void* data, uint32_t version, uint32_t id) {
  S* s = static_cast<S*>(data);
  wl_resource* r = wl_resource_create(c, &wl_seat_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kSeat, s, SeatGone);
  s->seats.push_back(r);
  // Reflects the keyboard as it is now; later changes come from SetKeyboardPresent, which walks
  // s->seats.
  wl_seat_send_capabilities(r, s->keyboardPresent ? WL_SEAT_CAPABILITY_KEYBOARD : 0);
  if (version >= WL_SEAT_NAME_SINCE_VERSION) wl_seat_send_name(r, "seat0");
}

// Keyboards whose resource is gone leave the list here, on the loop.
void SweepKeyboards(S* s) {
  // Runs before Service in the loop, and once more in the destructor after the thread has ended,
  // so no walk over the list is under way when an entry is deleted.
  for (auto it = s->keyboards.begin(); it != s->keyboards.end();) {
    if (!(*it)->res) {
      delete *it;
      it = s->keyboards.erase(it);
    } else {
      ++it;
    }
  }
}

// ---------------------------------------------------------------- input timestamps

const struct zwp_input_timestamps_v1_interface kTimestamps = {DestroyResource};

void TimestampsGone(wl_resource* r) {
  auto* k = static_cast<Keyboard*>(wl_resource_get_user_data(r));
  if (k) Unlist(k->timestamps, r);
}

void GetKeyboardTimestamps(wl_client* c, wl_resource* r, uint32_t id, wl_resource* keyboard) {
  wl_resource* t = wl_resource_create(c, &zwp_input_timestamps_v1_interface, wl_resource_get_version(r), id);
  auto* k = static_cast<Keyboard*>(wl_resource_get_user_data(keyboard));
  // The object is tied to one Keyboard, whose list DeliverKey walks before it sends a key.
  wl_resource_set_implementation(t, &kTimestamps, k, TimestampsGone);
  if (k) k->timestamps.push_back(t);
}
// Serves pointer and touch timestamps, which have no events here, so it is linked to nothing.
void GetOtherTimestamps(wl_client* c, wl_resource* r, uint32_t id, wl_resource*) {
  wl_resource* t = wl_resource_create(c, &zwp_input_timestamps_v1_interface, wl_resource_get_version(r), id);
  wl_resource_set_implementation(t, &kTimestamps, nullptr, nullptr);
}
const struct zwp_input_timestamps_manager_v1_interface kTimestampsManager = {
    DestroyResource, GetKeyboardTimestamps, GetOtherTimestamps, GetOtherTimestamps};

void BindTimestamps(wl_client* c, void* data, uint32_t version, uint32_t id) {
  wl_resource* r = wl_resource_create(c, &zwp_input_timestamps_manager_v1_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kTimestampsManager, data, nullptr);
}

// ---------------------------------------------------------------- wp_presentation

void PresentationFeedback(wl_client* c, wl_resource*, wl_resource* surface, uint32_t id) {
  Surface* sf = SurfaceOf(surface);
  wl_resource* f = wl_resource_create(c, &wp_presentation_feedback_interface, 1, id);
  wl_resource_set_implementation(f, nullptr, sf, CallbackGone);
  // Waits with the pending state, so the feedback belongs to the next commit of this surface.
  sf->pendingFeedbacks.push_back(f);
}
const struct wp_presentation_interface kPresentation = {DestroyResource, PresentationFeedback};

void BindPresentation(wl_client* c, void* data, uint32_t version, uint32_t id) {
  S* s = static_cast<S*>(data);
  wl_resource* r = wl_resource_create(c, &wp_presentation_interface, static_cast<int>(version), id);
  wl_resource_set_implementation(r, &kPresentation, s, nullptr);
  // Tells the client which clock the presented stamps are on; DoVblank converts to it by
  // clockOffsetNs.
  wp_presentation_send_clock_id(r, static_cast<uint32_t>(s->o.clock));
}

// ---------------------------------------------------------------- clients

struct ClientWatch {
  // There is one watch for each client, made in ClientCreated and deleted by its own notify.
  wl_listener gone;
  S* s;
};

void ClientCreated(wl_listener* l, void* data) {
  S* s = wl_container_of(l, s, clientCreated);
  auto* w = new ClientWatch{{}, s};
  // libwayland calls this before it destroys the client's resources, so what is cleared here is
  // already in place when SurfaceGone and the others run.
  w->gone.notify = [](wl_listener* gl, void* cdata) {
    ClientWatch* cw = wl_container_of(gl, cw, gone);
    S* st = cw->s;
    auto* client = static_cast<wl_client*>(cdata);
    // Nothing more is sent to a client on its way out.
    for (Surface* sf : st->surfaces)
      if (wl_resource_get_client(sf->res) == client) {
        for (auto* list : {&sf->pendingFeedbacks, &sf->dueFeedbacks})
          for (wl_resource* f : *list) wl_resource_set_user_data(f, nullptr);
        sf->pendingFeedbacks.clear();
        sf->dueFeedbacks.clear();
        for (auto* b : {&sf->dueBuffer, &sf->shownBuffer, &sf->pendingBuffer})
          if (*b) (*b)->clientGone = true;
      }
    for (Keyboard* k : st->keyboards)
      if (k->res && wl_resource_get_client(k->res) == client) k->entered = false;
    // A client that is gone owes no commit, so pacing must not wait for one.
    st->owed = false;
    wl_list_remove(&cw->gone.link);
    delete cw;
    {
      std::lock_guard<std::mutex> lk(st->mu);
      --st->clients;
    }
    st->changed.notify_all();
  };
  wl_client_add_destroy_listener(static_cast<wl_client*>(data), &w->gone);
  std::lock_guard<std::mutex> lk(s->mu);
  ++s->clients;
}

int ReadFd(int fd, uint32_t, void*) {
  uint64_t v;
  // Empties an eventfd or a timerfd, both of which give 8 bytes at a read. Left unread, it would
  // stay readable and the loop would spin. The work itself is done by Service, which Loop calls
  // after each dispatch.
  while (read(fd, &v, sizeof v) > 0) {
  }
  return 0;
}

void Loop(S* s) {
  // Where allowed (root, as in CI), the compositor's thread runs ahead of
  // ordinary work, so that a loaded machine delays the client, which pacing
  // absorbs, and not the vblanks themselves. Elsewhere it runs as it is.
  sched_param param{};
  param.sched_priority = 1;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  for (;;) {
    SweepKeyboards(s);
    Service(s);
    // Events are just queued until flushed; without this the clients might not get them before the
    // loop blocks.
    wl_display_flush_clients(s->display);
    {
      std::lock_guard<std::mutex> l(s->mu);
      if (s->stop) break;
    }
    // -1 waits without a limit: a client's request, the timer or wakeFd ends it.
    wl_event_loop_dispatch(s->loop, -1);
  }
  // Done on this thread, as the destroy handlers touch its state; each client leaves the count
  // here.
  wl_display_destroy_clients(s->display);
  // After Die no new client can find the socket, even though the object lives on until its
  // destructor.
  unlink(s->socketPath.c_str());
  s->changed.notify_all();
}

}  // namespace

// ---------------------------------------------------------------- the public side

TestCompositor::TestCompositor(Options options) : s_(std::make_unique<State>()) {
  S* s = s_.get();
  s->o = std::move(options);
  s->mhz = s->o.refreshMhz;
  char dir[] = "/tmp/testcomp-XXXXXX";
  if (!mkdtemp(dir)) throw std::runtime_error("test compositor: no runtime folder");
  s->runtimeDir = dir;
  chmod(dir, 0700);
  s->socketName = "wayland-0";
  s->socketPath = s->runtimeDir + "/" + s->socketName;

  s->display = wl_display_create();
  s->loop = wl_display_get_event_loop(s->display);
  // wl_display_add_socket would take the folder from the process's XDG_RUNTIME_DIR; binding our
  // own socket in the private folder leaves the environment alone.
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", s->socketPath.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0 || listen(fd, 16) < 0 ||
      wl_display_add_socket_fd(s->display, fd) < 0)
    throw std::runtime_error("test compositor: cannot listen on " + s->socketPath);

  s->xkbCtx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", s->o.layout.c_str(), "", ""};
  s->keymap = xkb_keymap_new_from_names(s->xkbCtx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!s->keymap) throw std::runtime_error("test compositor: no xkb keymap for layout " + s->o.layout);
  char* text = xkb_keymap_get_as_string(s->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  s->keymapText = text;
  free(text);
  s->xkbState = xkb_state_new(s->keymap);
  s->keyboardPresent = s->o.keyboardAtStart;

  wl_global_create(s->display, &wl_compositor_interface, 4, s, BindCompositor);
  // A global left out by its option is simply absent from the registry, so a client meets a
  // compositor without it. The versions given here are the highest a client can bind.
  if (s->o.offerShm) wl_display_init_shm(s->display);
  if (s->o.offerXdgWmBase) wl_global_create(s->display, &xdg_wm_base_interface, 2, s, BindWmBase);
  wl_global_create(s->display, &wl_output_interface, 3, s, BindOutput);
  if (s->o.offerSeat) wl_global_create(s->display, &wl_seat_interface, 7, s, BindSeat);
  if (s->o.offerPresentation) wl_global_create(s->display, &wp_presentation_interface, 1, s, BindPresentation);
  if (s->o.offerInputTimestamps)
    wl_global_create(s->display, &zwp_input_timestamps_manager_v1_interface, 1, s, BindTimestamps);
  s->clientCreated.notify = ClientCreated;
  wl_display_add_client_created_listener(s->display, &s->clientCreated);

  s->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The timer runs on the grid's clock. Both descriptors are non-blocking, which ReadFd needs to
  // stop when nothing is left.
  s->timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  wl_event_loop_add_fd(s->loop, s->wakeFd, WL_EVENT_READABLE, ReadFd, nullptr);
  wl_event_loop_add_fd(s->loop, s->timerFd, WL_EVENT_READABLE, ReadFd, nullptr);

  // Vblank 0 is now and is not recorded; the first one served is vblank 1, a period later:
  // 16666666 ns at 60000 mHz.
  s->anchorNs = MonoNs();
  s->anchorN = 0;
  // Measured once, so the grid and the reported times keep a constant distance for the whole run.
  if (s->o.clock != CLOCK_MONOTONIC) s->clockOffsetNs = ClockNs(s->o.clock) - MonoNs();
  s->jitterState = s->o.jitterSeed;
  // Last of all: from here the fields marked as the compositor thread's belong to Loop.
  s->thread = std::thread(Loop, s);
}

TestCompositor::~TestCompositor() {
  S* s = s_.get();
  {
    std::lock_guard<std::mutex> l(s->mu);
    s->stop = true;
  }
  // The loop may be blocked without a time limit, so stop alone would not be noticed.
  s->Wake();
  s->thread.join();
  wl_display_destroy(s->display);
  SweepKeyboards(s);
  for (Keyboard* k : s->keyboards) delete k;
  close(s->wakeFd);
  close(s->timerFd);
  xkb_state_unref(s->xkbState);
  xkb_keymap_unref(s->keymap);
  xkb_context_unref(s->xkbCtx);
  // rmdir fails on a folder that is not empty, so the socket goes first.
  unlink(s->socketPath.c_str());
  rmdir(s->runtimeDir.c_str());
}

void TestCompositor::SetDecodeHook(DecodeHook hook) {
  // The hook runs on the compositor's thread, without mu, while a toplevel's buffer is latched;
  // time spent in it delays the vblanks.
  std::lock_guard<std::mutex> l(s_->mu);
  s_->decodeHook = std::move(hook);
}
void TestCompositor::SetVblankHook(VblankHook hook) {
  // Called without mu once the vblank's record is readable, so the hook may use the members that
  // take mu. One that waits for a later vblank would block the thread that makes it.
  std::lock_guard<std::mutex> l(s_->mu);
  s_->vblankHook = std::move(hook);
}

// Returned without a lock: both names are set in the constructor and not changed after.
const std::string& TestCompositor::RuntimeDir() const { return s_->runtimeDir; }
const std::string& TestCompositor::SocketName() const { return s_->socketName; }
std::vector<std::string> TestCompositor::ClientEnvironment() const {
  return {"WAYLAND_DISPLAY=" + s_->socketName, "XDG_RUNTIME_DIR=" + s_->runtimeDir};
}

bool TestCompositor::WaitMapped(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(s_->mu);
  // Ends early if the compositor dies, and is then true only if a toplevel had been mapped before.
  return s_->changed.wait_for(l, timeout, [&] { return s_->mapped || s_->dead; }) && s_->mapped;
}

std::optional<Vblank> TestCompositor::WaitForVblank(const std::function<bool(const Vblank&)>& pred,
                                                    std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(s_->mu);
  // Starts at the first record, so a vblank already past can match; seen keeps later wake-ups from
  // testing the same records again.
  size_t seen = 0;
  std::optional<Vblank> found;
  // pred is called with mu held and must not call members that lock it. Records are searched
  // before dead is looked at, so a match made just before the end still counts.
  s_->changed.wait_for(l, timeout, [&] {
    for (; seen < s_->vblanks.size(); ++seen)
      if (pred(s_->vblanks[seen])) {
        found = s_->vblanks[seen];
        return true;
      }
    return s_->dead;
  });
  return found;
}

std::optional<Vblank> TestCompositor::WaitForDecoded(const std::string& text, std::chrono::milliseconds timeout) {
  // Text is recorded just where the content is new, and comes from the decode hook; without a hook
  // a non-empty text is not found.
  return WaitForVblank([&](const Vblank& v) { return v.newContent && v.decoded.find(text) != std::string::npos; },
                       timeout);
}

bool TestCompositor::WaitNoClients(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> l(s_->mu);
  // Also true at once when no client has connected yet.
  return s_->changed.wait_for(l, timeout, [&] { return s_->clients == 0; });
}

std::vector<Vblank> TestCompositor::Vblanks() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->vblanks;
}
std::vector<Commit> TestCompositor::Commits() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->commits;
}
std::vector<KeyEvent> TestCompositor::Keys() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->keys;
}
std::vector<std::string> TestCompositor::Violations() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->violations;
}
std::optional<ImageCopy> TestCompositor::LastImage() const {
  std::lock_guard<std::mutex> l(s_->mu);
  if (!s_->lastImage) return std::nullopt;
  ImageCopy c = *s_->lastImage;
  // The copied image still points into the bytes of s_->lastImage, which the next latch may
  // replace, so it is aimed at the copy's own. Moving c on return keeps the vector's storage and
  // with it the pointer.
  c.image.data = c.bytes.data();
  return c;
}
uint64_t TestCompositor::CurrentVblank() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->currentVblank;
}
int TestCompositor::Clients() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->clients;
}
bool TestCompositor::ToplevelMapped() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->mapped;
}
std::string TestCompositor::ToplevelTitle() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->title;
}
std::string TestCompositor::ToplevelAppId() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->appId;
}
int TestCompositor::BuffersAlive() const {
  std::lock_guard<std::mutex> l(s_->mu);
  // As counted at the last vblank over the connected clients, so a buffer destroyed since then
  // still counts.
  return s_->buffersAlive;
}
int TestCompositor::PoolsAlive() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->poolsAlive;
}

namespace {
// Hands work to the compositor's thread: the plan is stored under mu and the wake comes after the
// lock is free. Returning does not mean the plan has run.
void Queue(S* s, When when, std::function<void(int64_t)> run, bool wakes = true) {
  {
    std::lock_guard<std::mutex> l(s->mu);
    Plan p;
    p.when = when;
    p.wakes = wakes;
    p.order = ++s->planOrder;
    p.run = std::move(run);
    s->plans.push_back(std::move(p));
  }
  s->Wake();
}
}  // namespace

void TestCompositor::Key(uint32_t key, bool pressed, When when) {
  S* s = s_.get();
  // wakes is set to pressed, so a release does not end a pace wait in Service.
  Queue(s, when, [s, key, pressed](int64_t stampNs) { DeliverKey(s, key, pressed, stampNs); }, pressed);
}

void TestCompositor::Tap(uint32_t key, When when, std::chrono::nanoseconds hold) {
  Key(key, true, when);
  // The release follows the form of the press: for a press at vblank 10 it comes at 13 and hold is
  // not used; for a press at a time or now it comes hold later.
  When release = when;
  if (when.kind == When::Kind::AtVblank) release.vblank += 3;
  else if (when.kind == When::Kind::AtTime) release.timeNs += hold.count();
  else release = AtTime(MonoNs() + hold.count());
  Key(key, false, release);
}

void TestCompositor::PressLate(uint32_t key, int64_t stampNs, std::chrono::nanoseconds late) {
  S* s = s_.get();
  // The plan's time is the late one, but the lambda ignores it and sends the early stamp: stamped
  // at 1000 ms and 30 ms late, the key is due at 1030 ms and says 1000.
  Queue(s, AtTime(stampNs + late.count()), [s, key, stampNs](int64_t) {
    DeliverKey(s, key, true, stampNs);
    DeliverKey(s, key, false, stampNs);
  });
}

void TestCompositor::DropVblank(uint64_t n) {
  // Read when vblank n is served, so it has to be set before that; the same holds for the requests
  // down to StampVblank.
  std::lock_guard<std::mutex> l(s_->mu);
  s_->drops.insert(n);
}
void TestCompositor::DiscardFrame(uint64_t n) {
  std::lock_guard<std::mutex> l(s_->mu);
  s_->discards.insert(n);
}
void TestCompositor::WithholdFeedback(uint64_t n) {
  std::lock_guard<std::mutex> l(s_->mu);
  s_->withholds.insert(n);
}
void TestCompositor::DiscardButShow(uint64_t n) {
  std::lock_guard<std::mutex> l(s_->mu);
  s_->lyingDiscards.insert(n);
}
void TestCompositor::StampVblank(uint64_t n, std::chrono::nanoseconds offset) {
  std::lock_guard<std::mutex> l(s_->mu);
  s_->stampOffsets[n] = offset.count();
}
void TestCompositor::DelayVblanks(uint64_t n, std::chrono::nanoseconds shift) {
  // Looked up at the end of vblank n - 1, so it must be set earlier than the requests above.
  std::lock_guard<std::mutex> l(s_->mu);
  s_->shifts[n] = shift.count();
}
void TestCompositor::SetRefresh(uint64_t n, int32_t refreshMhz) {
  // In millihertz, and above 0, as GridNs divides by it. The interval before n already has the new
  // length, and clients hear of the mode at n.
  std::lock_guard<std::mutex> l(s_->mu);
  s_->refreshes[n] = refreshMhz;
}

void TestCompositor::RemoveKeyboard(When when) {
  S* s = s_.get();
  Queue(s, when, [s](int64_t) { SetKeyboardPresent(s, false); });
}
void TestCompositor::AddKeyboard(When when) {
  S* s = s_.get();
  Queue(s, when, [s](int64_t) { SetKeyboardPresent(s, true); });
}
void TestCompositor::TakeFocus(When when) {
  S* s = s_.get();
  Queue(s, when, [s](int64_t) { SetFocus(s, false); });
}
void TestCompositor::GiveFocus(When when) {
  S* s = s_.get();
  Queue(s, when, [s](int64_t) { SetFocus(s, true); });
}
void TestCompositor::Close(When when) {
  S* s = s_.get();
  // Asks the client to close; nothing is destroyed here, and without a toplevel nothing is sent.
  Queue(s, when, [s](int64_t) {
    if (s->top && s->top->xdg && s->top->xdg->toplevel) xdg_toplevel_send_close(s->top->xdg->toplevel);
  });
}
void TestCompositor::Die(When when) {
  S* s = s_.get();
  // Kill sets stop while Service is running; Service sees it on its next turn and returns, and
  // Loop then ends.
  Queue(s, when, [s](int64_t) { Kill(s); });
}

}  // namespace testcomp
