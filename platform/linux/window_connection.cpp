// The window's connection: the compositor, its globals and their listeners,
// the start and the end of the window. (window_internal.h maps the files.)
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cp437.h"
#include "platform/hostclock.h"
#include "platform/linux/window_internal.h"
#include "platform/realtime.h"
#include "platform/signals.h"
#include "platform/window.h"

namespace window {

// Connects to the Wayland compositor, gathers its events into the shared state w, and runs the
// event loop that the rest of the window waits in. WindowOpen comes first: it connects, binds the
// globals and loads the font. WindowTakeOver then puts up the fullscreen surface and waits for its
// first frame. The listeners run inside Pump's dispatch and mostly just store into w, which the
// waiting loops test again after each Pump. A connection lost during the start ends the program
// through AwaitAtStart; once w.started is set, Lose reports it and requests a break instead.
Window w;

namespace {

int64_t ClockNs(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Called after a failed dispatch to turn the display's stored error into a loss.
void CheckConnection() {
  if (w.lost || w.display == nullptr) return;
  const int error = wl_display_get_error(w.display);
  if (error != 0) Lose(std::strerror(error));
}

}  // namespace

// std::exit runs the atexit handlers, so a refusal after WindowTakeOver has registered
// ShowLastFrame still goes through it.
[[noreturn]] void Refuse(const char* what) {
  std::fprintf(stderr, "wordrt: %s\n", what);
  std::exit(1);
}

int64_t ToMonotonic(int64_t ns) {
  if (w.clock == CLOCK_MONOTONIC) return ns;
  // The other clock is read between two monotonic reads and matched to their midpoint. With before
  // 1000, other 5000 and after 1040 the offset is 1020 - 5000 = -3980, so a time of 5100 becomes
  // 1120. It is measured anew at each call, so it may vary slightly.
  const int64_t before = ClockNs(CLOCK_MONOTONIC);
  const int64_t other = ClockNs(w.clock);
  const int64_t after = ClockNs(CLOCK_MONOTONIC);
  return ns + (before + (after - before) / 2 - other);
}

// Before the window is up nothing is said here: the wait at start that
// finds the connection gone says what it waited for.
void Lose(const char* why) {
  // The first reason is the one kept, and the message is printed at most once.
  if (w.lost) return;
  w.lost = true;
  w.lostWhy = why;
  if (!w.started) return;
  std::fprintf(stderr, "wordrt: the Wayland compositor has gone (%s); the results so far are kept\n", why);
  std::fflush(stderr);
  RequestBreak();
}

void Flush() {
  if (w.lost) return;
  // EAGAIN means the socket is full, not gone: the unsent requests stay in libwayland's buffer for
  // a later flush.
  if (wl_display_flush(w.display) < 0 && errno != EAGAIN) Lose(std::strerror(errno));
}

// One round: dispatch what is queued, send requests, wait for input, read it and dispatch it. A
// negative timeout waits without limit and 0 only looks. It may return with nothing handled, so
// callers loop and test their condition again.
void Pump(int64_t timeoutNs) {
  if (w.lost) return;
  // Fails while the queue still holds events, so those are dispatched first. Once it succeeds,
  // each way out must either read the events or cancel the read.
  while (wl_display_prepare_read(w.display) != 0) {
    if (wl_display_dispatch_pending(w.display) < 0) {
      CheckConnection();
      return;
    }
  }
  // Requests must go out before the wait, or the compositor may have nothing to answer.
  Flush();
  if (w.lost) {
    wl_display_cancel_read(w.display);
    return;
  }
  sigset_t block;
  sigset_t previous;
  sigemptyset(&block);
  AddBreakSignals(block);
  // Break signals are held back from here until ppoll restores the old mask as it starts to wait.
  // One that arrives after the BreakRequested test then interrupts ppoll rather than slipping by
  // just before a long sleep.
  sigprocmask(SIG_BLOCK, &block, &previous);
  pollfd p{wl_display_get_fd(w.display), POLLIN, 0};
  int ready = 0;
  // With a break already requested the wait is skipped; a timeout of 0 cannot block, so it still
  // polls.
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
  // Input goes before a hangup, so that what the compositor sent before it closed is still read.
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
  // Reading only queues the events; the listeners are called here.
  if (wl_display_dispatch_pending(w.display) < 0) CheckConnection();
}

// ---- Waits at start

namespace {

// "2 s", or "1500 ms" for a limit of no whole seconds.
void FormatLimit(char* out, size_t size) {
  const int64_t ms = w.startLimitNs / 1000000;
  if (ms % 1000 == 0) std::snprintf(out, size, "%lld s", static_cast<long long>(ms / 1000));
  else std::snprintf(out, size, "%lld ms", static_cast<long long>(ms));
}

}  // namespace

// done is a plain function pointer, so the conditions passed in capture nothing and read w or
// statics. Returns only when done holds; a lost connection or the time limit ends the program.
void AwaitAtStart(const char* what, bool (*done)()) {
  const int64_t until = HostClockNs() + w.startLimitNs;
  char message[300];
  for (;;) {
    if (w.lost) {
      std::snprintf(message, sizeof message, "the Wayland compositor closed the connection while wordrt waited for %s (%s)",
                    what, w.lostWhy);
      Refuse(message);
    }
    // Tested before the time, so an answer that came with the last Pump still counts.
    if (done()) return;
    const int64_t now = HostClockNs();
    if (now >= until) {
      char limit[32];
      FormatLimit(limit, sizeof limit);
      std::snprintf(message, sizeof message, "the compositor did not answer %s within %s", what, limit);
      Refuse(message);
    }
    // Uses the same now as the test above, so the timeout is above 0; a negative one would wait
    // without limit.
    Pump(until - now);
  }
}

// ---- The listeners

namespace {

void OutputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*, const char*,
                    int32_t) {}
void OutputMode(void*, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t refreshMhz) {
  // An output may also announce modes it is not using.
  if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
  w.outputWidth = width;
  w.outputHeight = height;
  if (refreshMhz > 0) {
    // The rate is in thousandths of a hertz: 60000 gives 16666666 ns.
    w.outputRefreshNs = 1000000000000LL / refreshMhz;
    // Once presentation feedback has come, a mode event no longer changes the frame clock.
    if (!w.feedbackSeen) w.frameClock.refreshNs = w.outputRefreshNs;
  }
}
void OutputDone(void*, wl_output*) {}
void OutputScale(void*, wl_output*, int32_t) {}
// The two null slots are for events of version 4; the output is bound at 2 at most, so they are
// not called.
const wl_output_listener kOutputListener = {OutputGeometry, OutputMode, OutputDone, OutputScale, nullptr, nullptr};

// The clock that presentation times are given on; ToMonotonic converts from it.
void PresentationClock(void*, wp_presentation*, uint32_t clockId) { w.clock = static_cast<clockid_t>(clockId); }
const wp_presentation_listener kPresentationListener = {PresentationClock};

// The compositor pings to see whether the client is alive. The answer is made in dispatch, so a
// long stretch without Pump can make the window seem hung.
void WmBasePing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {WmBasePing};

void XdgSurfaceConfigure(void*, xdg_surface*, uint32_t serial) {
  // The acknowledgement is left to Commit, which sends it before attaching a buffer of the new
  // size. Of several configures in a row only the last serial is acknowledged.
  w.configureSerial = serial;
  w.ackPending = true;
  w.configured = true;
}
const xdg_surface_listener kXdgSurfaceListener = {XdgSurfaceConfigure};

void ToplevelConfigure(void*, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  // A zero size leaves the choice to the client: the last size given stays, or AttachCells falls
  // back to the output's mode.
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

// Binding a higher version than is offered is a protocol error that ends the connection. Offered 3
// and wanted 4 gives 3.
uint32_t Version(uint32_t offered, uint32_t wanted) { return offered < wanted ? offered : wanted; }

// Called once for each global. The first seat and the first output are kept and later ones
// ignored; a global that is not offered leaves its pointer null.
void RegistryGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
  if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
    // Version 4 brings wl_surface_damage_buffer, which AttachCells uses.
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

}  // namespace

}  // namespace window

using namespace window;

// ---- The start

void WindowOpen(const char* fontFile, const WindowChoices& choices) {
  w.choices = choices;
  // At least 1 ms. Widened before the multiplication, as 3000 ms is already 3000000000 ns, too
  // large for 32 bits.
  w.startLimitNs = int64_t{choices.startLimitMs > 0 ? choices.startLimitMs : 1} * 1000000;
  const char* socket = std::getenv("WAYLAND_DISPLAY");
  // WAYLAND_SOCKET names a connection already open, which libwayland uses instead of a socket
  // name, so either will do.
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
  // The globals have all come when the compositor answers a sync sent after
  // the registry request.
  static bool synced = false;
  // synced has to be static, since neither this lambda nor the one below can capture: both are
  // passed as plain function pointers.
  static const wl_callback_listener kSynced = {[](void*, wl_callback* callback, uint32_t) {
    synced = true;
    wl_callback_destroy(callback);
  }};
  wl_callback_add_listener(wl_display_sync(w.display), &kSynced, nullptr);
  AwaitAtStart("the registry", [] { return synced; });
  // Looked at only after the sync, when a null pointer really means not offered. Output,
  // presentation times and input timestamps are not required, so the run goes on without them.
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
  // A null output lets the compositor choose the screen.
  xdg_toplevel_set_fullscreen(w.toplevel, w.output);
  // The first commit must carry no buffer: it asks for the configure, and a buffer may be attached
  // only once that is acknowledged.
  wl_surface_commit(w.surface);
  AwaitAtStart("the first configure", [] { return w.configured; });

  // The first frame: its frame callback or its feedback. Then, once the
  // callback has come, its feedback for two periods more: it tells whether
  // the compositor gives presentation times (sway offers them and never
  // sends one).
  static uint64_t first = 0;
  // Commit returns 0 when nothing could be committed; FindFrame then gives nullptr and the
  // conditions below hold at once.
  first = Commit();
  AwaitAtStart("the first frame", [] {
    const Frame* f = FindFrame(first);
    return f == nullptr || f->doneNs >= 0 || f->state != FrameState::kPending;
  });
  // At a refresh of 16666666 ns this gives up about 53 ms after the frame callback: two periods
  // plus 20 ms.
  AwaitAtStart("the first presentation feedback", [] {
    const Frame* f = FindFrame(first);
    return f == nullptr || f->state != FrameState::kPending ||
           HostClockNs() > f->doneNs + 2 * w.frameClock.refreshNs + 20000000;
  });
  // From here Lose prints its own message and requests a break, and ShowLastFrame has an effect.
  w.started = true;
  std::atexit(ShowLastFrame);
  if (!w.feedbackSeen) {
    std::fputs(w.presentation == nullptr
                   ? "wordrt: the compositor offers no presentation times; frames are timed from its frame "
                     "callbacks\n"
                   : "wordrt: the compositor tells no presentation times; frames are timed from its frame "
                     "callbacks\n",
               stderr);
    std::fflush(stderr);
  }
  RequestRealtime();
  // Needs the frame loop already running, and may end the program when the choices are strict.
  if (w.choices.checkFrames > 0) CheckDisplay();
  // Drops what the start recorded, so the first trial begins with an empty record.
  w.trial = TrialRecord{};
}

// Filled by CheckDisplay, which does not run when checkFrames is 0.
const DisplayCheck& WindowDisplayCheck() { return w.check; }
