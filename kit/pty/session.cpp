/*
 * Runs one child program per PtySession under a pseudo-terminal and keeps its screen, transcript
 * and pipe output in that struct for the query functions. StartSession fills the struct; after it,
 * the waits go through PumpUntil, which asks a condition and lets PumpOnce reap the child and read
 * what has come. Terminal bytes reach libvterm through Drain or ReadTerminal, and libvterm calls
 * back from inside that feed with replies, property changes and screen changes. No thread works in
 * the background, so output moves only while a caller pumps or reads.
 */
#include "kit/pty/session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "kit/base/file.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so 0.9 ms left counts as 0 and a wait may end just under a
// millisecond early.
int64_t MsLeft(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// libvterm's answers to terminal queries go back to the child.
void WriteToMaster(const char* bytes, size_t len, void* user) {
  auto* s = static_cast<PtySession*>(user);
  while (len > 0 && s->master >= 0) {
    ssize_t n = write(s->master, bytes, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += n;
    len -= static_cast<size_t>(n);
  }
}

// Returning 1 accepts the property; on 0 libvterm would not store the new value, which matters for
// the switch to the alternate screen.
int NoteTermProp(VTermProp prop, VTermValue* val, void* user) {
  auto* s = static_cast<PtySession*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) s->cursorVisible = val->boolean != 0;
  if (prop == VTERM_PROP_ALTSCREEN) s->altScreen = val->boolean != 0;
  return 1;
}

// Runs inside vterm_input_write, between two changes of the same buffer, which is how StateWatch
// sees states that a later byte of the read overwrites. A callback set here should only look at
// the screen: pumping from it would feed libvterm from within its own feed.
int NoteDamage(VTermRect, void* user) {
  auto* s = static_cast<PtySession*>(user);
  if (s->onScreenChange) s->onScreenChange();
  return 1;
}

// The entries go by position, so their order must be that of libvterm's struct. The screen keeps
// the pointer, hence a table that outlives every session.
const VTermScreenCallbacks kScreenCallbacks = {
    NoteDamage,    // damage
    nullptr,       // moverect
    nullptr,       // movecursor
    NoteTermProp,  // settermprop
    nullptr,       // bell
    nullptr,       // resize
    nullptr,       // sb_pushline
    nullptr,       // sb_popline
};

// TextAt's result is compared byte for byte with expected UTF-8, so the encoding must be exact:
// U+2588 takes the third branch and gives E2 96 88.
void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Setting -1 makes a second call harmless and is also the mark by which PumpOnce and AllDrained
// know a pipe is finished.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Reads what one descriptor has for now. Returns true at its end: end of
// file, or EIO, which is how a pty master says that the slave side has gone.
bool Drain(int fd, std::string& into, PtySession* feedScreen) {
  char buf[4096];
  for (;;) {
    // The loop ends only at a would-block or at the end, so the descriptor must be non-blocking,
    // as StartSession makes it.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      // Stamped before the feed, because StateWatch::Check copies lastReadNs from inside it.
      if (feedScreen != nullptr) feedScreen->lastReadNs = MonotonicNs();
      into.append(buf, static_cast<size_t>(n));
      if (feedScreen != nullptr && feedScreen->vt != nullptr) {
        vterm_input_write(feedScreen->vt, buf, static_cast<size_t>(n));
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
}

// Reaps at most once. After that the kernel may give the pid to another process, so exited guards
// every later wait and kill.
void NoteExit(PtySession& s) {
  if (s.exited || s.pid < 0) return;
  int status = 0;
  pid_t r = waitpid(s.pid, &status, WNOHANG);
  if (r == s.pid) {
    s.exited = true;
    s.waitStatus = status;
  }
}

bool AllDrained(const PtySession& s) {
  return s.masterDrained && s.outPipe < 0 && s.errPipe < 0;
}

// One poll of at most ms milliseconds over the open descriptors, then reads
// what is there. After the exit, the descriptors are drained to their ends;
// the master stays open (its settings are still to be read) but is done with.
void PumpOnce(PtySession& s, int ms) {
  // Noted before the reading: what the child wrote before it exited is then already buffered, and
  // the drain below collects it in this same call.
  NoteExit(s);
  int masterFd = s.masterDrained ? -1 : s.master;
  struct pollfd fds[3];
  int n = 0;
  for (int fd : {masterFd, s.outPipe, s.errPipe}) {
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  }
  if (n == 0) return;
  // Once the child has gone, only what is already buffered is left to read.
  if (poll(fds, static_cast<nfds_t>(n), s.exited ? 0 : ms) < 0) return;
  for (int i = 0; i < n; ++i) {
    bool ready = (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    // After the exit each descriptor is read whatever poll said, since this is the last round
    // before they are given up.
    if (!ready && !s.exited) continue;
    if (fds[i].fd == masterFd) {
      if (Drain(s.master, s.transcript, &s)) s.masterDrained = true;  // not while we hold the slave
    } else if (fds[i].fd == s.outPipe) {
      if (Drain(s.outPipe, s.out, nullptr)) CloseFd(s.outPipe);
    } else {
      if (Drain(s.errPipe, s.err, nullptr)) CloseFd(s.errPipe);
    }
  }
  if (s.exited) {
    // Whatever is still open after the exit is held by someone else.
    s.masterDrained = true;
    CloseFd(s.outPipe);
    CloseFd(s.errPipe);
  }
}

// The condition is asked before the clock, so one that already holds succeeds even with a timeout
// of 0, and one met by the last read before the deadline still counts.
template <typename Done>
bool PumpUntil(PtySession& s, int timeoutMs, Done done) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (s.exited && AllDrained(s)) return done();
    int64_t left = MsLeft(deadline);
    if (left <= 0) return false;
    // Slices of at most 20 ms: the slave held open here keeps the master from hanging up, so an
    // exit need not wake the poll and is found by NoteExit on the next round.
    PumpOnce(s, static_cast<int>(left < 20 ? left : 20));
  }
}

// The newline after each row keeps a search from matching text that runs over from one row into
// the next.
std::string ScreenText(const PtySession& s) {
  std::string all;
  for (int row = 1; row <= s.rows; ++row) {
    all += RowText(s, row);
    all += '\n';
  }
  return all;
}

}  // namespace

PtySession::~PtySession() {
  // A reaped child must not be signalled again. The blocking wait after SIGKILL leaves no zombie,
  // and the child can no longer write into the directory removed below.
  if (pid > 0 && !exited) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    exited = true;
  }
  CloseFd(master);
  CloseFd(slave);
  CloseFd(outPipe);
  CloseFd(errPipe);
  CloseFd(stdinWrite);
  CloseFd(stdoutHeld);
  // Frees the screen too, which belongs to the VTerm.
  if (vt != nullptr) vterm_free(vt);
  vt = nullptr;
  if (removeDir && !dir.empty()) {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir, ec);
  }
}

// Reads and key writes are stamped by this one clock, so their differences are meaningful and
// setting the wall clock does not disturb them.
int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// Returned by reference to be assigned to. Access is not locked, so set it before several threads
// start sessions.
std::string& DefaultSessionProgram() {
  static std::string program;
  return program;
}

namespace {

// Held from the pty's opening to the fork, so that no other thread's child
// inherits this session's descriptors before they are marked close-on-exec.
std::mutex startLock;

}  // namespace

// On failure the session keeps what it already owns, such as a fresh directory or stdinWrite, and
// its destructor clears that up.
bool StartSession(PtySession& s, const SessionOptions& options) {
  s.cols = options.cols;
  s.rows = options.rows;

  if (options.workDir.empty()) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wordrt-e2e-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> dirBuf(pattern.begin(), pattern.end());
    dirBuf.push_back('\0');
    if (mkdtemp(dirBuf.data()) == nullptr) {
      s.err = "mkdtemp failed";
      return false;
    }
    s.dir = dirBuf.data();
    s.removeDir = true;
  } else {
    s.dir = options.workDir;
    s.removeDir = false;
  }
  for (const SessionFile& f : options.files) {
    if (std::string reason; !ReplaceFile(s.dir + "/" + f.name, f.bytes, reason)) {
      s.err = "cannot write " + f.name;
      return false;
    }
  }

  // Everything the child needs is built before the fork.
  std::string program = options.program.empty() ? DefaultSessionProgram() : options.program;
  if (program.empty()) {
    s.err = "no program to start";
    return false;
  }
  std::vector<std::string> argStore;
  argStore.push_back(program);
  for (const std::string& a : options.args) argStore.push_back(a);
  std::vector<char*> argv;
  // Pointers are taken only once argStore is complete, since a growing vector would move its
  // strings and leave them dangling. envStore below follows the same rule.
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // LINES and COLUMNS could override the pty's size, and the others would clash with the values
    // added below. The equals sign makes each a whole-name test: LANGUAGE=en does not start with
    // LANG= and stays.
    for (const char* drop : {"TERM=", "LINES=", "COLUMNS=", "LC_ALL=", "LANG=", "LC_CTYPE="}) {
      if (entry.rfind(drop, 0) == 0) entry.clear();
    }
    if (!entry.empty()) envStore.push_back(entry);
  }
  envStore.push_back("TERM=" + options.term);
  envStore.push_back("LANG=C.UTF-8");
  envStore.push_back("LC_ALL=C.UTF-8");
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  for (const std::string& name : options.fifos) {
    if (mkfifo((s.dir + "/" + name).c_str(), 0600) != 0) {
      s.err = "cannot make FIFO " + name;
      return false;
    }
  }

  // Stays -1 when standard input is to be the terminal; the child then takes the slave instead.
  int inFd = -1;
  if (options.stdinEmptyPipe) {
    int inFds[2];
    if (pipe2(inFds, O_CLOEXEC) != 0) {
      s.err = "pipe failed";
      return false;
    }
    inFd = inFds[0];
    // While this end is open the child's read blocks instead of meeting end of file. Close-on-exec
    // matters here, as a child holding its own write end would keep the pipe open.
    s.stdinWrite = inFds[1];
  } else if (!options.stdinTerminal) {
    std::string stdinPath = options.stdinFile.empty() ? "/dev/null" : s.dir + "/" + options.stdinFile;
    inFd = open(stdinPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (inFd < 0) {
      s.err = "cannot open " + stdinPath;
      return false;
    }
  }
  int outFds[2];
  int errFds[2];
  if (pipe2(outFds, O_CLOEXEC) != 0) {
    if (inFd >= 0) close(inFd);
    s.err = "pipe failed";
    return false;
  }
  if (options.stdoutFull) {
    // Filled until the pipe takes no more: the child's first write blocks.
    fcntl(outFds[1], F_SETFL, fcntl(outFds[1], F_GETFL) | O_NONBLOCK);
    // A block of 4096 bytes goes into a Linux pipe whole or not at all. With a capacity of 65536,
    // sixteen go in and the next fails with EAGAIN, ending the loop.
    const std::string block(4096, 'x');
    while (write(outFds[1], block.data(), block.size()) > 0) {
    }
    // The flag belongs to the open file, which the child's standard output shares, so it must be
    // off again for the child's write to block.
    fcntl(outFds[1], F_SETFL, fcntl(outFds[1], F_GETFL) & ~O_NONBLOCK);
  }
  if (pipe2(errFds, O_CLOEXEC) != 0) {
    if (inFd >= 0) close(inFd);
    close(outFds[0]);
    close(outFds[1]);
    s.err = "pipe failed";
    return false;
  }

  // pipe2 marks its descriptors close-on-exec as it makes them, but openpty cannot, so the lock is
  // needed from here.
  std::lock_guard<std::mutex> hold(startLock);
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(options.cols);
  ws.ws_row = static_cast<unsigned short>(options.rows);
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    if (inFd >= 0) close(inFd);
    for (int fd : {outFds[0], outFds[1], errFds[0], errFds[1]}) close(fd);
    s.err = "openpty failed";
    return false;
  }
  fcntl(master, F_SETFD, FD_CLOEXEC);
  fcntl(slave, F_SETFD, FD_CLOEXEC);
  // Taken before the fork, while the child cannot have changed anything; EchoAndCanonicalAsAtStart
  // compares with it.
  tcgetattr(slave, &s.termiosAtStart);

  // Another thread may hold the allocator's lock at this moment, so the child's branch must not
  // allocate: it makes plain system calls on data prepared above.
  pid_t pid = fork();
  if (pid == 0) {
    // Child: its own session with the pty as controlling terminal; standard
    // streams from the file and into the pipes, not the terminal.
    setsid();
    // Works only after setsid, as a session leader without a terminal is needed to acquire one.
    ioctl(slave, TIOCSCTTY, 0);
    // The copies made by dup2 lack close-on-exec, so 0, 1 and 2 survive the exec while the
    // originals close.
    dup2(inFd >= 0 ? inFd : slave, 0);
    dup2(outFds[1], 1);
    dup2(errFds[1], 2);
    if (chdir(s.dir.c_str()) != 0) _exit(126);
    // An ignored signal stays ignored across exec, so a parent that ignores SIGPIPE would
    // otherwise pass that on.
    signal(SIGPIPE, SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    // StartSession has returned true by then: a program that cannot be executed shows up as exit
    // code 127 with this text in s.err.
    const char msg[] = "exec failed\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  if (inFd >= 0) close(inFd);
  // With the parent's write ends left open, the pipes would never report end of file.
  close(outFds[1]);
  close(errFds[1]);
  // The slave stays open here too: between the exec and the child's own
  // open of /dev/tty nobody else holds it, and the master would read EIO.
  s.slave = slave;
  if (pid < 0) {
    CloseFd(s.slave);
    close(master);
    close(outFds[0]);
    close(errFds[0]);
    s.err = "fork failed";
    return false;
  }
  s.pid = pid;
  s.master = master;
  if (options.stdoutFull) {
    s.stdoutHeld = outFds[0];
    // outPipe thus becomes -1, so pumping never empties the full pipe and AllDrained does not wait
    // for it.
    outFds[0] = -1;
  }
  s.outPipe = outFds[0];
  s.errPipe = errFds[0];
  for (int fd : {s.master, s.outPipe, s.errPipe}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }

  // Without a screen the terminal's queries go unanswered and RowText and TextAt return nothing,
  // so only the transcript can be examined.
  if (!options.withScreen) return true;
  s.vt = vterm_new(options.rows, options.cols);
  vterm_set_utf8(s.vt, 1);
  vterm_output_set_callback(s.vt, WriteToMaster, &s);
  s.screen = vterm_obtain_screen(s.vt);
  vterm_screen_set_callbacks(s.screen, &kScreenCallbacks, &s);
  // libvterm refuses the switch to the alternate screen unless this is enabled, and s.altScreen
  // would then stay false.
  vterm_screen_enable_altscreen(s.screen, 1);
  vterm_screen_reset(s.screen, 1);
  return true;
}

// Only the passing of time is the condition, so with ms of 0 it holds at once and nothing is read.
void Pump(PtySession& s, int ms) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
  PumpUntil(s, ms, [&] { return MsLeft(deadline) <= 0; });
}

bool WaitForText(PtySession& s, const std::string& text, int timeoutMs) {
  return PumpUntil(s, timeoutMs, [&] { return ScreenText(s).find(text) != std::string::npos; });
}

// A row outside the screen reads as empty, so waiting for text there lasts until the timeout or
// the exit.
bool WaitForRowText(PtySession& s, int row, const std::string& text, int timeoutMs) {
  return PumpUntil(s, timeoutMs, [&] { return RowText(s, row).find(text) != std::string::npos; });
}

bool WaitForTextAt(PtySession& s, int column, int row, const std::string& text, int timeoutMs) {
  return PumpUntil(s, timeoutMs, [&] {
    // The length is counted in cells, not bytes, or a glyph of several bytes would make TextAt
    // read too far.
    return TextAt(s, column, row, CellCount(text)) == text;
  });
}

bool WaitUntil(PtySession& s, const std::function<bool()>& done, int timeoutMs) {
  return PumpUntil(s, timeoutMs, done);
}

bool WaitForExit(PtySession& s, int timeoutMs) {
  // Waiting for the drain as well means that out, err and the transcript are complete when this
  // returns true.
  return PumpUntil(s, timeoutMs, [&] { return s.exited && AllDrained(s); });
}

bool TypeKeys(PtySession& s, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (s.master < 0 || s.masterDrained) return false;
    ssize_t n = write(s.master, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        // A full input queue may mean that the child is itself stuck writing output. Reading that
        // output lets it get back to its input, so typing can change the screen and call
        // onScreenChange.
        PumpOnce(s, 10);
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Takes at most 4096 bytes a call, unlike Drain, so call it until it returns 0 to catch up. It
// neither reads the pipes nor notes the exit; those stay with Pump and ChildExited.
long ReadTerminal(PtySession& s) {
  if (s.master < 0 || s.masterDrained) return -1;
  char buf[4096];
  for (;;) {
    ssize_t n = read(s.master, buf, sizeof buf);
    if (n > 0) {
      s.lastReadNs = MonotonicNs();
      s.transcript.append(buf, static_cast<size_t>(n));
      if (s.vt != nullptr) vterm_input_write(s.vt, buf, static_cast<size_t>(n));
      return static_cast<long>(n);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    // From here on TypeKeys and WriteKey refuse too, and pumping leaves the master out.
    s.masterDrained = true;
    return -1;
  }
}

// Never pumps, unlike TypeKeys: a full queue is retried at once, so no screen work comes between
// the write and its time stamp.
bool WriteKey(PtySession& s, char key, int64_t* writtenNs) {
  for (;;) {
    if (s.master < 0 || s.masterDrained) return false;
    ssize_t n = write(s.master, &key, 1);
    if (n == 1) {
      if (writtenNs != nullptr) *writtenNs = MonotonicNs();
      return true;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return false;
  }
}

bool ChildExited(PtySession& s) {
  NoteExit(s);
  return s.exited;
}

bool SendSignal(PtySession& s, int signal) {
  // A child that dies after this check stays a zombie until it is reaped, so its pid cannot yet
  // belong to another process.
  NoteExit(s);
  if (s.pid <= 0 || s.exited) return false;
  return kill(s.pid, signal) == 0;
}

bool ResizeTerminal(PtySession& s, int cols, int rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  // The pty comes first: if it refuses, the screen and s.cols and s.rows keep the old size and
  // still agree with it.
  if (s.master < 0 || ioctl(s.master, TIOCSWINSZ, &ws) != 0) return false;
  vterm_set_size(s.vt, rows, cols);
  s.cols = cols;
  s.rows = rows;
  return true;
}

std::string RowText(const PtySession& s, int row) {
  std::string text;
  if (s.screen == nullptr || row < 1 || row > s.rows) return text;
  for (int col = 0; col < s.cols; ++col) {
    VTermScreenCell cell;
    VTermPos pos{row - 1, col};
    if (vterm_screen_get_cell(s.screen, pos, &cell) == 0) {
      text += ' ';
      continue;
    }
    // Skipped rather than blanked, so a row has one character fewer for each wide glyph; TextAt
    // puts a blank there instead.
    if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide glyph
    if (cell.chars[0] == 0) {
      text += ' ';
      continue;
    }
    // A cell may hold a base character followed by combining ones, and all of them are kept.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(text, cell.chars[i]);
  }
  return text;
}

std::string RowTrimmed(const PtySession& s, int row) {
  std::string text = RowText(s, row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string TextAt(const PtySession& s, int column, int row, int length) {
  std::string text;
  if (s.screen == nullptr || row < 1 || row > s.rows) return text;
  // Cells off either edge are left out, not padded: column 0 with length 3 gives only columns 1
  // and 2. An expected text that overruns the screen therefore never compares equal.
  for (int col = column - 1; col < column - 1 + length && col < s.cols; ++col) {
    if (col < 0) continue;
    VTermScreenCell cell;
    VTermPos pos{row - 1, col};
    vterm_screen_get_cell(s.screen, pos, &cell);
    if (cell.chars[0] == 0 || cell.chars[0] == static_cast<uint32_t>(-1)) {
      text += ' ';
      continue;
    }
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) AppendUtf8(text, cell.chars[i]);
  }
  return text;
}

std::string ScreenDump(const PtySession& s) {
  std::ostringstream dump;
  dump << "screen " << s.cols << "x" << s.rows << ":\n";
  for (int row = 1; row <= s.rows; ++row) {
    char label[16];
    snprintf(label, sizeof label, "%2d|", row);
    dump << label << RowTrimmed(s, row) << "\n";
  }
  dump << "exit: " << ExitCode(s) << "\nstdout: " << s.out << "\nstderr: " << s.err;
  return dump.str();
}

int ExitCode(const PtySession& s) {
  if (!s.exited) return -1;
  if (WIFEXITED(s.waitStatus)) return WEXITSTATUS(s.waitStatus);
  // Kept apart from the -1 of a running child: SIGKILL, number 9, gives -11.
  if (WIFSIGNALED(s.waitStatus)) return -2 - WTERMSIG(s.waitStatus);
  return -1;
}

bool ReadTermios(const PtySession& s, struct termios& now) {
  // Still works after the child's exit, because the master stays open until the session is
  // destroyed.
  if (s.master >= 0) return tcgetattr(s.master, &now) == 0;
  return false;
}

bool EchoAndCanonicalAsAtStart(const PtySession& s) {
  struct termios now {};
  if (!ReadTermios(s, now)) return false;
  // Other flags may differ without affecting the result, while settings that cannot be read count
  // as changed.
  const tcflag_t mask = ECHO | ICANON;
  return (now.c_lflag & mask) == (s.termiosAtStart.c_lflag & mask);
}

bool ApplicationCursorKeys(const PtySession& s) {
  // The closing h or l is part of the search, so longer modes such as ESC[?1049h do not match.
  // With the last on at byte 10 and the last off at byte 40 the answer is false, as it is when
  // neither occurs.
  size_t on = s.transcript.rfind("\x1b[?1h");
  size_t off = s.transcript.rfind("\x1b[?1l");
  if (on == std::string::npos) return false;
  return off == std::string::npos || on > off;
}

bool ApplicationKeypad(const PtySession& s) {
  size_t on = s.transcript.rfind("\x1b=");
  size_t off = s.transcript.rfind("\x1b>");
  if (on == std::string::npos) return false;
  return off == std::string::npos || on > off;
}

std::string ReadSessionFile(const PtySession& s, const std::string& name) {
  std::string bytes, reason;
  ReadWholeFile(s.dir + "/" + name, bytes, reason);
  return bytes;
}

bool FileExists(const PtySession& s, const std::string& name) {
  return Exists(s.dir + "/" + name);
}

int CellCount(const std::string& utf8) {
  int count = 0;
  for (char c : utf8) {
    // Counts every byte that is not a UTF-8 continuation byte: C3 A9 E2 96 88 holds two lead bytes
    // and gives 2.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string DosLines(const std::vector<std::string>& lines) {
  std::string bytes;
  // The last line is ended as well: "a" and "b" give six bytes, and an empty list gives an empty
  // file.
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}
