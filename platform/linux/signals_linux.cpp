// The process's signals: break requests, the ignored SIGPIPE and SIGXFSZ,
// and the faults.
#include <signal.h>

#include "platform/signals.h"

namespace {

volatile sig_atomic_t breakRequested = 0;
void (*volatile faultRestore)() = nullptr;

// Ended the process by default, and asynchronous: each is a break request.
// SIGQUIT is also what the terminal sends for Ctrl-\.
const int kBreakSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
    SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Raised by a fault of the process itself (or abort): the screen put back,
// then the default action.
const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

void OnBreakSignal(int) { breakRequested = 1; }

// A fault: what can be done safely in a handler, then the default action. A
// fault signal that another process sent (kill, sigqueue) is a break request.
void OnFaultSignal(int sig, siginfo_t* info, void*) {
  if (sig != SIGABRT && info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE)) {
    breakRequested = 1;
    return;
  }
  if (void (*restore)() = faultRestore; restore != nullptr) restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void InstallProcessSignals() {
  struct sigaction sa{};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnBreakSignal;
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call wakes up
  for (int sig : kBreakSignals) sigaction(sig, &sa, nullptr);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaction(sig, &sa, nullptr);

  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
  sigaction(SIGXFSZ, &sa, nullptr);

  // Fault handlers only where nobody (a sanitizer) has one already.
  sa.sa_handler = nullptr;
  sa.sa_sigaction = OnFaultSignal;
  sa.sa_flags = SA_SIGINFO;
  for (int sig : kFaultSignals) {
    struct sigaction old{};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) sigaction(sig, &sa, nullptr);
  }
}

void SetFaultRestore(void (*restore)()) { faultRestore = restore; }

bool BreakRequested() { return breakRequested != 0; }
void RequestBreak() { breakRequested = 1; }
void ClearBreakRequest() { breakRequested = 0; }

void AddBreakSignals(sigset_t& set) {
  for (int sig : kBreakSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
}
