// Real compositors for the window's tests (realcompositor.h).
#include "tests/wayland/realcompositor.h"

#include <dbus/dbus.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "virtual-keyboard-client.h"

// Runs a real sway or mutter without a screen, in a private folder under /tmp, and sends it key
// events. The constructor chooses the user and makes the folder, then StartSway or StartMutter
// spawns the processes through SpawnAs, waits for the Wayland socket and opens the channel that
// Key writes to later. They share one State: a step that fails leaves its reason there, and the
// socket name and bus address found on the way become part of the environment of processes spawned
// afterwards. The destructor ends the input channel first, then the processes, then removes the
// folder.
extern char** environ;

namespace realcomp {

namespace {

// Monotonic time, so setting the wall clock cannot stretch or cut a timeout. 2 s and 5999999 ns
// give 2005.
int64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// tv_nsec must stay below one second, hence the split: 1500 becomes 1 s and 500000000 ns. A signal
// may end the sleep early, which costs the callers only an extra poll, as they loop until a
// deadline.
void SleepMs(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

bool OnPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::stringstream ss(p);
  std::string dir;
  while (std::getline(ss, dir, ':'))
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string LastLines(const std::string& text, int lines) {
  size_t pos = text.size();
  while (lines-- > 0 && pos > 0) {
    // One newline back per line asked for: "a\nb\nc" with 2 stops at index 1 and returns "b\nc".
    pos = text.rfind('\n', pos - 1);
    // Fewer newlines than lines asked for: the whole text is the answer.
    if (pos == std::string::npos) return text;
  }
  return text.substr(pos + 1);
}

// False for a missing path too, so it can be polled before the server has made its socket.
bool IsSocket(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Returns a connected descriptor that the caller owns, or -1. Taking the full path keeps the
// test's own XDG_RUNTIME_DIR and WAYLAND_DISPLAY out of it.
int ConnectUnix(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// The keymap a real keyboard would announce: evdev rules, pc105, us.
std::string UsKeymap() {
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* km = ctx ? xkb_keymap_new_from_names(ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
  std::string text;
  if (km) {
    // xkbcommon hands over a heap string, which has to be released with free once it is copied.
    char* t = xkb_keymap_get_as_string(km, XKB_KEYMAP_FORMAT_TEXT_V1);
    text = t;
    free(t);
  }
  // Both unref calls accept null, so a failed context or keymap takes the same way out and yields
  // an empty text.
  xkb_keymap_unref(km);
  xkb_context_unref(ctx);
  return text;
}

}  // namespace

struct RealCompositor::State {
  Options o;
  bool running = false;
  std::string whyNot;
  // runtimeDir stays empty until the folder exists; the destructor removes nothing while it is
  // empty.
  std::string runtimeDir, socketName, busAddress, logFile;
  // The user and group that children run as, which differ from the test's own when the test is
  // root.
  uid_t uid = 0;
  gid_t gid = 0;
  // For both pids -1 means there is no process to stop.
  pid_t compositor = -1;
  pid_t bus = -1;
  // sway: the virtual keyboard.
  wl_display* display = nullptr;
  // seat and vkManager are filled in by Global while StartSway waits in its first roundtrip.
  wl_seat* seat = nullptr;
  zwp_virtual_keyboard_manager_v1* vkManager = nullptr;
  zwp_virtual_keyboard_v1* vk = nullptr;
  // mutter: the RemoteDesktop session.
  DBusConnection* dbus = nullptr;
  // Object path from CreateSession; while empty there is no session to stop.
  std::string rdSession;
  // Modifier bits now held, used on the sway path only, where each change sends the whole mask.
  uint32_t mods = 0;
};

namespace {
using S = RealCompositor::State;

// Called from inside wl_display_roundtrip. It keeps the first seat if several are announced, and
// binds at version 1, which any announced version covers.
void Global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t) {
  auto* s = static_cast<S*>(data);
  if (std::strcmp(iface, "wl_seat") == 0 && !s->seat)
    s->seat = static_cast<wl_seat*>(wl_registry_bind(reg, name, &wl_seat_interface, 1));
  else if (std::strcmp(iface, "zwp_virtual_keyboard_manager_v1") == 0)
    s->vkManager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        wl_registry_bind(reg, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
// Empty but required: libwayland aborts if an event arrives for a null listener slot.
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {Global, GlobalRemove};

// Waits until a socket named like "wayland-N" (or exactly name) is in dir,
// or the process ends, or the timeout.
std::string WaitSocket(S* s, pid_t pid, const std::string& exact, int timeoutMs) {
  int64_t end = NowMs() + timeoutMs;
  while (NowMs() < end) {
    if (!exact.empty()) {
      if (IsSocket(s->runtimeDir + "/" + exact)) return exact;
    } else if (DIR* d = opendir(s->runtimeDir.c_str())) {
      std::string found;
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The test for a dot passes over lock files such as "wayland-1.lock". With several matches
        // the last one read wins.
        if (n.rfind("wayland-", 0) == 0 && n.find('.') == std::string::npos && IsSocket(s->runtimeDir + "/" + n))
          found = n;
      }
      closedir(d);
      if (!found.empty()) return found;
    }
    int status;
    // A dead process ends the wait at once instead of using up the timeout. This also reaps it, so
    // a later WaitExit on that pid gives -1 rather than its status.
    if (waitpid(pid, &status, WNOHANG) == pid) return "";
    SleepMs(20);
  }
  return "";
}

// Signals the whole process group, which SpawnAs creates for each child, so helpers started by the
// compositor go too. The group has 3 s to end on SIGTERM before SIGKILL.
void Stop(pid_t& pid) {
  // Negating 0 would signal the test's own group, and negating -1 would name process 1.
  if (pid <= 0) return;
  kill(-pid, SIGTERM);
  if (!WaitExit(pid, 3000)) {
    kill(-pid, SIGKILL);
    WaitExit(pid, 3000);
  }
  pid = -1;
}

// On failure the caller gets false and a reason in whyNot; whatever was already started is left
// for the destructor.
bool StartSway(S* s, RealCompositor& self) {
  if (!OnPath("sway")) {
    s->whyNot = "sway is not installed (scripts/install-deps brings it)";
    return false;
  }
  std::ofstream cfg(s->runtimeDir + "/config");
  cfg << "output HEADLESS-1 mode " << s->o.width << "x" << s->o.height << "@" << s->o.refreshHz << "Hz\n"
      << "default_border none\nxwayland disable\nfocus_follows_mouse no\n";
  // Closing flushes the text to disk, which must happen before sway starts and reads it.
  cfg.close();
  s->logFile = s->runtimeDir + "/sway.log";
  // Headless backend, no input devices and software rendering: sway needs no GPU, monitor or
  // keyboard here.
  s->compositor = self.SpawnAs({"sway", "-c", s->runtimeDir + "/config"},
                               {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
                               s->logFile, s->logFile);
  s->socketName = WaitSocket(s, s->compositor, "", s->o.startTimeoutMs);
  if (s->socketName.empty()) {
    s->whyNot = "sway did not start: " + LastLines(ReadAll(s->logFile), 3);
    return false;
  }
  // Our own virtual keyboard, set up and announced before the first key.
  int fd = ConnectUnix(s->runtimeDir + "/" + s->socketName);
  // The display takes over fd, and wl_display_disconnect closes it.
  s->display = fd >= 0 ? wl_display_connect_to_fd(fd) : nullptr;
  if (!s->display) {
    s->whyNot = "sway's socket takes no connection";
    return false;
  }
  wl_registry* reg = wl_display_get_registry(s->display);
  wl_registry_add_listener(reg, &kRegistry, s);
  // Returns once the registry has announced its globals, so the check below sees what Global
  // bound.
  wl_display_roundtrip(s->display);
  if (!s->seat || !s->vkManager) {
    s->whyNot = "sway offers no seat or no virtual keyboard";
    return false;
  }
  s->vk = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(s->vkManager, s->seat);
  std::string keymap = UsKeymap();
  int kfd = memfd_create("realcomp-keymap", MFD_CLOEXEC);
  // The terminating zero is part of the keymap's size.
  size_t size = keymap.size() + 1;
  if (kfd < 0 || write(kfd, keymap.c_str(), size) != static_cast<ssize_t>(size)) {
    s->whyNot = "no keymap for the virtual keyboard";
    return false;
  }
  zwp_virtual_keyboard_v1_keymap(s->vk, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, kfd, static_cast<uint32_t>(size));
  // libwayland duplicated the descriptor when the request was queued, so ours can go before the
  // request is sent.
  close(kfd);
  // Requests have no reply of their own; a protocol error over the keyboard or keymap shows up
  // only in this roundtrip.
  if (wl_display_roundtrip(s->display) < 0) {
    s->whyNot = "sway refused the virtual keyboard";
    return false;
  }
  return true;
}

// ---- mutter over D-Bus ----

bool Call(S* s, const char* path, const char* iface, const char* method, std::string* objectPath, int firstType,
          ...) {
  // The variable arguments are pairs of a D-Bus type and a pointer to the value, ended by
  // DBUS_TYPE_INVALID. A call without arguments passes that end mark as firstType.
  DBusMessage* m = dbus_message_new_method_call("org.gnome.Mutter.RemoteDesktop", path, iface, method);
  va_list ap;
  va_start(ap, firstType);
  dbus_message_append_args_valist(m, firstType, ap);
  va_end(ap);
  DBusError err;
  dbus_error_init(&err);
  // Blocks for up to 5 s. An error reply also comes back as null, with its text in err.
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(s->dbus, m, 5000, &err);
  dbus_message_unref(m);
  if (!reply) {
    s->whyNot = std::string("mutter's RemoteDesktop ") + method + ": " + (err.message ? err.message : "no reply");
    dbus_error_free(&err);
    return false;
  }
  if (objectPath) {
    const char* p = nullptr;
    // p points into the reply, so it is copied before the unref. A reply without a path still
    // returns true and leaves *objectPath as it was, which is why StartMutter tests rdSession for
    // empty.
    if (dbus_message_get_args(reply, &err, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID)) *objectPath = p;
    dbus_error_free(&err);
  }
  dbus_message_unref(reply);
  return true;
}

// The order is fixed: the bus before mutter, which connects to it, then the test's own connection,
// then the session, then its first key.
bool StartMutter(S* s, RealCompositor& self) {
  if (!OnPath("mutter") || !OnPath("dbus-daemon")) {
    s->whyNot = "mutter or dbus-daemon is not installed (scripts/install-deps brings them)";
    return false;
  }
  // A session bus of our own that lets the test (maybe root) and the
  // compositor (nobody) both in.
  std::string busPath = s->runtimeDir + "/bus";
  std::ofstream cfg(s->runtimeDir + "/bus.conf");
  cfg << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig><type>session</type><listen>unix:path="
      << busPath
      << "</listen><auth>EXTERNAL</auth>"
         "<policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
         "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  cfg.close();
  s->logFile = s->runtimeDir + "/mutter.log";
  // With --nofork the spawned pid stays the daemon's own, so Stop reaches it.
  s->bus = self.SpawnAs({"dbus-daemon", "--nofork", "--config-file=" + s->runtimeDir + "/bus.conf"}, {}, "",
                        s->runtimeDir + "/bus.log");
  int64_t end = NowMs() + 5000;
  while (!IsSocket(busPath) && NowMs() < end) SleepMs(20);
  if (!IsSocket(busPath)) {
    s->whyNot = "no D-Bus session bus: " + LastLines(ReadAll(s->runtimeDir + "/bus.log"), 2);
    return false;
  }
  // Must be set before mutter is spawned: ClientEnvironment passes the bus address on only when it
  // is not empty.
  s->busAddress = "unix:path=" + busPath;
  std::string mode = std::to_string(s->o.width) + "x" + std::to_string(s->o.height) + "@" + std::to_string(s->o.refreshHz);
  s->compositor = self.SpawnAs({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor", mode},
                               {"XDG_SESSION_TYPE=wayland"}, s->logFile, s->logFile);
  s->socketName = WaitSocket(s, s->compositor, "", s->o.startTimeoutMs);
  if (s->socketName.empty()) {
    s->whyNot = "mutter did not start: " + LastLines(ReadAll(s->logFile), 3);
    return false;
  }
  DBusError err;
  dbus_error_init(&err);
  // A private connection, because libdbus does not let an application close a shared one as the
  // destructor does.
  s->dbus = dbus_connection_open_private(s->busAddress.c_str(), &err);
  if (!s->dbus || !dbus_bus_register(s->dbus, &err)) {
    s->whyNot = std::string("the test cannot join mutter's bus: ") + (err.message ? err.message : "?");
    dbus_error_free(&err);
    return false;
  }
  // The RemoteDesktop service comes up a little after the socket.
  end = NowMs() + s->o.startTimeoutMs;
  bool created = false;
  while (!created && NowMs() < end) {
    // Each failed try writes its error to whyNot; the last one stays as the reason if time runs
    // out.
    created = Call(s, "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession",
                   &s->rdSession, DBUS_TYPE_INVALID);
    if (!created) SleepMs(100);
  }
  if (!created || s->rdSession.empty()) return false;
  if (!Call(s, s->rdSession.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, DBUS_TYPE_INVALID))
    return false;
  // The seat gets its keyboard with the session's first key: a Shift tap
  // brings it before any client counts on it.
  uint32_t shift = 42;
  // Down, then up, so that Shift is not left held.
  for (dbus_bool_t down : {TRUE, FALSE})
    if (!Call(s, s->rdSession.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode", nullptr,
              DBUS_TYPE_UINT32, &shift, DBUS_TYPE_BOOLEAN, &down, DBUS_TYPE_INVALID))
      return false;
  // Drops the errors of early CreateSession tries that a later one made good.
  s->whyNot.clear();
  return true;
}

}  // namespace

// Failure does not throw: running stays false and whyNot says why.
RealCompositor::RealCompositor(Options options) : s_(std::make_unique<State>()) {
  S* s = s_.get();
  s->o = options;
  s->uid = getuid();
  s->gid = getgid();
  // As root, the compositor and its clients run as nobody; otherwise they keep the test's user.
  if (s->uid == 0) {
    passwd* pw = getpwnam("nobody");
    if (!pw) {
      s->whyNot = "running as root and there is no user nobody to run the compositor as";
      return;
    }
    s->uid = pw->pw_uid;
    s->gid = pw->pw_gid;
  }
  // A writable array, since mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/wordrt-realcomp-XXXXXX";
  if (!mkdtemp(dir)) {
    s->whyNot = "no runtime folder";
    return;
  }
  // Stored before the chown, so the destructor removes the folder even if that step fails.
  s->runtimeDir = dir;
  if (chown(dir, s->uid, s->gid) != 0 || chmod(dir, 0700) != 0) {
    s->whyNot = "cannot hand the runtime folder to the compositor's user";
    return;
  }
  s->running = options.kind == Kind::Sway ? StartSway(s, *this) : StartMutter(s, *this);
}

// The keyboard and session are closed while their servers still run, and mutter stops before the
// bus it is connected to.
RealCompositor::~RealCompositor() {
  S* s = s_.get();
  if (s->vk) zwp_virtual_keyboard_v1_destroy(s->vk);
  if (s->display) wl_display_disconnect(s->display);
  if (s->dbus) {
    if (!s->rdSession.empty())
      Call(s, s->rdSession.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, DBUS_TYPE_INVALID);
    dbus_connection_close(s->dbus);
    dbus_connection_unref(s->dbus);
  }
  Stop(s->compositor);
  Stop(s->bus);
  if (!s->runtimeDir.empty()) {
    std::string cmd = "rm -rf '" + s->runtimeDir + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
}

bool RealCompositor::Running() const { return s_->running; }
const std::string& RealCompositor::WhyNot() const { return s_->whyNot; }
const char* RealCompositor::Name() const { return s_->o.kind == Kind::Sway ? "sway" : "mutter"; }
const std::string& RealCompositor::RuntimeDir() const { return s_->runtimeDir; }
const std::string& RealCompositor::SocketName() const { return s_->socketName; }
uid_t RealCompositor::Uid() const { return s_->uid; }
gid_t RealCompositor::Gid() const { return s_->gid; }

// Grows as startup proceeds. The compositor itself is spawned while socketName is empty, so it
// gets no WAYLAND_DISPLAY; later clients do.
std::vector<std::string> RealCompositor::ClientEnvironment() const {
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + s_->runtimeDir, "HOME=" + s_->runtimeDir};
  if (!s_->socketName.empty()) env.push_back("WAYLAND_DISPLAY=" + s_->socketName);
  if (!s_->busAddress.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + s_->busAddress);
  return env;
}

// Returns without waiting for the exec. A child that cannot enter the folder or change user exits
// with 126, and one whose program cannot be run with 127.
pid_t RealCompositor::SpawnAs(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                              const std::string& stdoutFile, const std::string& stderrFile) const {
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<std::string> env = ClientEnvironment();
  const char* path = getenv("PATH");
  env.push_back(std::string("PATH=") + (path ? path : "/usr/bin:/bin"));
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp, args;
  // These pointers lead into the strings of env, so env must be complete by now: another insert
  // could move them.
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The dup2 copies in the child survive the exec; O_CLOEXEC closes the originals.
  int out = open(stdoutFile.empty() ? "/dev/null" : stdoutFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // Equal names share one descriptor: err stays -1 and the child uses out for both streams.
  int err = stderrFile == stdoutFile ? -1
            : open(stderrFile.empty() ? "/dev/null" : stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  uid_t uid = s_->uid;
  gid_t gid = s_->gid;
  bool drop = getuid() == 0 && uid != 0;
  const std::string& dir = s_->runtimeDir;
  pid_t pid = fork();
  if (pid == 0) {
    // The child leads a group of its own, which Stop and Kill signal through the negative pid.
    setpgid(0, 0);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err >= 0 ? err : out, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // setuid comes last, because without root the process may no longer change its groups.
    if (drop && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    execvpe(args[0], args.data(), envp.data());
    // _exit skips the exit handlers and buffered output inherited from the test.
    _exit(127);
  }
  for (int fd : {out, err, in})
    if (fd >= 0) close(fd);
  return pid;
}

// False when the compositor is not running or the event could not be delivered.
bool RealCompositor::Key(uint32_t key, bool pressed) {
  S* s = s_.get();
  if (!s->running) return false;
  if (s->o.kind == Kind::Sway) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    auto ms = static_cast<uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
    zwp_virtual_keyboard_v1_key(s->vk, ms, key, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The modifiers as the compositor's keymap has them: Shift 1, Ctrl 4.
    uint32_t bit = key == 42 || key == 54 ? 1u : key == 29 || key == 97 ? 4u : 0u;
    if (bit) {
      // With Ctrl held (4), pressing Shift gives 5 and releasing it gives 4 again.
      s->mods = pressed ? s->mods | bit : s->mods & ~bit;
      zwp_virtual_keyboard_v1_modifiers(s->vk, s->mods, 0, 0, 0);
    }
    // Returns after sway has processed the requests, so consecutive keys keep their order.
    return wl_display_roundtrip(s->display) >= 0;
  }
  // libdbus reads a full dbus_bool_t through the pointer, and a bool is smaller.
  dbus_bool_t down = pressed;
  return Call(s, s->rdSession.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeycode", nullptr,
              DBUS_TYPE_UINT32, &key, DBUS_TYPE_BOOLEAN, &down, DBUS_TYPE_INVALID);
}

// If the press fails, no release is sent.
bool RealCompositor::Tap(uint32_t key) { return Key(key, true) && Key(key, false); }

std::optional<testcomp::ImageCopy> RealCompositor::Screenshot(std::string& why) const {
  if (!s_->running || s_->o.kind != Kind::Sway) {
    why = "no screencopy here";
    return std::nullopt;
  }
  std::string file = s_->runtimeDir + "/shot.ppm";
  // Removes the previous picture, so a failed run cannot pass off an old one as new.
  unlink(file.c_str());
  pid_t pid = SpawnAs({"grim", "-t", "ppm", file}, {}, "", s_->runtimeDir + "/grim.log");
  std::optional<int> status = WaitExit(pid, 10000);
  // A -1 from WaitExit fails here as well, since WIFEXITED(-1) is false.
  if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
    // No status means grim is still running after 10 s: end it and reap it.
    if (!status) kill(pid, SIGKILL), WaitExit(pid, 1000);
    why = "grim failed: " + LastLines(ReadAll(s_->runtimeDir + "/grim.log"), 2);
    return std::nullopt;
  }
  std::string ppm = ReadAll(file);
  std::istringstream in(ppm);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  // Exactly one whitespace byte separates the header from the pixels. After "P6\n2 1\n255\n" the
  // offset is 11, and a 2 by 1 image needs 6 more bytes, 17 in all.
  in.get();
  size_t offset = static_cast<size_t>(in.tellg());
  if (magic != "P6" || maxval != 255 || w <= 0 || h <= 0 || ppm.size() < offset + static_cast<size_t>(w * h * 3)) {
    why = "grim wrote no P6 image";
    return std::nullopt;
  }
  testcomp::ImageCopy c;
  c.bytes.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (size_t i = 0, n = static_cast<size_t>(w) * static_cast<size_t>(h); i < n; ++i) {
    auto r = static_cast<uint8_t>(ppm[offset + i * 3]), g = static_cast<uint8_t>(ppm[offset + i * 3 + 1]),
         b = static_cast<uint8_t>(ppm[offset + i * 3 + 2]);
    // Blue goes first, as xrgb8888 is a little-endian 32-bit word: red, FF 00 00 in the file,
    // becomes 00 00 FF FF.
    c.bytes[i * 4] = b;
    c.bytes[i * 4 + 1] = g;
    c.bytes[i * 4 + 2] = r;
    c.bytes[i * 4 + 3] = 0xFF;
  }
  c.image.width = w;
  c.image.height = h;
  // In bytes, with no padding between rows: a width of 640 gives 2560.
  c.image.stride = w * 4;
  c.image.format = 1;  // xrgb8888
  c.image.data = c.bytes.data();
  return c;
}

// SIGKILL straight away, with no chance to shut down. Afterwards Key and Screenshot refuse, and
// the destructor has only the bus left to stop.
void RealCompositor::Kill() {
  if (s_->compositor > 0) {
    kill(-s_->compositor, SIGKILL);
    WaitExit(s_->compositor, 3000);
    s_->compositor = -1;
  }
  s_->running = false;
}

// Empty until a start function has chosen the log file.
std::string RealCompositor::Log() const { return s_->logFile.empty() ? "" : ReadAll(s_->logFile); }

// Gives the raw waitpid status, to be read with WIFEXITED and its kin, or -1 if waitpid fails, as
// for a pid already reaped, or nullopt on timeout.
std::optional<int> WaitExit(pid_t pid, int timeoutMs) {
  int64_t end = NowMs() + timeoutMs;
  for (;;) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0) return -1;
    // Checked after waitpid, so even a timeout of 0 polls once.
    if (NowMs() >= end) return std::nullopt;
    SleepMs(5);
  }
}

}  // namespace realcomp
