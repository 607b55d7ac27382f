// The recording screen and scripted keyboard: every call logged with the
// fake time, keys served in the order queued once their time has come.
#include "fakes/fake_terminal.h"

#include <cstdio>
#include <cstdlib>
#include <deque>

#include "fakes/fake_time.h"
#include "platform/signals.h"

namespace {

// Keys are served strictly from the front of the queue, so a key queued behind one with a later
// atNs waits for that one even when its own time has come.
struct QueuedKey {
  PcKey key;
  int64_t atNs;
};

struct FakeTerminal {
  std::vector<TerminalEvent> events;
  std::deque<QueuedKey> keys;
  int64_t stepPerPollNs = 0;
  int64_t costPerReadNs = 0;
  int64_t polls = 0;
  bool breakRequested = false;
  // Each matching call takes one off an armed countdown, and the call that brings it to 0 sets
  // breakRequested: 2 lets the first call pass and breaks at the second.
  int breakAtCheck = 0;  // countdowns; 0: none
  int breakAtRead = 0;
  int breakChecks = 0;
  int readCalls = 0;
  int keysRead = 0;
  int16_t notedColumn = 1;
  int16_t notedRow = 1;
};

FakeTerminal fake;

// For events without a position or text: column, row and codes keep their defaults.
void Log(TerminalEvent::Kind kind) {
  TerminalEvent e{};
  e.kind = kind;
  e.timeNs = FakeTimeNs();
  fake.events.push_back(e);
}

}  // namespace

// Drops events, queued keys, countdowns and counters together. The fake time is kept elsewhere and
// runs on, so a key's atNs is still measured against whatever it has reached.
void FakeTerminalReset() { fake = FakeTerminal{}; }
const std::vector<TerminalEvent>& FakeTerminalEvents() { return fake.events; }
void FakeTerminalQueueKey(PcKey key, int64_t atNs) { fake.keys.push_back({key, atNs}); }
void FakeTerminalQueueChar(uint8_t charCode, int64_t atNs) { FakeTerminalQueueKey(PcKey{charCode, 0}, atNs); }
void FakeTerminalStepPerPollNs(int64_t ns) { fake.stepPerPollNs = ns; }
void FakeTerminalCostPerReadNs(int64_t ns) { fake.costPerReadNs = ns; }
int64_t FakeTerminalPolls() { return fake.polls; }
void FakeTerminalRequestBreak() { fake.breakRequested = true; }
void FakeTerminalBreakAtCheck(int n) { fake.breakAtCheck = n; }
void FakeTerminalBreakAtRead(int n) { fake.breakAtRead = n; }
int FakeTerminalBreakChecks() { return fake.breakChecks; }
int FakeTerminalReadCalls() { return fake.readCalls; }
int FakeTerminalKeysRead() { return fake.keysRead; }
int16_t FakeTerminalNotedColumn() { return fake.notedColumn; }
int16_t FakeTerminalNotedRow() { return fake.notedRow; }

void ChooseScreen(ScreenKind, const char*, const WindowChoices&) {}
const DisplayCheck& ScreenDisplayCheck() {
  static const DisplayCheck none;
  return none;
}
ScreenKind ChosenScreen() { return ScreenKind::kTerminal; }
void ScreenOpen() {}
void ScreenTakeOver() {}
void InstallProcessSignals() {}
void SetFaultRestore(void (*)()) {}

// The codes are copied by length, so a zero code does not end them and the caller may reuse its
// buffer. A negative count would turn into a huge size.
void ScreenDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count) {
  TerminalEvent e{};
  e.kind = TerminalEvent::kDraw;
  e.column = column;
  e.row = row;
  e.codes.assign(reinterpret_cast<const char*>(codes), static_cast<size_t>(count));
  e.timeNs = FakeTimeNs();
  fake.events.push_back(e);
}

// Records that a full draw happened and when, but not what was on it.
void ScreenDrawAll(const uint8_t[25][80]) { Log(TerminalEvent::kDrawScreen); }
void ScreenUseUtf8Text(const ShapedTextChoice&) {}
bool ScreenShapesWords() { return false; }
int32_t ScreenCentreX() { return 0; }
void ScreenShapeWord(int, const uint8_t*, int16_t, WordLayout& layout) { layout = WordLayout{}; }
void ScreenPutWord(int, int16_t, int32_t, int16_t, int16_t) {}
void ScreenPutDots(int16_t, int32_t, int32_t) {}
void ScreenPutBlank(int16_t, int32_t, int32_t) {}
void ScreenPutMask(int32_t, int32_t, int32_t, int32_t) {}
bool ScreenFontFacts(FontFacts&) { return false; }
bool ScreenWordShows(const uint8_t*, int16_t, char*, size_t) { return true; }
// Joins the bytes of the cells into one kDraw event, so codes can be longer than count: cells of
// 1, 2 and 1 bytes give 4 bytes for 3 columns.
void ScreenDrawText(int16_t column, int16_t row, const TextCell* cells, int16_t count) {
  TerminalEvent e{};
  e.kind = TerminalEvent::kDraw;
  e.column = column;
  e.row = row;
  for (int16_t i = 0; i < count; ++i) e.codes.append(reinterpret_cast<const char*>(cells[i].bytes), cells[i].length);
  e.timeNs = FakeTimeNs();
  fake.events.push_back(e);
}
void ScreenDrawAllText(const TextCell[25][80]) { Log(TerminalEvent::kDrawScreen); }
void ScreenClear() { Log(TerminalEvent::kClear); }
void ScreenBell() { Log(TerminalEvent::kBell); }
void ScreenCursorOff() { Log(TerminalEvent::kCursorOff); }

void ScreenNoteCursor(int16_t column, int16_t row) {
  fake.notedColumn = column;
  fake.notedRow = row;
}

// Time moves before the look, so polling alone can bring a key due: from 0 with a step of 1000, a
// key at 3000 shows on the third poll. With a step of 0 something else must advance the time. A
// pending break also counts as waiting, which sends the caller on to ScreenReadKey to learn of it.
bool ScreenKeyWaiting() {
  ++fake.polls;
  FakeTimeAdvanceNs(fake.stepPerPollNs);
  if (fake.breakRequested) return true;
  return !fake.keys.empty() && fake.keys.front().atNs <= FakeTimeNs();
}

// A key queued for later is waited for: the fake time jumps to it.
bool ScreenReadKey(PcKey& key) {
  ++fake.readCalls;
  if (fake.breakAtRead > 0 && --fake.breakAtRead == 0) fake.breakRequested = true;
  // Tested before the queue, so a break leaves the next key queued and key untouched, and an empty
  // queue does not end the process.
  if (fake.breakRequested) return false;
  if (fake.keys.empty()) {
    std::fprintf(stderr, "fake terminal: ReadKey with no key queued\n");
    std::exit(99);
  }
  const QueuedKey next = fake.keys.front();
  fake.keys.pop_front();
  // Only ever jumps forward: a key due at 5000 and read at 2000 with a cost of 300 returns at
  // 5300, while one already overdue adds just the cost.
  if (next.atNs > FakeTimeNs()) FakeTimeSetNs(next.atNs);
  FakeTimeAdvanceNs(fake.costPerReadNs);
  key = next.key;
  ++fake.keysRead;
  return true;
}

// Only the keys already waiting; those queued for later still come.
void ScreenDiscardKeys() {
  while (!fake.keys.empty() && fake.keys.front().atNs <= FakeTimeNs()) fake.keys.pop_front();
}

// The request stays set after it is seen, so later checks, polls and reads meet it too until
// ClearBreakRequest or a reset.
bool BreakRequested() {
  ++fake.breakChecks;
  if (fake.breakAtCheck > 0 && --fake.breakAtCheck == 0) fake.breakRequested = true;
  return fake.breakRequested;
}
// Clears only the pending request; a countdown still armed can raise another.
void ClearBreakRequest() { fake.breakRequested = false; }
void RequestBreak() { fake.breakRequested = true; }
void AddBreakSignals(sigset_t&) {}

// The terminal shows every write at once: no frames.
bool ScreenCountsFrames() { return false; }
void ScreenFrameStart() {}
void ScreenWaitFrames(int, int32_t) {}
void ScreenShowFrame() {}
// Overwrites the caller's record with defaults, so nothing from an earlier trial remains in it.
void ScreenFinishTrial(ScreenTrialFrames& frames) { frames = ScreenTrialFrames{}; }
const char* ScreenLogFacts() { return ""; }
