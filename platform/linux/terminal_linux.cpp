// The PC's text screen and keyboard on the controlling terminal. The terminal
// is opened as /dev/tty, so standard input and output stay free for the
// caller. Everything is drawn through terminfo with an explicit cursor
// placement before every run of cells, never through the terminal's own wrap
// or scroll. Keys come raw (no echo, no line editing) and are decoded by
// platform/keydecoder. The break request (Ctrl-\ as the quit character,
// SIGINT, SIGTERM, SIGHUP, a terminal that has gone) is only noted here.
//
// Sections: state; output; glyphs and geometry; restoring the terminal;
// signals; start; drawing; keys.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/cp437.h"
#include "platform/keydecoder.h"
#include "platform/terminal.h"

// term.h defines macros for every capability name (lines, columns, bell...);
// it comes last and only the ti* functions are used.
#include <term.h>

namespace {

// ---- State ----------------------------------------------------------------

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int64_t kEscapeWaitNs = 50 * 1000000LL;  // a lone Escape is the key
constexpr int kKeyQueueMax = 32;                     // like the BIOS buffer

struct Glyph {
  char bytes[4];
  uint8_t length;
};

struct Capabilities {
  const char* cup = nullptr;    // cursor placement
  const char* clear = nullptr;  // clear the whole terminal
  const char* civis = nullptr;  // cursor off
  const char* cnorm = nullptr;  // cursor on
  const char* smkx = nullptr;   // keypad mode on
  const char* rmkx = nullptr;   // keypad mode off
  const char* bel = nullptr;
};

struct Tty {
  int fd = -1;
  bool started = false;
  termios saved{};
  Capabilities caps;
  int termColumns = 0;  // the terminal's size
  int termRows = 0;
  int originColumn = 0;  // 0-based terminal position of cell (1, 1)
  int originRow = 0;
  Glyph glyphs[256];
  uint8_t mirror[kRows][kColumns];  // what the terminal shows, for a resize
  int16_t notedColumn = 1;  // the screen's cursor
  int16_t notedRow = 1;
  bool cursorKnown = false;  // the terminal's cursor, in the area's cells
  int cursorColumn = 0;
  int cursorRow = 0;
  KeyDecoder decoder;
  PcKey keys[kKeyQueueMax];
  int keyHead = 0;
  int keyCount = 0;
  int64_t heldSinceNs = 0;  // when the decoder began holding bytes
  char out[16384];
  size_t outLength = 0;
  char restore[256];  // cursor on and keypad off, for the fatal-signal path
  size_t restoreLength = 0;
};

Tty tty;

volatile sig_atomic_t breakRequested = 0;
volatile sig_atomic_t resized = 0;

// ---- Output ---------------------------------------------------------------

void Append(const char* bytes, size_t n) {
  if (n > sizeof tty.out - tty.outLength) n = sizeof tty.out - tty.outLength;
  std::memcpy(tty.out + tty.outLength, bytes, n);
  tty.outLength += n;
}

int AppendChar(int c) {
  if (tty.outLength < sizeof tty.out) tty.out[tty.outLength++] = static_cast<char>(c);
  return c;
}

// A capability string with its padding handled by tputs.
void AppendCap(const char* cap) {
  if (cap != nullptr) tputs(cap, 1, AppendChar);
}

// Terminal row and column from 0.
void AppendMove(int row, int column) { AppendCap(tiparm(tty.caps.cup, row, column)); }

// Writes out the whole buffer with write(2), retrying after a signal. A
// terminal that has gone swallows the rest: screen output never fails.
void WriteAll(const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t done = write(tty.fd, bytes, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += done;
    n -= static_cast<size_t>(done);
  }
}

void Flush() {
  WriteAll(tty.out, tty.outLength);
  tty.outLength = 0;
}

// ---- Glyphs and geometry --------------------------------------------------

// UTF-8 glyphs of code page 437, or ASCII with '?' for the rest where the
// locale cannot show them. Never a control byte.
void BuildGlyphs(bool utf8) {
  for (int code = 0; code < 256; ++code) {
    Glyph& g = tty.glyphs[code];
    if (utf8) {
      int n = 0;
      const char* bytes = Cp437Glyph(static_cast<uint8_t>(code), n);
      std::memcpy(g.bytes, bytes, static_cast<size_t>(n));
      g.length = static_cast<uint8_t>(n);
    } else {
      g.bytes[0] = code == 0 ? ' ' : (code >= 32 && code < 127) ? static_cast<char>(code) : '?';
      g.length = 1;
    }
  }
}

bool LocaleIsUtf8() {
  locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, l), "UTF-8") == 0;
  freelocale(l);
  return utf8;
}

// The terminal's size from the kernel, or terminfo when the kernel has none.
void ReadSize() {
  winsize ws{};
  if (ioctl(tty.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    tty.termColumns = ws.ws_col;
    tty.termRows = ws.ws_row;
  } else {
    tty.termColumns = tigetnum("cols");
    tty.termRows = tigetnum("lines");
  }
  tty.originColumn = tty.termColumns > kColumns ? (tty.termColumns - kColumns) / 2 : 0;
  tty.originRow = tty.termRows > kRows ? (tty.termRows - kRows) / 2 : 0;
}

// Cells from column (from 1) on row, clipped to a terminal that has shrunk.
// The terminal's cursor is then known to stand after them, unless they
// reached the last column, where terminals differ.
void AppendCells(int column, int row, const uint8_t* codes, int count) {
  tty.cursorKnown = false;
  if (row + tty.originRow > tty.termRows) return;
  const int room = tty.termColumns - tty.originColumn - (column - 1);
  if (count > room) count = room;
  if (count <= 0) return;
  AppendMove(tty.originRow + row - 1, tty.originColumn + column - 1);
  for (int i = 0; i < count; ++i) {
    const Glyph& g = tty.glyphs[codes[i]];
    Append(g.bytes, g.length);
  }
  if (column + count <= kColumns) {
    tty.cursorKnown = true;
    tty.cursorColumn = column + count;
    tty.cursorRow = row;
  }
}

void AppendScreen() {
  for (int row = 1; row <= kRows; ++row) AppendCells(1, row, tty.mirror[row - 1], kColumns);
}

// The terminal's cursor to the screen's, where the screen's rules and the
// terminal's differ (after a wrap, a line end, a clear, a centred origin), so
// that whatever else reaches the terminal lands where the next text would.
void AppendFollowCursor() {
  if (tty.cursorKnown && tty.cursorColumn == tty.notedColumn && tty.cursorRow == tty.notedRow) return;
  const int row = tty.originRow + tty.notedRow - 1;
  const int column = tty.originColumn + tty.notedColumn - 1;
  if (row >= tty.termRows || column >= tty.termColumns) return;
  AppendMove(row, column);
  tty.cursorKnown = true;
  tty.cursorColumn = tty.notedColumn;
  tty.cursorRow = tty.notedRow;
}

// After a resize: the area centred anew and drawn again from the mirror.
void FollowResize() {
  if (!resized) return;
  resized = 0;
  ReadSize();
  AppendCap(tty.caps.clear);
  AppendScreen();
}

// ---- Restoring the terminal -------------------------------------------------

// Every end of the process that runs exit handlers: the cursor to where the
// screen's next text would go (left alone when it is there already, so that
// a report written after the screen stays), visible, keypad mode off, the
// modes as they were.
void RestoreTerminal() {
  if (!tty.started) return;
  tty.started = false;
  tty.outLength = 0;
  AppendFollowCursor();
  Append(tty.restore, tty.restoreLength);
  Flush();
  tcsetattr(tty.fd, TCSADRAIN, &tty.saved);
}

// A crash: what can be done safely in a signal handler, then the default
// action.
void OnFatalSignal(int sig) {
  if (tty.started) {
    ssize_t ignored = write(tty.fd, tty.restore, tty.restoreLength);
    (void)ignored;
    tcsetattr(tty.fd, TCSANOW, &tty.saved);
  }
  signal(sig, SIG_DFL);
  raise(sig);
}

// ---- Signals ----------------------------------------------------------------

void OnBreakSignal(int) { breakRequested = 1; }
void OnResizeSignal(int) { resized = 1; }

void InstallSignals() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnBreakSignal;
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read wakes up
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);

  sa.sa_handler = OnResizeSignal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);

  // Crash handlers only where nobody (a sanitizer) has one already.
  sa.sa_handler = OnFatalSignal;
  sa.sa_flags = SA_RESETHAND;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(sig, &sa, nullptr);
  }
}

// ---- Start ------------------------------------------------------------------

[[noreturn]] void Refuse(const char* what) {
  std::fprintf(stderr, "wordrt: %s\n", what);
  std::exit(1);
}

const char* StringCap(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
  return s;
}

void AddTerminfoKey(const char* name, uint8_t scanCode) {
  KeyDecoderAdd(tty.decoder, StringCap(name), PcKey{0, scanCode});
}

void LoadKeys() {
  KeyDecoderInit(tty.decoder);
  static const char* const kFunctionKeys[] = {"kf1", "kf2", "kf3", "kf4", "kf5",
                                              "kf6", "kf7", "kf8", "kf9", "kf10"};
  for (int i = 0; i < 10; ++i) AddTerminfoKey(kFunctionKeys[i], static_cast<uint8_t>(59 + i));
  AddTerminfoKey("kf11", 133);
  AddTerminfoKey("kf12", 134);
  AddTerminfoKey("khome", 71);
  AddTerminfoKey("kcuu1", 72);
  AddTerminfoKey("kpp", 73);
  AddTerminfoKey("kcub1", 75);
  AddTerminfoKey("kcuf1", 77);
  AddTerminfoKey("kend", 79);
  AddTerminfoKey("kcud1", 80);
  AddTerminfoKey("knp", 81);
  AddTerminfoKey("kich1", 82);
  AddTerminfoKey("kdch1", 83);
  AddTerminfoKey("kcbt", 15);
}

}  // namespace

// Every refusal comes before the terminal is touched: exit status 1 and one
// line on standard error saying what is needed.
void TerminalStart() {
  char message[160];
  tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty.fd < 0) {
    std::snprintf(message, sizeof message, "needs a terminal to run in (cannot open /dev/tty: %s)",
                  std::strerror(errno));
    Refuse(message);
  }
  const char* term = std::getenv("TERM");
  int err = 0;
  if (setupterm(nullptr, tty.fd, &err) != 0) {
    std::snprintf(message, sizeof message, "needs a terminal type that terminfo knows (TERM=%s)",
                  term != nullptr ? term : "");
    Refuse(message);
  }
  tty.caps.cup = StringCap("cup");
  if (tty.caps.cup == nullptr) {
    std::snprintf(message, sizeof message, "needs a terminal that can place its cursor (TERM=%s)",
                  term != nullptr ? term : "");
    Refuse(message);
  }
  ReadSize();
  if (tty.termColumns < kColumns || tty.termRows < kRows) {
    std::snprintf(message, sizeof message,
                  "needs a terminal of at least 80 by 25 (this one is %d by %d)",
                  tty.termColumns, tty.termRows);
    Refuse(message);
  }
  if (tcgetattr(tty.fd, &tty.saved) != 0) {
    std::snprintf(message, sizeof message, "needs a terminal to run in (/dev/tty: %s)", std::strerror(errno));
    Refuse(message);
  }

  tty.caps.clear = StringCap("clear");
  tty.caps.civis = StringCap("civis");
  tty.caps.cnorm = StringCap("cnorm");
  tty.caps.smkx = StringCap("smkx");
  tty.caps.rmkx = StringCap("rmkx");
  tty.caps.bel = StringCap("bel");
  BuildGlyphs(LocaleIsUtf8());
  std::memset(tty.mirror, ' ', sizeof tty.mirror);
  LoadKeys();

  AppendCap(tty.caps.cnorm);
  AppendCap(tty.caps.rmkx);
  std::memcpy(tty.restore, tty.out, tty.outLength < sizeof tty.restore ? tty.outLength : sizeof tty.restore);
  tty.restoreLength = tty.outLength < sizeof tty.restore ? tty.outLength : sizeof tty.restore;
  tty.outLength = 0;

  // Raw keys; ISIG stays on for Ctrl-\ alone. Output processing stays on, so
  // that a stray line on standard error still starts at its column 1.
  termios raw = tty.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  raw.c_lflag |= ISIG;
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 0;  // reads never wait; waiting is done with poll
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VINTR] = _POSIX_VDISABLE;  // Ctrl-C is the ordinary key 3
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;  // Ctrl-Z the ordinary key 26
  raw.c_cc[VQUIT] = 0x1C;             // Ctrl-\ is the break request

  InstallSignals();
  tty.started = true;
  std::atexit(RestoreTerminal);
  tcsetattr(tty.fd, TCSAFLUSH, &raw);

  AppendCap(tty.caps.smkx);
  Flush();
}

// ---- Drawing ------------------------------------------------------------------

// Cells outside the 80 by 25 area are cut off.
void TerminalDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns || count <= 0) return;
  if (count > kColumns - column + 1) count = static_cast<int16_t>(kColumns - column + 1);
  std::memcpy(&tty.mirror[row - 1][column - 1], codes, static_cast<size_t>(count));
  tty.outLength = 0;
  FollowResize();
  AppendCells(column, row, codes, count);
  AppendFollowCursor();
  Flush();
}

void TerminalDrawScreen(const uint8_t cells[25][80]) {
  std::memcpy(tty.mirror, cells, sizeof tty.mirror);
  tty.outLength = 0;
  if (resized) {
    resized = 0;
    ReadSize();
    AppendCap(tty.caps.clear);
  }
  AppendScreen();
  AppendFollowCursor();
  Flush();
}

// Clears the whole terminal, so nothing stays outside the area either.
void TerminalClear() {
  std::memset(tty.mirror, ' ', sizeof tty.mirror);
  tty.outLength = 0;
  if (resized) {
    resized = 0;
    ReadSize();
  }
  if (tty.caps.clear != nullptr) {
    AppendCap(tty.caps.clear);
    tty.cursorKnown = false;
  } else {
    AppendScreen();
  }
  AppendFollowCursor();
  Flush();
}

void TerminalBell() {
  tty.outLength = 0;
  if (tty.caps.bel != nullptr) {
    AppendCap(tty.caps.bel);
  } else {
    AppendChar(7);
  }
  Flush();
}

void TerminalCursorOff() {
  tty.outLength = 0;
  AppendCap(tty.caps.civis);
  Flush();
}

// Taken up by the next draw and by the end of the process.
void TerminalNoteCursor(int16_t column, int16_t row) {
  tty.notedColumn = column;
  tty.notedRow = row;
}

// ---- Keys -----------------------------------------------------------------------

namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void QueueKeys(const PcKey* keys, int n) {
  for (int i = 0; i < n && tty.keyCount < kKeyQueueMax; ++i) {
    tty.keys[(tty.keyHead + tty.keyCount) % kKeyQueueMax] = keys[i];
    ++tty.keyCount;
  }
}

void Decode(const uint8_t* bytes, ssize_t n) {
  PcKey keys[kKeyDecodeOutMax];
  for (ssize_t i = 0; i < n; ++i) QueueKeys(keys, KeyDecoderFeed(tty.decoder, bytes[i], keys));
  if (KeyDecoderHolding(tty.decoder)) tty.heldSinceNs = MonotonicNs();  // waits from its last byte
}

// Held bytes that waited long enough are keys now (a lone Escape).
void ExpireHeld() {
  if (MonotonicNs() - tty.heldSinceNs < kEscapeWaitNs) return;
  PcKey keys[kKeyDecodeOutMax];
  QueueKeys(keys, KeyDecoderFlush(tty.decoder, keys));
}

// One non-blocking read. EIO: the terminal has gone, which counts as a hangup.
void ReadAvailable() {
  uint8_t bytes[64];
  const ssize_t n = read(tty.fd, bytes, sizeof bytes);
  if (n > 0) {
    Decode(bytes, n);
  } else if (n < 0 && errno == EIO) {
    breakRequested = 1;
  }
}

// Blocks until input, a signal, or the end of the Escape wait. Signals are
// held off between the test of the flag and the wait, so none is missed.
void WaitForInput() {
  sigset_t block;
  sigset_t previous;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&block, sig);
  sigprocmask(SIG_BLOCK, &block, &previous);
  if (breakRequested) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return;
  }
  pollfd p{tty.fd, POLLIN, 0};
  timespec wait{};
  timespec* timeout = nullptr;
  if (KeyDecoderHolding(tty.decoder)) {
    int64_t leftNs = kEscapeWaitNs - (MonotonicNs() - tty.heldSinceNs);
    if (leftNs < 0) leftNs = 0;
    wait.tv_sec = static_cast<time_t>(leftNs / 1000000000);
    wait.tv_nsec = static_cast<long>(leftNs % 1000000000);
    timeout = &wait;
  }
  const int ready = ppoll(&p, 1, timeout, &previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    breakRequested = 1;  // hung up: keys still buffered would be discarded anyway
  }
}

PcKey PopKey() {
  const PcKey key = tty.keys[tty.keyHead];
  tty.keyHead = (tty.keyHead + 1) % kKeyQueueMax;
  --tty.keyCount;
  return key;
}

}  // namespace

// The polling loop's test: one read(2), and a clock reading only while a
// lone Escape is held.
bool TerminalKeyWaiting() {
  if (breakRequested || tty.keyCount > 0) return true;
  ReadAvailable();
  if (tty.keyCount == 0 && KeyDecoderHolding(tty.decoder)) ExpireHeld();
  return tty.keyCount > 0 || breakRequested;
}

// Returns false as soon as a break request is made, even mid-wait.
bool TerminalReadKey(PcKey& key) {
  for (;;) {
    if (breakRequested) return false;
    if (tty.keyCount > 0) {
      key = PopKey();
      return true;
    }
    if (resized) {  // a resized terminal shows the screen again while waiting
      tty.outLength = 0;
      FollowResize();
      AppendFollowCursor();
      Flush();
    }
    ReadAvailable();
    if (tty.keyCount == 0 && KeyDecoderHolding(tty.decoder)) ExpireHeld();
    if (tty.keyCount == 0 && !breakRequested) WaitForInput();
  }
}

void TerminalDiscardKeys() {
  tcflush(tty.fd, TCIFLUSH);
  tty.keyCount = 0;
  tty.keyHead = 0;
  PcKey dropped[kKeyDecodeOutMax];
  KeyDecoderFlush(tty.decoder, dropped);
}

bool TerminalBreakRequested() { return breakRequested != 0; }
void TerminalClearBreak() { breakRequested = 0; }
