// The handlers only record; the waiting loop acts. While the child runs the
// signals stay blocked except inside ppoll, so none arrives between the test
// of the count and the wait.
#include "kit/study/stopsignals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "kit/base/subprocess.h"

namespace {

const int kStopSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

volatile sig_atomic_t lastSignal = 0;
volatile sig_atomic_t signalCount = 0;

void OnStopSignal(int signal) {
  lastSignal = signal;
  signalCount = signalCount + 1;
}

void OnChild(int) {}  // only wakes the wait

void StopSet(sigset_t& set) {
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
}

}  // namespace

void NoteStopSignals() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = 0;  // no SA_RESTART: a read of the prompt wakes up
  for (int s : kStopSignals) sigaction(s, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
}

int StopSignalNoted() { return lastSignal; }
int StopSignalCount() { return signalCount; }

std::string StopSignalName(int signal) {
  switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGTERM: return "SIGTERM";
    default: return "signal " + std::to_string(signal);
  }
}

ProcessOutcome RunForwardingStops(const std::vector<std::string>& argv, const std::string& cwd) {
  ProcessOutcome outcome;
  int execFds[2];
  if (pipe2(execFds, O_CLOEXEC) != 0) {
    outcome.error = std::strerror(errno);
    return outcome;
  }
  struct sigaction child {}, oldChild {};
  sigemptyset(&child.sa_mask);
  child.sa_handler = OnChild;
  child.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &child, &oldChild);
  sigset_t blocked, previous;
  StopSet(blocked);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &previous);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  // A stop noted before this point (the signals are held off from here on)
  // starts nothing.
  pid_t pid = signalCount > 0 ? -2 : fork();
  if (pid == 0) {
    struct sigaction dfl {};
    sigemptyset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    for (int s : kStopSignals) sigaction(s, &dfl, nullptr);
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGCHLD, &oldChild, nullptr);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    ExecInChild(args, cwd, execFds[1]);
  }
  close(execFds[1]);
  if (pid == -2) {
    outcome.error = StopSignalName(lastSignal) + " came before it started";
  } else if (pid < 0) {
    outcome.error = std::strerror(errno);
  } else {
    int forwarded = 0;
    int status = 0;
    sigset_t waiting = previous;
    for (int s : kStopSignals) sigdelset(&waiting, s);
    sigdelset(&waiting, SIGCHLD);
    for (;;) {
      if (signalCount != forwarded) {
        kill(pid, lastSignal);
        forwarded = signalCount;
      }
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      timespec tick{0, 200 * 1000000L};  // a safety net; the signals wake it at once
      ppoll(nullptr, 0, &tick, &waiting);
    }
    int failure = 0;
    ssize_t got;
    do got = read(execFds[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
      outcome.error = std::strerror(failure);
    } else {
      outcome.started = true;
      outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  close(execFds[0]);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  sigaction(SIGCHLD, &oldChild, nullptr);
  return outcome;
}
