// The compositors' own test client (simpleclient.h).
#include "tests/wayland/simpleclient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <functional>
#include <thread>

#include "input-timestamps-client.h"
#include "presentation-time-client.h"
#include "xdg-shell-client.h"

namespace testclient {

namespace {
// Runs a scripted fullscreen Wayland client on a thread of its own and records what the compositor
// tells it. The constructor connects, binds the globals and asks for a fullscreen surface; the
// thread then dispatches events. The first configure creates the buffers and commits step 0, and
// frame callbacks count each step's frames and commit the next. Handlers write what they learn
// into the Record through State::Update, and the test reads it with Snapshot or WaitFor. Apart
// from that locked Record, the state belongs to the thread once it has started.
struct Buffer {
  wl_buffer* buffer = nullptr;
  uint32_t* pixels = nullptr;
  bool busy = false;  // attached and not released yet
};
// Carries the step and commit time to the feedback events, which name neither. One is allocated
// per request and freed by whichever of FbPresented and FbDiscarded arrives.
struct PendingFeedback {
  SimpleClient::State* s;
  int step;
  int64_t committedNs;
};
// Monotonic, so it can be compared with presentation times when the compositor's clock id, kept in
// the Record, is CLOCK_MONOTONIC too.
int64_t MonoNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

// mu guards rec and nothing else. The other fields are set up by the constructor before the thread
// starts, used by the thread while it runs, and touched by the destructor only after the join.
struct SimpleClient::State {
  Options o;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  Record rec;  // guarded by mu

  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_seat* seat = nullptr;
  wp_presentation* presentation = nullptr;
  zwp_input_timestamps_manager_v1* tsManager = nullptr;
  wl_keyboard* keyboard = nullptr;
  zwp_input_timestamps_v1* keyTimestamps = nullptr;
  wl_surface* surface = nullptr;
  xdg_surface* xsurface = nullptr;
  xdg_toplevel* toplevel = nullptr;
  std::vector<Buffer> buffers;
  void* mem = nullptr;  // the pool's memory
  size_t memSize = 0;
  int32_t width = 0, height = 0;
  // Held here until the xdg_surface configure that closes the group, where SurfaceConfigure
  // applies it.
  int32_t wantW = 0, wantH = 0;  // the last toplevel configure's size
  bool configured = false;
  int step = -1;         // script step on screen (committed)
  int framesInStep = 0;
  int shownBuffer = -1;
  // Set by KeyStamp and consumed by the next KbKey; 0 means no stamp came.
  int64_t pendingStampNs = 0;
  uint32_t mods = 0;
  int stopPipe[2] = {-1, -1};
  std::thread thread;

  // Applies f to the record under the lock, then wakes the waiters with the lock released. f must
  // not call Update or Snapshot itself, since the mutex is not recursive.
  template <class F>
  void Update(F f) {
    {
      std::lock_guard<std::mutex> l(mu);
      f(rec);
    }
    changed.notify_all();
  }
};

namespace {
using S = SimpleClient::State;

// ---- buffers ----
void BufferRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
const wl_buffer_listener kBufferListener = {BufferRelease};

// Lays all buffers end to end in one shared memory file. At 1280 x 800 the stride is 5120 and one
// buffer takes 4096000 bytes, so buffer 1 starts at that offset. On a resize the caller destroys
// the old wl_buffers first, as the old mapping is dropped here.
bool MakeBuffers(S* s) {
  size_t stride = static_cast<size_t>(s->width) * 4;
  size_t one = stride * static_cast<size_t>(s->height);
  size_t size = one * static_cast<size_t>(s->o.buffers);
  int fd = memfd_create("testclient", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) < 0) return false;
  void* mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mem == MAP_FAILED) return false;
  if (s->mem) munmap(s->mem, s->memSize);
  s->mem = mem;
  s->memSize = size;
  wl_shm_pool* pool = wl_shm_create_pool(s->shm, fd, static_cast<int32_t>(size));
  // The request carries its own duplicate of the descriptor and the mapping outlives it, so this
  // copy can go.
  close(fd);
  // Sized before the loop because each listener is given its element's address; growing the vector
  // later would leave those pointers dangling.
  s->buffers.resize(static_cast<size_t>(s->o.buffers));
  for (size_t i = 0; i < s->buffers.size(); ++i) {
    Buffer& b = s->buffers[i];
    b.buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(i * one), s->width, s->height,
                                         static_cast<int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
    b.pixels = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(mem) + i * one);
    wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
  }
  // The buffers keep the pool's memory alive in the compositor, so the pool object is not needed
  // after this.
  wl_shm_pool_destroy(pool);
  return true;
}

// The top byte is unused in XRGB8888 and is set to 0xFF: 0x2040C0 is stored as 0xFF2040C0.
void Fill(S* s, Buffer& b, uint32_t colour) {
  for (size_t i = 0, n = static_cast<size_t>(s->width) * static_cast<size_t>(s->height); i < n; ++i)
    b.pixels[i] = 0xFF000000u | colour;
}

// ---- feedback ----
void FbSync(void*, struct wp_presentation_feedback*, wl_output*) {}
void FbPresented(void* data, struct wp_presentation_feedback* f, uint32_t secHi, uint32_t secLo, uint32_t nsec,
                 uint32_t refresh, uint32_t seqHi, uint32_t seqLo, uint32_t flags) {
  auto* p = static_cast<PendingFeedback*>(data);
  Feedback fb;
  fb.step = p->step;
  fb.committedNs = p->committedNs;
  fb.presented = true;
  // The seconds come in two halves: secHi 0, secLo 5 and nsec 250 give 5000000250.
  fb.timeNs = static_cast<int64_t>((static_cast<uint64_t>(secHi) << 32 | secLo) * 1000000000ull + nsec);
  fb.refreshNs = refresh;
  fb.seq = static_cast<uint64_t>(seqHi) << 32 | seqLo;
  fb.flags = flags;
  p->s->Update([&](Record& r) { r.feedback.push_back(fb); });
  // This event is the last for the object, so both the proxy and its PendingFeedback end here.
  wp_presentation_feedback_destroy(f);
  delete p;
}
// Records the commit without a time; presented and the timing fields keep their defaults.
void FbDiscarded(void* data, struct wp_presentation_feedback* f) {
  auto* p = static_cast<PendingFeedback*>(data);
  Feedback fb;
  fb.step = p->step;
  fb.committedNs = p->committedNs;
  p->s->Update([&](Record& r) { r.feedback.push_back(fb); });
  wp_presentation_feedback_destroy(f);
  delete p;
}
const wp_presentation_feedback_listener kFeedbackListener = {FbSync, FbPresented, FbDiscarded};

// ---- the frame loop ----
void RequestFrame(S* s);

// Shows script step i: a free buffer filled with its colour, committed.
void CommitStep(S* s, size_t i) {
  int use = -1;
  // With drawIntoShownBuffer, step 1 reuses the buffer of the last commit whether or not it has
  // been released, and this is not counted in drewIntoBusyBuffer.
  if (s->o.drawIntoShownBuffer && i == 1 && s->shownBuffer >= 0) {
    use = s->shownBuffer;
  } else {
    for (size_t b = 0; b < s->buffers.size(); ++b)
      if (!s->buffers[b].busy) {
        use = static_cast<int>(b);
        break;
      }
  }
  // With no buffer free, the one after the last shown is taken and the case counted, so the script
  // goes on: with two buffers and shownBuffer 1, (1 + 1) % 2 = 0.
  if (use < 0) {
    s->Update([](Record& r) { ++r.drewIntoBusyBuffer; });
    use = (s->shownBuffer + 1) % static_cast<int>(s->buffers.size());
  }
  Buffer& b = s->buffers[static_cast<size_t>(use)];
  Fill(s, b, s->o.script[i].colour);
  // Stays set until BufferRelease; until then the compositor may still be reading the pixels.
  b.busy = true;
  wl_surface_attach(s->surface, b.buffer, 0, 0);
  wl_surface_damage_buffer(s->surface, 0, 0, s->width, s->height);
  // Feedback covers the surface's next commit, so it has to be requested before the commit below.
  if (s->presentation && s->o.feedback) {
    struct wp_presentation_feedback* f = wp_presentation_feedback(s->presentation, s->surface);
    wp_presentation_feedback_add_listener(f, &kFeedbackListener, new PendingFeedback{s, static_cast<int>(i), MonoNs()});
  }
  s->shownBuffer = use;
  s->step = static_cast<int>(i);
  s->framesInStep = 0;
  // The frame callback is part of the pending surface state as well: asked for after the commit,
  // it would wait for another one.
  RequestFrame(s);
  wl_surface_commit(s->surface);
  s->Update([&](Record& r) { r.stepsShown = static_cast<int>(i) + 1; });
}

// Drives the script: a step of 30 frames stays until its 30th callback, which commits the next
// step. Before that, each callback asks for another.
void FrameDone(void* data, wl_callback* cb, uint32_t) {
  auto* s = static_cast<S*>(data);
  wl_callback_destroy(cb);
  int done = 0;
  s->Update([&](Record& r) { done = ++r.frameDone; });
  // Sleeps on the client thread, outside the lock: events go unread meanwhile, but the test can
  // still call Snapshot and WaitFor.
  if (done == s->o.stallAtFrame) std::this_thread::sleep_for(std::chrono::milliseconds(s->o.stallMs));
  ++s->framesInStep;
  size_t next = static_cast<size_t>(s->step) + 1;
  if (s->framesInStep >= s->o.script[static_cast<size_t>(s->step)].frames) {
    if (next < s->o.script.size()) {
      CommitStep(s, next);
      return;
    }
    s->Update([](Record& r) { r.scriptDone = true; });
    return;  // the frame loop stops with the script
  }
  RequestFrame(s);
  if (s->presentation && s->o.feedbackEveryFrame) {
    struct wp_presentation_feedback* f = wp_presentation_feedback(s->presentation, s->surface);
    wp_presentation_feedback_add_listener(f, &kFeedbackListener, new PendingFeedback{s, s->step, MonoNs()});
  }
  // No buffer is attached, so the content stays; the commit is what puts the new frame request
  // into effect.
  wl_surface_commit(s->surface);
}
const wl_callback_listener kFrameListener = {FrameDone};

void RequestFrame(S* s) {
  wl_callback* cb = wl_surface_frame(s->surface);
  wl_callback_add_listener(cb, &kFrameListener, s);
}

// ---- xdg ----
void WmPing(void*, xdg_wm_base* b, uint32_t serial) { xdg_wm_base_pong(b, serial); }
const xdg_wm_base_listener kWmListener = {WmPing};

void SurfaceConfigure(void* data, xdg_surface* xs, uint32_t serial) {
  auto* s = static_cast<S*>(data);
  // The acknowledgement must precede the commit that answers this configure, so it comes before
  // either path draws.
  xdg_surface_ack_configure(xs, serial);
  if (s->configured) {
    // A compositor that sends 0 x 0 first (sway) gives the fullscreen
    // size in a later configure: new buffers at that size, the step again.
    if (s->wantW <= 0 || s->wantH <= 0 || (s->wantW == s->width && s->wantH == s->height)) return;
    for (Buffer& b : s->buffers) wl_buffer_destroy(b.buffer);
    // Emptied rather than reused, so that MakeBuffers starts with fresh elements whose busy flags
    // are false; releases for the destroyed buffers will not arrive.
    s->buffers.clear();
    s->width = s->wantW;
    s->height = s->wantH;
    s->Update([&](Record& r) {
      r.width = s->width;
      r.height = s->height;
    });
    if (MakeBuffers(s) && s->step >= 0) CommitStep(s, static_cast<size_t>(s->step));
    return;
  }
  s->configured = true;
  // A size of 0 leaves the choice to the client, which takes 640 x 400.
  s->width = s->wantW > 0 ? s->wantW : 640;
  s->height = s->wantH > 0 ? s->wantH : 400;
  s->Update([&](Record& r) {
    r.width = s->width;
    r.height = s->height;
  });
  // Only now may a buffer be attached: xdg-shell forbids it before the first configure is
  // acknowledged. With an empty script nothing is committed and the window stays unmapped.
  if (!MakeBuffers(s) || s->o.script.empty()) return;
  CommitStep(s, 0);
}
const xdg_surface_listener kXdgSurfaceListener = {SurfaceConfigure};

void ToplevelConfigure(void* data, xdg_toplevel*, int32_t w, int32_t h, wl_array* states) {
  auto* s = static_cast<S*>(data);
  s->wantW = w;
  s->wantH = h;
  bool activated = false;
  // The array's size is in bytes, so the end is found through a char pointer: size 8 means two
  // states.
  for (uint32_t* st = static_cast<uint32_t*>(states->data);
       reinterpret_cast<char*>(st) < static_cast<char*>(states->data) + states->size; ++st)
    if (*st == XDG_TOPLEVEL_STATE_ACTIVATED) activated = true;
  s->Update([&](Record& r) { r.activated = activated; });
}
void ToplevelClose(void* data, xdg_toplevel*) {
  static_cast<S*>(data)->Update([](Record& r) { ++r.closes; });
}
void ToplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void ToplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
// The last two events belong to later versions than the 2 bound in Global, but the listener struct
// has slots for them and libwayland does not accept a null handler for an event that arrives.
const xdg_toplevel_listener kToplevelListener = {ToplevelConfigure, ToplevelClose, ToplevelBounds,
                                                 ToplevelCapabilities};

// ---- keyboard ----
void KbKeymap(void* data, wl_keyboard*, uint32_t, int32_t fd, uint32_t size) {
  // The descriptor belongs to the client, so leaving it open would leak one per keymap. Keys are
  // recorded as raw codes, so the keymap's text is not needed.
  close(fd);
  static_cast<S*>(data)->Update([&](Record& r) { r.keymapSize = size; });
}
void KbEnter(void* data, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {
  static_cast<S*>(data)->Update([](Record& r) { ++r.enters; });
}
void KbLeave(void* data, wl_keyboard*, uint32_t, wl_surface*) {
  static_cast<S*>(data)->Update([](Record& r) { ++r.leaves; });
}
void KbKey(void* data, wl_keyboard*, uint32_t, uint32_t time, uint32_t key, uint32_t state) {
  auto* s = static_cast<S*>(data);
  KeyIn k{key, state == WL_KEYBOARD_KEY_STATE_PRESSED, time, s->pendingStampNs, s->mods, MonoNs()};
  // Cleared so that a key without a stamp of its own does not inherit this one.
  s->pendingStampNs = 0;
  s->Update([&](Record& r) { r.keys.push_back(k); });
  // Once the last step is on screen, a press appends a white one-frame step and commits it at
  // once. That step is then the last, so the next press does the same; releases do not.
  if (s->o.stepOnKey && k.pressed && s->step + 1 == static_cast<int>(s->o.script.size())) {
    s->o.script.push_back({0xFFFFFF, 1});
    CommitStep(s, s->o.script.size() - 1);
  }
}
// Kept for the keys that follow: each KeyIn holds the modifiers last reported before it. Latched
// and locked modifiers and the layout group are ignored.
void KbModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t, uint32_t, uint32_t) {
  static_cast<S*>(data)->mods = depressed;
}
void KbRepeat(void* data, wl_keyboard*, int32_t rate, int32_t delay) {
  static_cast<S*>(data)->Update([&](Record& r) {
    r.repeatRate = static_cast<uint32_t>(rate);
    r.repeatDelay = static_cast<uint32_t>(delay);
  });
}
const wl_keyboard_listener kKeyboardListener = {KbKeymap, KbEnter, KbLeave, KbKey, KbModifiers, KbRepeat};

// The protocol sends the stamp just before the key event it belongs to, so one pending value is
// enough.
void KeyStamp(void* data, zwp_input_timestamps_v1*, uint32_t secHi, uint32_t secLo, uint32_t nsec) {
  static_cast<S*>(data)->pendingStampNs =
      static_cast<int64_t>((static_cast<uint64_t>(secHi) << 32 | secLo) * 1000000000ull + nsec);
}
const zwp_input_timestamps_v1_listener kStampListener = {KeyStamp};

// Follows a keyboard that comes and goes. keyboards counts how often one was obtained, while
// hasKeyboard tells the present state. Repeated capabilities with a keyboard already held create
// no second one.
void SeatCaps(void* data, wl_seat* seat, uint32_t caps) {
  auto* s = static_cast<S*>(data);
  bool has = caps & WL_SEAT_CAPABILITY_KEYBOARD;
  if (has && !s->keyboard) {
    s->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(s->keyboard, &kKeyboardListener, s);
    // The manager is already known, whatever order the globals were announced in, because the
    // seat's listener is added after the constructor's roundtrip.
    if (s->tsManager && s->o.inputTimestamps) {
      s->keyTimestamps = zwp_input_timestamps_manager_v1_get_keyboard_timestamps(s->tsManager, s->keyboard);
      zwp_input_timestamps_v1_add_listener(s->keyTimestamps, &kStampListener, s);
    }
    s->Update([](Record& r) { ++r.keyboards; });
  } else if (!has && s->keyboard) {
    // The timestamps object refers to the keyboard, so it goes first.
    if (s->keyTimestamps) zwp_input_timestamps_v1_destroy(s->keyTimestamps);
    s->keyTimestamps = nullptr;
    wl_keyboard_release(s->keyboard);
    s->keyboard = nullptr;
  }
  s->Update([&](Record& r) { r.hasKeyboard = has; });
}
void SeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {SeatCaps, SeatName};

void PresentationClock(void* data, wp_presentation*, uint32_t clk) {
  static_cast<S*>(data)->Update([&](Record& r) { r.clockId = clk; });
}
const wp_presentation_listener kPresentationListener = {PresentationClock};

// ---- registry ----
void Global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  auto* s = static_cast<S*>(data);
  std::string i = iface;
  // Version 4 is needed for wl_surface_damage_buffer. The seat is bound at no more than 7, the
  // newest version whose events the keyboard and seat listeners are meant for.
  if (i == "wl_compositor") s->compositor = static_cast<wl_compositor*>(wl_registry_bind(reg, name, &wl_compositor_interface, 4));
  else if (i == "wl_shm") s->shm = static_cast<wl_shm*>(wl_registry_bind(reg, name, &wl_shm_interface, 1));
  else if (i == "xdg_wm_base") s->wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(reg, name, &xdg_wm_base_interface, 2));
  else if (i == "wl_seat") s->seat = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, std::min(version, 7u)));
  else if (i == "wp_presentation")
    s->presentation = static_cast<wp_presentation*>(wl_registry_bind(reg, name, &wp_presentation_interface, 1));
  else if (i == "zwp_input_timestamps_manager_v1")
    s->tsManager = static_cast<zwp_input_timestamps_manager_v1*>(
        wl_registry_bind(reg, name, &zwp_input_timestamps_manager_v1_interface, 1));
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

void Run(S* s) {
  for (;;) {
    // prepare_read fails while events are still queued, so they are dispatched first; otherwise
    // poll could sleep with work waiting.
    while (wl_display_prepare_read(s->display) != 0)
      if (wl_display_dispatch_pending(s->display) < 0) break;
    // Sends what the handlers queued, such as commits and pongs, before the thread sleeps.
    wl_display_flush(s->display);
    pollfd fds[2] = {{wl_display_get_fd(s->display), POLLIN, 0}, {s->stopPipe[0], POLLIN, 0}};
    poll(fds, 2, -1);
    if (fds[1].revents) {
      // A prepared read has to be either performed or cancelled. The stop pipe is checked first,
      // so a stop wins over events that arrived with it.
      wl_display_cancel_read(s->display);
      return;
    }
    if (wl_display_read_events(s->display) < 0 || wl_display_dispatch_pending(s->display) < 0) {
      // Set for a connection that failed or closed, not for a stop by the destructor; the thread
      // ends by itself.
      s->Update([](Record& r) { r.lost = true; });
      return;
    }
  }
}
}  // namespace

// Every early return leaves connected unset and no thread running, which the destructor allows
// for.
SimpleClient::SimpleClient(const std::string& runtimeDir, const std::string& socketName, Options options)
    : s_(std::make_unique<State>()) {
  S* s = s_.get();
  s->o = std::move(options);
  if (pipe2(s->stopPipe, O_CLOEXEC) < 0) return;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The socket is reached by its full path, so the test process's own WAYLAND_DISPLAY and
  // XDG_RUNTIME_DIR play no part.
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", runtimeDir.c_str(), socketName.c_str());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
    if (fd >= 0) close(fd);
    return;
  }
  s->display = wl_display_connect_to_fd(fd);
  if (!s->display) return;
  s->registry = wl_display_get_registry(s->display);
  wl_registry_add_listener(s->registry, &kRegistryListener, s);
  // Global runs here, on the constructor's thread, and fills in the pointers tested below.
  wl_display_roundtrip(s->display);
  std::vector<std::string> missing;
  if (!s->compositor) missing.push_back("wl_compositor");
  if (!s->shm) missing.push_back("wl_shm");
  if (!s->wmBase) missing.push_back("xdg_wm_base");
  if (!s->seat) missing.push_back("wl_seat");
  s->Update([&](Record& r) {
    r.connected = true;
    r.missing = missing;
  });
  // The binds were only queued during the roundtrip, so the clock id and seat capabilities they
  // bring are dispatched later, in Run, with these listeners in place.
  if (s->presentation) wp_presentation_add_listener(s->presentation, &kPresentationListener, s);
  if (s->seat) wl_seat_add_listener(s->seat, &kSeatListener, s);
  if (s->compositor && s->wmBase && s->shm) {
    xdg_wm_base_add_listener(s->wmBase, &kWmListener, s);
    s->surface = wl_compositor_create_surface(s->compositor);
    s->xsurface = xdg_wm_base_get_xdg_surface(s->wmBase, s->surface);
    xdg_surface_add_listener(s->xsurface, &kXdgSurfaceListener, s);
    s->toplevel = xdg_surface_get_toplevel(s->xsurface);
    xdg_toplevel_add_listener(s->toplevel, &kToplevelListener, s);
    xdg_toplevel_set_title(s->toplevel, "testclient");
    xdg_toplevel_set_fullscreen(s->toplevel, nullptr);
    // A commit without a buffer asks for the first configure; drawing starts in SurfaceConfigure.
    wl_surface_commit(s->surface);
  }
  wl_display_flush(s->display);
  // Comes last because from here on the thread owns the connection and the drawing state.
  s->thread = std::thread(Run, s);
}

SimpleClient::~SimpleClient() {
  S* s = s_.get();
  if (s->thread.joinable()) {
    // The byte wakes poll in Run. If the connection was lost, the thread has already ended and the
    // join returns at once.
    if (write(s->stopPipe[1], "x", 1) < 0) {
    }
    s->thread.join();
  }
  // Comes after the join, since no handler may be running while the display is freed.
  if (s->display) wl_display_disconnect(s->display);  // the compositor frees every object
  if (s->mem) munmap(s->mem, s->memSize);
  for (int fd : s->stopPipe)
    if (fd >= 0) close(fd);
}

// Returns a copy, so the caller can read it without the lock, but it does not follow later events.
Record SimpleClient::Snapshot() const {
  std::lock_guard<std::mutex> l(s_->mu);
  return s_->rec;
}

// pred is tried at once and after each Update, and a last time at the timeout, whose result is
// returned. It runs with mu held, so it must not call Snapshot or WaitFor on the same client.
bool SimpleClient::WaitFor(const std::function<bool(const Record&)>& pred, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> l(s_->mu);
  return s_->changed.wait_for(l, timeout, [&] { return pred(s_->rec); });
}

}  // namespace testclient
