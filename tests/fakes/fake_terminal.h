// The recording screen and scripted keyboard for unit tests. Every terminal
// call is logged with the fake time (tests/fakes/fake_time.h) at which it
// happened; keys are queued with the fake time from which they are waiting.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/screen.h"

struct TerminalEvent {
  enum Kind { kDraw, kDrawScreen, kClear, kBell, kCursorOff } kind;
  int16_t column = 0;  // kDraw: where the codes start
  int16_t row = 0;
  std::string codes;   // kDraw: the code page 437 codes drawn
  int64_t timeNs = 0;
};

void FakeTerminalReset();
const std::vector<TerminalEvent>& FakeTerminalEvents();
// A key that waits from fake time atNs on (0: at once).
void FakeTerminalQueueKey(PcKey key, int64_t atNs = 0);
void FakeTerminalQueueChar(uint8_t charCode, int64_t atNs = 0);
// Each TerminalKeyWaiting poll advances the fake time by ns (default 0).
void FakeTerminalStepPerPollNs(int64_t ns);
// Each TerminalReadKey that gives a key costs ns of fake time (default 0),
// as reading and decoding the key's bytes would.
void FakeTerminalCostPerReadNs(int64_t ns);
int64_t FakeTerminalPolls();
// A break request, as Ctrl-\ or SIGTERM would make it.
void FakeTerminalRequestBreak();
// A break request made just before the n-th TerminalBreakRequested from now
// (1: the next one), the look the console takes at every screen write and
// key read; or while the n-th TerminalReadKey waits. 0: none.
void FakeTerminalBreakAtCheck(int n);
void FakeTerminalBreakAtRead(int n);
// TerminalBreakRequested calls, TerminalReadKey calls, and the keys those
// calls gave, since the reset.
int FakeTerminalBreakChecks();
int FakeTerminalReadCalls();
int FakeTerminalKeysRead();
// TerminalReadKey with no key queued: the fake ends the process with
// status 99 (a test that waits for a key it never typed is a fault).

// Where the console last said its cursor stands (TerminalNoteCursor).
int16_t FakeTerminalNotedColumn();
int16_t FakeTerminalNotedRow();
