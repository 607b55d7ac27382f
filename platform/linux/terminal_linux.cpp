// The PC's text screen and keyboard on the controlling terminal. The terminal
// is opened as /dev/tty, so standard input and output stay free for the
// caller. This file holds the shared state and the start: the checks that
// may refuse the run, then raw mode, keypad mode, the terminal's signals and
// the exit hook.
// Drawing and restoring are in terminal_output.cpp, keys and signals in
// terminal_input.cpp.
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/terminal_linux.h"
#include "platform/terminal.h"

// term.h defines macros for every capability name (lines, columns, bell...);
// it comes last and only the ti* functions are used.
#include <term.h>

Tty tty;

volatile sig_atomic_t redrawRequested = 0;
volatile sig_atomic_t rawActive = 0;
volatile sig_atomic_t outputBusy = 0;
volatile sig_atomic_t stopDeferred = 0;

namespace {

[[noreturn]] void Refuse(const char* what) {
  std::fprintf(stderr, "wordrt: %s\n", what);
  std::exit(1);
}

const char* TermName() {
  const char* term = std::getenv("TERM");
  return term != nullptr ? term : "";
}

bool LocaleIsUtf8() {
  locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (l == static_cast<locale_t>(0)) return false;
  const bool utf8 = std::strcmp(nl_langinfo_l(CODESET, l), "UTF-8") == 0;
  freelocale(l);
  return utf8;
}

void OpenTty() {
  tty.fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty.fd >= 0) return;
  char message[160];
  std::snprintf(message, sizeof message, "needs a terminal to run in (cannot open /dev/tty: %s)",
                std::strerror(errno));
  Refuse(message);
}

// setupterm says only that it found no entry. When no file could be opened
// to look for one, that is what failed, not the terminal type.
void LoadTerminfo() {
  int err = 0;
  char message[200];
  if (setupterm(nullptr, tty.fd, &err) != 0) {
    const int probe = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int probeErrno = errno;
    if (probe >= 0) close(probe);
    if (probe < 0 && (probeErrno == EMFILE || probeErrno == ENFILE)) {
      std::snprintf(message, sizeof message,
                    "cannot read the terminal description for TERM=%s: no file handle left (%s)", TermName(),
                    std::strerror(probeErrno));
    } else {
      std::snprintf(message, sizeof message, "needs a terminal type that terminfo knows (TERM=%s)", TermName());
    }
    Refuse(message);
  }
  tty.caps.cup = StringCap("cup");
  if (tty.caps.cup == nullptr) {
    std::snprintf(message, sizeof message, "needs a terminal that can place its cursor (TERM=%s)", TermName());
    Refuse(message);
  }
  tty.caps.clear = StringCap("clear");
  tty.caps.civis = StringCap("civis");
  tty.caps.cnorm = StringCap("cnorm");
  tty.caps.smkx = StringCap("smkx");
  tty.caps.rmkx = StringCap("rmkx");
  tty.caps.bel = StringCap("bel");
}

// 80 by 24 is enough: row 25 of the screen, which a run does not use, is
// then kept but not shown.
void CheckSize() {
  ReadSize();
  if (tty.termColumns >= kTtyColumns && tty.termRows >= kTtyMinRows) return;
  char message[160];
  std::snprintf(message, sizeof message, "needs a terminal of at least %d by %d (this one is %d by %d)",
                kTtyColumns, kTtyMinRows, tty.termColumns, tty.termRows);
  Refuse(message);
}

// Raw keys; ISIG stays on for Ctrl-\ alone. Output processing stays on, so
// that a stray line on standard error still starts at its column 1.
void BuildRawModes() {
  if (tcgetattr(tty.fd, &tty.saved) != 0) {
    char message[160];
    std::snprintf(message, sizeof message, "needs a terminal to run in (/dev/tty: %s)", std::strerror(errno));
    Refuse(message);
  }
  termios& raw = tty.raw;
  raw = tty.saved;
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
}

}  // namespace

const char* StringCap(const char* name) {
  char* s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<char*>(-1)) return nullptr;
  return s;
}

// Every refusal comes before the terminal is touched: exit status 1 and one
// line on standard error saying what is needed and what was found.
void TerminalStart() {
  OpenTty();
  LoadTerminfo();
  CheckSize();
  BuildRawModes();

  const bool utf8 = LocaleIsUtf8();
  if (tty.utf8Text && !utf8) Refuse("-utf8 needs a terminal whose locale is UTF-8 (LANG or LC_ALL, e.g. C.UTF-8)");
  BuildGlyphs(utf8);
  std::memset(tty.mirror, ' ', sizeof tty.mirror);
  LoadKeys();
  BuildControlBytes();
}

void TerminalUseUtf8Text() { tty.utf8Text = true; }

void TerminalTakeOver() {
  InstallTerminalSignals();
  rawActive = 1;
  std::atexit(RestoreTerminal);
  tcsetattr(tty.fd, TCSAFLUSH, &tty.raw);
  WriteKeypadOn();
}
