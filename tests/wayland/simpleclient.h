// A small Wayland client of our own (simple-shm style) for the compositors'
// tests: a fullscreen toplevel in shm buffers that shows a script of solid
// colours, each for a number of frames counted with frame callbacks, and
// records what the compositor told it (feedback, keys, focus, close). It
// runs on a thread of its own.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testclient {

struct Step {
  uint32_t colour;  // 0xRRGGBB filled over the whole buffer
  int frames;       // frames it stays before the next step (counted by frame callbacks)
};

struct Options {
  std::vector<Step> script;
  bool feedback = true;         // wp_presentation_feedback on every new buffer
  bool feedbackEveryFrame = false;  // ...and on the commits without a buffer too
  // After the script, the first key pressed shows one more step (white).
  bool stepOnKey = false;
  bool inputTimestamps = true;  // bind zwp_input_timestamps_manager_v1 if offered
  // A faulty client for the checker's own test: the second step is drawn
  // into the buffer on screen and committed again.
  bool drawIntoShownBuffer = false;
  int buffers = 3;
  // A slow client: at this frame callback (1, 2, ...; 0: never) it waits
  // stallMs before it answers.
  int stallAtFrame = 0;
  int stallMs = 100;
};

struct Feedback {
  int step = 0;           // the script step the commit showed
  int64_t committedNs = 0; // CLOCK_MONOTONIC at its commit
  bool presented = false; // false: discarded
  int64_t timeNs = 0;
  uint32_t refreshNs = 0;
  uint64_t seq = 0;
  uint32_t flags = 0;
};

struct KeyIn {
  uint32_t key = 0;
  bool pressed = false;
  uint32_t timeMs = 0;
  int64_t stampNs = 0;  // from zwp_input_timestamps_v1 (0: none came)
  uint32_t modsDepressed = 0;
  int64_t receivedNs = 0;  // CLOCK_MONOTONIC when the client read it
};

struct Record {
  std::vector<std::string> missing;  // globals the client wanted and did not find
  bool connected = false;
  bool lost = false;                 // the connection broke
  int32_t width = 0, height = 0;     // from the first configure
  uint32_t clockId = UINT32_MAX;
  std::vector<Feedback> feedback;
  std::vector<KeyIn> keys;
  uint32_t repeatRate = 0, repeatDelay = 0;
  size_t keymapSize = 0;
  int keyboards = 0;                 // wl_keyboard objects made
  bool hasKeyboard = false;          // the seat offers one now
  int enters = 0, leaves = 0;
  bool activated = false;            // the last configure's state
  int closes = 0;
  int frameDone = 0;
  int stepsShown = 0;                // steps committed so far
  bool scriptDone = false;
  int drewIntoBusyBuffer = 0;        // must stay 0 for a correct client
};

class SimpleClient {
 public:
  SimpleClient(const std::string& runtimeDir, const std::string& socketName, Options options);
  ~SimpleClient();
  SimpleClient(const SimpleClient&) = delete;
  SimpleClient& operator=(const SimpleClient&) = delete;

  Record Snapshot() const;
  // Until pred(record) holds; false after timeout (a guard against a hang).
  bool WaitFor(const std::function<bool(const Record&)>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace testclient
