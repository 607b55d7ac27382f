// The file system calls for unit tests: they pass through to the real calls
// (tests work in a temporary folder) until a failure is armed, which makes
// the k-th following call of a kind fail with a chosen errno. The data sync
// only checks its descriptor: nothing waits on the disk.
#pragma once
#include <string>
#include <vector>

enum class SysCall { kOpen, kRead, kWrite, kClose, kSync };

// One call as the fake saw it: open's path and flags, the descriptor of the
// others, the byte count asked for, and what the call returned.
struct SysCallRecord {
  SysCall call;
  std::string path;  // open only
  int flags = 0;     // open only
  int fd = -1;       // read, write, close, sync
  long count = 0;    // read, write
  long result = 0;
};

void FakeSysfileReset();
// The k-th call of that kind from now on (1: the next one) returns -errnoValue
// (errnoValue 0: a read at the end, a write that makes no progress).
void FakeSysfileFailCall(SysCall call, int k, int errnoValue);
// The k-th call of that kind from now on is interrupted by a break request, as
// a signal would interrupt it: the request is made and the call returns -EINTR.
void FakeSysfileBreakDuringCall(SysCall call, int k);
// Whether standard input counts as a terminal (false after a reset).
void FakeSysfileStandardInputIsTerminal(bool terminal);
// Limits each successful read to at most n bytes (0: no limit), to exercise
// short reads.
void FakeSysfileShortReads(int n);
// Limits each write to at most n bytes (0: no limit), to exercise short writes.
void FakeSysfileShortWrites(int n);
int FakeSysfileCalls(SysCall call);
// The n-th call of any kind from now on (1: the next one) returns -errnoValue.
void FakeSysfileFailNthCall(int n, int errnoValue);
// The n-th call of any kind from now on is interrupted by a break request.
void FakeSysfileBreakDuringNthCall(int n);
// Every call since the last reset, in order.
const std::vector<SysCallRecord>& FakeSysfileLog();
