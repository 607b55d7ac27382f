// Real compositors for the window's tests, started headless by the test as
// an unprivileged user (nobody when the test runs as root) with a private
// runtime folder: sway (wlroots, the headless backend and the pixman
// renderer, no input devices) and mutter (GNOME's, a virtual monitor, in a
// D-Bus session of its own). Keys go in as a real keyboard's would (sway:
// our own client over the virtual-keyboard protocol; mutter: its
// RemoteDesktop D-Bus interface, a session held open while the compositor
// lives), and the screen comes back through screencopy (grim, sway only).
//
// A compositor that cannot start here (not installed, no renderer, a bus
// that will not come up) leaves Running() false and WhyNot() naming the
// reason: a test then skips with it (GTEST_SKIP() << comp.WhyNot()).
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/wayland/testcompositor.h"

namespace realcomp {

enum class Kind { Sway, Mutter };

struct Options {
  Kind kind = Kind::Sway;
  int32_t width = 1280;
  int32_t height = 800;
  int32_t refreshHz = 60;
  // How long start-up may take before the compositor counts as absent.
  int startTimeoutMs = 15000;
};

class RealCompositor {
 public:
  explicit RealCompositor(Options options = {});
  ~RealCompositor();  // stops it and everything started for it; removes the folder
  RealCompositor(const RealCompositor&) = delete;
  RealCompositor& operator=(const RealCompositor&) = delete;

  bool Running() const;
  const std::string& WhyNot() const;
  const char* Name() const;  // "sway" or "mutter"

  const std::string& RuntimeDir() const;
  const std::string& SocketName() const;
  // WAYLAND_DISPLAY, XDG_RUNTIME_DIR (and for mutter its bus) for a client.
  std::vector<std::string> ClientEnvironment() const;
  uid_t Uid() const;  // the user it runs as; run clients as it with SpawnAs
  gid_t Gid() const;

  // Starts argv (argv[0] a path or a name on PATH) as the compositor's user
  // with ClientEnvironment() plus extraEnv; its standard output and error go
  // to the files named (empty: /dev/null). The child's pid, or -1.
  pid_t SpawnAs(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                const std::string& stdoutFile = "", const std::string& stderrFile = "") const;

  // A key as a keyboard sends it (evdev code); true once the compositor has
  // taken it (a round trip). The first key is never lost: the keyboard is
  // set up and announced before Key returns the first time.
  bool Key(uint32_t key, bool pressed);
  bool Tap(uint32_t key);  // press, release

  // The whole output as pixels (screencopy; sway only). Nothing, with why,
  // when grim fails.
  std::optional<testcomp::ImageCopy> Screenshot(std::string& why) const;

  // The compositor dies now (SIGKILL): what a crash looks like to a client.
  void Kill();
  // What it wrote on standard error so far (for a failing test's message).
  std::string Log() const;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// Waits for pid to end, up to timeoutMs; its exit status as waitpid gives
// it, or nothing (still running).
std::optional<int> WaitExit(pid_t pid, int timeoutMs);

}  // namespace realcomp
