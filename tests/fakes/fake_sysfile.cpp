// The file system calls for unit tests: the real calls, in the temporary
// folder of the test, with a failure armed by kind and call count.
#include "fakes/fake_sysfile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/sysfile.h"
#include "fakes/fake_terminal.h"

namespace {

constexpr int kKinds = 5;

struct Armed {
  int countdown = 0;  // 0: nothing armed
  int errnoValue = 0;
  bool breakRequest = false;  // the failure is a signal's: a break request comes with it
};

Armed armed[kKinds];
Armed armedAny;  // counts calls of every kind
int calls[kKinds];
std::vector<SysCallRecord> callLog;
int shortReadLimit = 0;
int shortWriteLimit = 0;
bool standardInputTerminal = false;

int KindIndex(SysCall call) { return static_cast<int>(call); }

// Counts the call; true (with the errno to return) when it is the armed one.
bool TakeArmedFailure(SysCall call, int& errnoValue) {
  int i = KindIndex(call);
  ++calls[i];
  if (armedAny.countdown != 0 && --armedAny.countdown == 0) {
    errnoValue = armedAny.errnoValue;
    if (armedAny.breakRequest) FakeTerminalRequestBreak();
    return true;
  }
  if (armed[i].countdown == 0) return false;
  if (--armed[i].countdown != 0) return false;
  errnoValue = armed[i].errnoValue;
  if (armed[i].breakRequest) FakeTerminalRequestBreak();
  return true;
}

size_t Limited(size_t count, int limit) {
  if (limit > 0 && count > static_cast<size_t>(limit)) return static_cast<size_t>(limit);
  return count;
}

}  // namespace

void FakeSysfileReset() {
  for (int i = 0; i < kKinds; ++i) {
    armed[i] = Armed{};
    calls[i] = 0;
  }
  armedAny = Armed{};
  callLog.clear();
  shortReadLimit = 0;
  shortWriteLimit = 0;
  standardInputTerminal = false;
}

void FakeSysfileFailCall(SysCall call, int k, int errnoValue) {
  armed[KindIndex(call)] = Armed{k, errnoValue, false};
}

void FakeSysfileBreakDuringCall(SysCall call, int k) {
  armed[KindIndex(call)] = Armed{k, EINTR, true};
}

void FakeSysfileStandardInputIsTerminal(bool terminal) { standardInputTerminal = terminal; }

void FakeSysfileShortReads(int n) { shortReadLimit = n; }

void FakeSysfileShortWrites(int n) { shortWriteLimit = n; }

int FakeSysfileCalls(SysCall call) { return calls[KindIndex(call)]; }

void FakeSysfileFailNthCall(int n, int errnoValue) { armedAny = Armed{n, errnoValue}; }

void FakeSysfileBreakDuringNthCall(int n) { armedAny = Armed{n, EINTR, true}; }

const std::vector<SysCallRecord>& FakeSysfileLog() { return callLog; }

namespace {

template <typename Result>
Result Logged(SysCallRecord record, Result result) {
  record.result = static_cast<long>(result);
  callLog.push_back(record);
  return result;
}

}  // namespace

int SysOpen(const char* path, int flags, int mode) {
  SysCallRecord record{SysCall::kOpen, path, flags};
  int failure = 0;
  if (TakeArmedFailure(SysCall::kOpen, failure)) return Logged(record, -failure);
  int fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  return Logged(record, fd >= 0 ? fd : -errno);
}

ssize_t SysRead(int fd, void* buffer, size_t count) {
  SysCallRecord record{SysCall::kRead, "", 0, fd, static_cast<long>(count)};
  int failure = 0;
  if (TakeArmedFailure(SysCall::kRead, failure)) return Logged(record, ssize_t{-failure});
  ssize_t n = ::read(fd, buffer, Limited(count, shortReadLimit));
  return Logged(record, n >= 0 ? n : ssize_t{-errno});
}

ssize_t SysWrite(int fd, const void* buffer, size_t count) {
  SysCallRecord record{SysCall::kWrite, "", 0, fd, static_cast<long>(count)};
  int failure = 0;
  if (TakeArmedFailure(SysCall::kWrite, failure)) return Logged(record, ssize_t{-failure});
  ssize_t n = ::write(fd, buffer, Limited(count, shortWriteLimit));
  return Logged(record, n >= 0 ? n : ssize_t{-errno});
}

int SysClose(int fd) {
  SysCallRecord record{SysCall::kClose, "", 0, fd};
  int failure = 0;
  if (TakeArmedFailure(SysCall::kClose, failure)) {
    ::close(fd);  // the descriptor is released as a real failed close would
    return Logged(record, -failure);
  }
  if (::close(fd) == 0 || errno == EINTR) return Logged(record, 0);
  return Logged(record, -errno);
}

bool SysIsTerminal(int fd) { return fd == STDIN_FILENO ? standardInputTerminal : ::isatty(fd) == 1; }

int SysUnlink(const char* path) { return ::unlink(path) == 0 ? 0 : -errno; }

int SysSyncData(int fd) {
  SysCallRecord record{SysCall::kSync, "", 0, fd};
  int failure = 0;
  if (TakeArmedFailure(SysCall::kSync, failure)) return Logged(record, -failure);
  // A test's files need not reach the disk, and a run of many thousand
  // trials would wait on it: only the descriptor is checked.
  return Logged(record, ::fcntl(fd, F_GETFD) >= 0 ? 0 : -errno);
}
