// The test compositor: a small Wayland server of the project's own over
// libwayland-server, run in a thread of the test process. It is the
// display's ground truth in the window tests, as the fake port is the
// timer's: one fullscreen output whose vertical blanks come from a virtual
// vblank on CLOCK_MONOTONIC, a record of which content was on screen at
// every vblank, presentation feedback with a true vblank counter, and a
// keyboard whose keys arrive at chosen vblanks or times. Faults (a vblank
// dropped, a frame discarded, feedback withheld, the keyboard removed, focus
// taken, a close, the compositor dying) are planted by the test.
//
// Globals: wl_compositor 4, wl_shm (argb8888, xrgb8888), xdg_wm_base 2,
// wl_output 3, wl_seat 7 (keyboard only), wp_presentation 1,
// zwp_input_timestamps_manager_v1 1. Each can be left out (Options).
//
// Threads: every public member may be called from any thread, also from the
// hooks (which run on the compositor's thread, with no lock held).
#pragma once
#include <time.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testcomp {

// wp_presentation_feedback kind bits, as the protocol numbers them.
inline constexpr uint32_t kVsync = 0x1;
inline constexpr uint32_t kHwClock = 0x2;
inline constexpr uint32_t kHwCompletion = 0x4;
inline constexpr uint32_t kZeroCopy = 0x8;

// What wp_presentation_feedback.presented puts in its seq field.
enum class Counter {
  Vblanks,      // the true vblank number (counts vblanks nothing was drawn at)
  DrawnFrames,  // steps by one per vblank that latched a new commit
  Zero,         // always 0: a compositor with no counter
};

struct Options {
  int32_t width = 1280;  // the output's mode, in pixels
  int32_t height = 800;
  int32_t refreshMhz = 60000;  // millihertz, as wl_output.mode gives it
  // Paced vblanks: a vblank that is due while the client still owes its
  // answer to the previous one (it had a frame callback done there and has
  // not committed since) waits for that commit, up to paceGrace of real
  // time. A loaded machine then makes the timeline fall behind the clock
  // (presentation times stay on the grid base + n * period) but never makes
  // a frame late: late frames are the ones a test plants. Off: vblanks fire
  // on the clock whatever the client does (the benchmarks' real-time mode).
  // A planted event (key press, focus, close ...; not a key release) that
  // comes while the compositor waits ends the wait: a client waiting for input is idle, not slow, so
  // the vblanks up to the event run free and the timeline is back on the
  // clock before the event is sent.
  bool paced = true;
  std::chrono::nanoseconds paceGrace = std::chrono::milliseconds(500);

  clockid_t clock = CLOCK_MONOTONIC;  // named by wp_presentation.clock_id
  Counter counter = Counter::Vblanks;
  uint32_t flags = kVsync | kHwClock | kHwCompletion;
  bool feedback = true;  // false: wp_presentation offered, never answered
  // Presented times jittered around the grid (as a starved compositor's
  // estimates are): each presented event's time is the vblank's plus a
  // uniform draw in [-jitter, +jitter] (seeded, the same for a seed); the
  // grid and the record's times stay exact (Vblank::stampedNs has the time
  // sent).
  std::chrono::nanoseconds jitter{0};
  uint32_t jitterSeed = 1;
  // Silent at start: the first configure never sent (answerConfigure), or
  // no frame callback and no presentation feedback ever (answerFrames).
  bool answerConfigure = true;
  bool answerFrames = true;
  // wl_keyboard.key's time: milliseconds of CLOCK_MONOTONIC plus this (a
  // compositor whose event times have another base).
  int64_t keyTimeOffsetMs = 0;

  // Globals offered (false: left out, for start-up error tests).
  bool offerShm = true;
  bool offerXdgWmBase = true;
  bool offerSeat = true;
  bool offerPresentation = true;
  bool offerInputTimestamps = true;
  bool keyboardAtStart = true;  // the seat starts with a keyboard

  int32_t repeatRate = 25;  // wl_keyboard.repeat_info
  int32_t repeatDelayMs = 600;
  std::string layout = "us";  // xkb layout of the keymap sent

  // Keeps a copy of the last content shown (LastImage).
  bool keepLastImage = true;
};

// The pixels of a shm buffer, 32 bits a pixel, little-endian xrgb/argb.
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  int32_t stride = 0;       // bytes per row
  uint32_t format = 0;      // wl_shm format
  const uint8_t* data = nullptr;
  // The pixel at (x, y) as 0xRRGGBB (alpha dropped).
  uint32_t Pixel(int32_t x, int32_t y) const;
};

// An owned copy of an Image.
struct ImageCopy {
  std::vector<uint8_t> bytes;
  Image image;  // points into bytes
};

// A 64-bit hash of an image's visible pixels (alpha ignored); 0 never occurs.
uint64_t ContentHash(const Image& image);

// One vertical blank of the output: what was on screen from it on.
struct Vblank {
  uint64_t n = 0;            // the true vblank number, 1 for the first
  int64_t timeNs = 0;        // its time on the named clock (the presentation time)
  int64_t monotonicNs = 0;   // the same on CLOCK_MONOTONIC
  int64_t periodNs = 0;      // the refresh period in force
  uint64_t commit = 0;       // the commit latched here (0: none new)
  uint64_t shownCommit = 0;  // the commit on screen from here on (0: nothing yet)
  uint64_t content = 0;      // hash of the pixels on screen (0: nothing yet)
  uint32_t buffer = 0;       // wl_buffer id on screen (0: none)
  bool newContent = false;   // the pixels differ from the previous vblank's
  std::string decoded;       // Options decode hook's result for the content
  // Planted faults and what was sent.
  bool dropped = false;      // the vblank happened for no client: nothing latched or sent
  bool discarded = false;    // the commit due here was discarded
  bool withheld = false;     // feedback due here was not sent
  bool discardedButShown = false;  // latched and shown, but its feedback said discarded
  int64_t stampedNs = 0;     // the presented time sent for it (named clock; timeNs unless planted)
  int presented = 0;         // presented events sent
  int frameCallbacks = 0;    // frame callbacks done
  bool pacedWait = false;    // waited for the client's commit
  bool paceTimedOut = false; // ...and gave up after paceGrace
  bool paceEndedByInput = false;  // ...and stopped for a planted event (the client was idle)
};

// One wl_surface.commit.
struct Commit {
  uint64_t id = 0;            // 1, 2, ... in the order received
  uint64_t afterVblank = 0;   // the last vblank before it
  uint32_t buffer = 0;        // wl_buffer id attached with it (0: none)
  bool attached = false;      // a buffer (or null) was attached
  bool frameCallback = false;
  bool feedback = false;
  int64_t monotonicNs = 0;    // when the compositor received it
};

// A key event as delivered.
struct KeyEvent {
  uint32_t key = 0;          // evdev code (linux/input-event-codes.h)
  bool pressed = false;
  uint64_t afterVblank = 0;  // the last vblank before delivery
  int64_t stampNs = 0;       // its time on CLOCK_MONOTONIC: input timestamp, and
                             // wl_keyboard.key's time in ms (stampNs / 1e6)
  int64_t deliveredNs = 0;   // when it was sent (CLOCK_MONOTONIC)
  bool delivered = false;    // false: no focused keyboard to take it
};

// When a planted event happens.
struct When {
  enum class Kind { Now, AtVblank, AtTime } kind = Kind::Now;
  uint64_t vblank = 0;  // AtVblank: during vblank n, after its frame events
  int64_t timeNs = 0;   // AtTime: at this CLOCK_MONOTONIC time (stamped with it)
};
inline When Now() { return {}; }
inline When AtVblank(uint64_t n) { return {When::Kind::AtVblank, n, 0}; }
inline When AtTime(int64_t monotonicNs) { return {When::Kind::AtTime, 0, monotonicNs}; }

class TestCompositor {
 public:
  // Called on the compositor's thread when new content is latched, with its
  // pixels (valid only during the call); returns the text kept in
  // Vblank::decoded (e.g. the screen as cells).
  using DecodeHook = std::function<std::string(const Image&)>;
  // Called on the compositor's thread after each vblank is recorded.
  using VblankHook = std::function<void(const Vblank&)>;

  explicit TestCompositor(Options options = {});
  ~TestCompositor();  // stops the thread, removes the socket and runtime folder
  TestCompositor(const TestCompositor&) = delete;
  TestCompositor& operator=(const TestCompositor&) = delete;

  // Hooks: set them before a client connects.
  void SetDecodeHook(DecodeHook hook);
  void SetVblankHook(VblankHook hook);

  // The socket: a private runtime folder (mode 0700) holding it.
  const std::string& RuntimeDir() const;
  const std::string& SocketName() const;  // for WAYLAND_DISPLAY
  // "WAYLAND_DISPLAY=..." and "XDG_RUNTIME_DIR=..." for a client's environment.
  std::vector<std::string> ClientEnvironment() const;

  // Waiting. Each returns false (or nothing) after timeout: a guard against
  // a hang, never a timing assert, so it is long: a sanitizer build on a
  // machine busy with other builds has taken over 20 s to end a short run.
  static constexpr std::chrono::seconds kGuard{90};
  // Until a toplevel has been mapped (first buffer shown) and focused.
  bool WaitMapped(std::chrono::milliseconds timeout = kGuard);
  // Until a vblank satisfying pred is recorded (looks at those already
  // recorded first); returns it.
  std::optional<Vblank> WaitForVblank(const std::function<bool(const Vblank&)>& pred,
                                      std::chrono::milliseconds timeout = kGuard);
  // Until content whose decoded text contains text is shown; its first vblank.
  std::optional<Vblank> WaitForDecoded(const std::string& text,
                                       std::chrono::milliseconds timeout = kGuard);
  // Until every client has disconnected.
  bool WaitNoClients(std::chrono::milliseconds timeout = kGuard);

  // Records so far (copies).
  std::vector<Vblank> Vblanks() const;
  std::vector<Commit> Commits() const;
  std::vector<KeyEvent> Keys() const;
  // Protocol faults of the client seen so far, one line each: a buffer whose
  // pixels changed while it was on screen, a buffer attached again before
  // its release, a buffer attached before the first configure was acked.
  std::vector<std::string> Violations() const;
  std::optional<ImageCopy> LastImage() const;  // with keepLastImage
  uint64_t CurrentVblank() const;
  int Clients() const;
  bool ToplevelMapped() const;
  std::string ToplevelTitle() const;
  std::string ToplevelAppId() const;
  int BuffersAlive() const;      // wl_buffer objects the clients hold now
  int PoolsAlive() const;        // wl_shm_pool objects

  // Keys (evdev codes). Modifiers follow from the keymap (xkb state), so
  // Ctrl then Backslash sends Ctrl+\ with the modifiers event before it.
  void Key(uint32_t key, bool pressed, When when = Now());
  // Press at when, release holdNs later (or at vblank + 3 for AtVblank).
  void Tap(uint32_t key, When when = Now(),
           std::chrono::nanoseconds hold = std::chrono::milliseconds(40));
  // A press stamped stampNs (CLOCK_MONOTONIC: its input timestamp and, in
  // ms, its wl_keyboard.key time) but sent late after it, with its release
  // at once: a key the client can only read late by that much.
  void PressLate(uint32_t key, int64_t stampNs, std::chrono::nanoseconds late);

  // Planted faults, each at vblank n.
  void DropVblank(uint64_t n);       // nothing latched, no event at all
  void DiscardFrame(uint64_t n);     // the commit due at n: discarded, released, not shown
  void WithholdFeedback(uint64_t n); // no presented/discarded for what is latched at n
  // The commit due at n is latched and shown as usual, but its feedback
  // says discarded (and its buffer stays held: it is on screen).
  void DiscardButShow(uint64_t n);
  // From vblank n on the grid is shifted by shiftNs (a late vblank; the
  // counter goes on).
  void DelayVblanks(uint64_t n, std::chrono::nanoseconds shift);
  // Vblank n happens on the grid, but its presented time says offset later
  // (earlier when negative); the grid is unchanged.
  void StampVblank(uint64_t n, std::chrono::nanoseconds offset);
  // A new refresh from vblank n on (wl_output.mode and done sent then).
  void SetRefresh(uint64_t n, int32_t refreshMhz);

  // Seat and window events.
  void RemoveKeyboard(When when = Now());  // seat capabilities without keyboard
  void AddKeyboard(When when = Now());
  void TakeFocus(When when = Now());   // wl_keyboard.leave, toplevel not activated
  void GiveFocus(When when = Now());   // wl_keyboard.enter, activated
  void Close(When when = Now());       // xdg_toplevel.close
  // The compositor dies: every connection closed, the socket removed, no
  // event after it. The records stay readable.
  void Die(When when = Now());

  struct State;  // the compositor's objects (testcompositor.cpp)

 private:
  std::unique_ptr<State> s_;
};

}  // namespace testcomp
