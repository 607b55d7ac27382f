// The terminal's input: raw bytes decoded into PC keys (platform/keydecoder),
// the wait that tells a lone Escape from a key's sequence, and the signals.
//
// Signals. The process's own (break requests, the ignored ones, the faults)
// are platform/signals.h's; a fault restores the terminal through the hook
// set here. A job-control stop restores the terminal and the continue sets
// the modes up again and has the screen redrawn; a resize has it redrawn. The redraw is done by the next screen write, or by a key wait
// that has no key yet: never by the poll of the timed response.
//
// Sections: signals; keys; set-up; the key interface.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/hostclock.h"
#include "platform/keydecoder.h"
#include "platform/linux/terminal_linux.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

constexpr int64_t kEscapeWaitNs = 50 * 1000000LL;  // a lone Escape is the key

// ---- Signals ----------------------------------------------------------------

void OnResizeSignal(int) { redrawRequested = 1; }

// A fault: the terminal as it was found, before the default action.
void RestoreOnFault() {
  if (!rawActive) return;
  WriteControlBytes(tty.restore);
  tcsetattr(tty.fd, TCSANOW, &tty.saved);
}

// True when every mode that the run sets stands as it set it.
bool ModesAreTheRuns(const termios& now) {
  constexpr tcflag_t kLocal = ECHO | ECHONL | ICANON | IEXTEN | ISIG;
  constexpr tcflag_t kInput = ICRNL | INLCR | IGNCR | IXON | ISTRIP;
  return (now.c_lflag & kLocal) == (tty.raw.c_lflag & kLocal) &&
         (now.c_iflag & kInput) == (tty.raw.c_iflag & kInput) && now.c_cc[VMIN] == tty.raw.c_cc[VMIN] &&
         now.c_cc[VTIME] == tty.raw.c_cc[VTIME] && now.c_cc[VINTR] == tty.raw.c_cc[VINTR] &&
         now.c_cc[VQUIT] == tty.raw.c_cc[VQUIT] && now.c_cc[VSUSP] == tty.raw.c_cc[VSUSP];
}

// The run's modes set again where something else changed them (a stop, the
// shell); left alone otherwise, so that keys already typed are kept.
// Async-signal-safe.
void RetakeModes() {
  if (!rawActive) return;
  termios now{};
  if (tcgetattr(tty.fd, &now) == 0 && ModesAreTheRuns(now)) return;
  tcsetattr(tty.fd, TCSADRAIN, &tty.raw);
}

void OnStopSignal(int);

void SetStopHandler(void (*handler)(int)) {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sigaddset(&sa.sa_mask, SIGCONT);  // the continue's handler runs once this one has returned
  sigaddset(&sa.sa_mask, SIGWINCH);
  sa.sa_handler = handler;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &sa, nullptr);
}

// SIGTSTP: the terminal as it was found (cleared, so that the shell's lines
// start on an empty screen), then the stop itself with the default action.
// Taken after the output's write(2) when it comes in the middle of one.
void OnStopSignal(int) {
  const int savedErrno = errno;
  if (outputBusy) {
    stopDeferred = 1;
    errno = savedErrno;
    return;
  }
  if (rawActive) {
    WriteControlBytes(tty.stop);
    tcsetattr(tty.fd, TCSANOW, &tty.saved);
  }
  SetStopHandler(SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stopped here until continued
  SetStopHandler(OnStopSignal);
  // Continued, or never stopped (an orphaned process group is not): the
  // run's modes again either way, and a redraw.
  RetakeModes();
  redrawRequested = 1;
  errno = savedErrno;
}

// SIGCONT: the run's modes again at once, the rest of the terminal's set-up
// and the redraw at the next screen write or key wait.
void OnContinueSignal(int) {
  const int savedErrno = errno;
  RetakeModes();
  redrawRequested = 1;
  errno = savedErrno;
}

// ---- Keys -------------------------------------------------------------------

const char* const kFunctionKeys[] = {"kf1", "kf2", "kf3", "kf4", "kf5", "kf6", "kf7", "kf8", "kf9", "kf10"};

void AddTerminfoKey(const char* name, uint8_t scanCode) {
  KeyDecoderAdd(tty.decoder, StringCap(name), PcKey{0, scanCode});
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
  if (KeyDecoderHolding(tty.decoder)) tty.heldSinceNs = HostClockNs();  // waits from its last byte
}

// Held bytes that waited long enough are keys now (a lone Escape).
void ExpireHeld() {
  if (HostClockNs() - tty.heldSinceNs < kEscapeWaitNs) return;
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
    RequestBreak();
  }
}

// The signals that wake the key wait. Held off between the test of their
// flags and the wait, so that none is missed.
void WakingSignals(sigset_t& set) {
  sigemptyset(&set);
  AddBreakSignals(set);
  sigaddset(&set, SIGWINCH);
  sigaddset(&set, SIGCONT);
}

// Blocks until input, a break request, a redraw to do, or the end of the
// Escape wait.
void WaitForInput() {
  sigset_t block;
  sigset_t previous;
  WakingSignals(block);
  sigprocmask(SIG_BLOCK, &block, &previous);
  if (BreakRequested() || redrawRequested) {
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return;
  }
  pollfd p{tty.fd, POLLIN, 0};
  timespec wait{};
  timespec* timeout = nullptr;
  if (KeyDecoderHolding(tty.decoder)) {
    int64_t leftNs = kEscapeWaitNs - (HostClockNs() - tty.heldSinceNs);
    if (leftNs < 0) leftNs = 0;
    wait.tv_sec = static_cast<time_t>(leftNs / 1000000000);
    wait.tv_nsec = static_cast<long>(leftNs % 1000000000);
    timeout = &wait;
  }
  const int ready = ppoll(&p, 1, timeout, &previous);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    RequestBreak();  // hung up: keys still buffered would be discarded anyway
  }
}

PcKey PopKey() {
  const PcKey key = tty.keys[tty.keyHead];
  tty.keyHead = (tty.keyHead + 1) % kKeyQueueMax;
  --tty.keyCount;
  return key;
}

}  // namespace

// ---- Set-up (called by TerminalStart) -----------------------------------------

void LoadKeys() {
  KeyDecoderInit(tty.decoder);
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

void InstallTerminalSignals() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnResizeSignal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  sa.sa_handler = OnContinueSignal;
  sigaction(SIGCONT, &sa, nullptr);
  SetStopHandler(OnStopSignal);
  SetFaultRestore(RestoreOnFault);
}

// ---- The key interface ----------------------------------------------------------

// The polling loop's test: one read(2), and a clock reading only while a
// lone Escape is held. Never redraws.
bool TerminalKeyWaiting() {
  if (BreakRequested() || tty.keyCount > 0) return true;
  ReadAvailable();
  if (tty.keyCount == 0 && KeyDecoderHolding(tty.decoder)) ExpireHeld();
  return tty.keyCount > 0 || BreakRequested();
}

// Returns false as soon as a break request is made, even mid-wait. A key
// already waiting is returned at once; only a wait that has to block first
// shows a resized or continued terminal again.
bool TerminalReadKey(PcKey& key) {
  for (;;) {
    if (BreakRequested()) return false;
    if (tty.keyCount > 0) {
      key = PopKey();
      return true;
    }
    ReadAvailable();
    if (tty.keyCount == 0 && KeyDecoderHolding(tty.decoder)) ExpireHeld();
    if (tty.keyCount > 0 || BreakRequested()) continue;
    RedrawIfRequested();
    WaitForInput();
  }
}

void TerminalDiscardKeys() {
  tcflush(tty.fd, TCIFLUSH);
  tty.keyCount = 0;
  tty.keyHead = 0;
  PcKey dropped[kKeyDecodeOutMax];
  KeyDecoderFlush(tty.decoder, dropped);
}
