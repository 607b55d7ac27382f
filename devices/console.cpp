// Console services: the 80 by 25 screen model with the PC's teletype rules,
// the keyboard with its kept scan code, the break request, and the tones.
// The model is the truth; the screen is told which cells changed.
#include "devices/console.h"

#include <cstdio>
#include <cstring>

#include "platform/cp437.h"
#include "platform/hostclock.h"
#include "platform/stops.h"
#include "platform/screen.h"
#include "platform/signals.h"
#include "platform/tone.h"

namespace {

constexpr int16_t kColumns = 80;
constexpr int16_t kRows = 25;

struct ConsoleState {
  uint8_t cells[kRows][kColumns];
  int16_t column = 1;  // the cursor, from 1
  int16_t row = 1;
  bool scanKept = false;  // the second code of an extended key waits
  uint8_t keptScan = 0;
  bool toneOpen = false;  // false: the terminal bell stands in for tones
};

ConsoleState console;

void BlankCells() { std::memset(console.cells, kBlank, sizeof console.cells); }

// The cells that one write changed: one run on one row, or, after a scroll or
// on more than one row, the whole screen.
struct Damage {
  bool any = false;
  bool whole = false;
  int16_t row = 0;
  int16_t first = 0;  // columns, inclusive
  int16_t last = 0;
  int bells = 0;
};

void NoteCell(Damage& damage, int16_t column, int16_t row) {
  if (damage.whole) return;
  if (!damage.any) {
    damage.any = true;
    damage.row = row;
    damage.first = damage.last = column;
  } else if (row == damage.row && column == damage.last + 1) {
    damage.last = column;
  } else {
    damage.whole = true;
  }
}

void ScrollUp(Damage& damage) {
  std::memmove(console.cells[0], console.cells[1], sizeof console.cells - sizeof console.cells[0]);
  std::memset(console.cells[kRows - 1], kBlank, sizeof console.cells[0]);
  damage.any = true;
  damage.whole = true;
}

void LineFeed(Damage& damage) {
  if (console.row == kRows) {
    ScrollUp(damage);
  } else {
    ++console.row;
  }
}

// Applies the teletype rules to the model, noting what changed.
void Apply(const uint8_t* chars, size_t count, Damage& damage) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t c = chars[i];
    switch (c) {
      case 13:
        console.column = 1;
        break;
      case 10:
        LineFeed(damage);
        break;
      case 8:
        if (console.column > 1) --console.column;
        break;
      case 7:
        ++damage.bells;
        break;
      default:
        console.cells[console.row - 1][console.column - 1] = c;
        NoteCell(damage, console.column, console.row);
        if (console.column == kColumns) {
          console.column = 1;
          LineFeed(damage);
        } else {
          ++console.column;
        }
        break;
    }
  }
}

// Brings the screen up to the model: the cursor first, so that the draw
// leaves the terminal's there, then one draw, then the bells.
void Show(const Damage& damage) {
  ScreenNoteCursor(console.column, console.row);
  if (damage.whole) {
    ScreenDrawAll(console.cells);
  } else if (damage.any) {
    ScreenDraw(damage.first, damage.row, &console.cells[damage.row - 1][damage.first - 1],
                 static_cast<int16_t>(damage.last - damage.first + 1));
  }
  for (int i = 0; i < damage.bells; ++i) ScreenBell();
}

void Write(const uint8_t* chars, size_t count) {
  Damage damage;
  Apply(chars, count, damage);
  Show(damage);
}

// The break stop: keys thrown away, "^C" and a line end at the cursor, then
// the driver ends the process.
[[noreturn]] void ActOnBreak() {
  ScreenDiscardKeys();
  console.scanKept = false;
  ClearBreakRequest();
  static const uint8_t kCaret[] = {'^', 'C', 13, 10};
  Write(kCaret, sizeof kCaret);
  BreakStop();
}

void CheckBreak() {
  if (BreakRequested()) ActOnBreak();
}

void WriteChecked(const uint8_t* chars, size_t count) {
  CheckBreak();
  Write(chars, count);
}

// Text and line end reach the screen in one draw.
void WriteLineChecked(const uint8_t* chars, size_t count) {
  CheckBreak();
  Damage damage;
  Apply(chars, count, damage);
  static const uint8_t kLineEnd[] = {13, 10};
  Apply(kLineEnd, sizeof kLineEnd, damage);
  Show(damage);
}

}  // namespace

// Exits with status 1 (from ScreenOpen) when there is no usable screen. The
// screen's checks come before anything is changed, the process's signals
// before the screen takes over.
void InitConsole() {
  ScreenOpen();
  InstallProcessSignals();
  ScreenTakeOver();
  console.toneOpen = ToneOpen();
  if (!console.toneOpen) {
    std::fprintf(stderr, "wordrt: no audio device (%s); wrong answers will sound the terminal bell\n",
                 ToneFailureReason());
    std::fflush(stderr);
  }
  console.scanKept = false;
  ClearScreen();
}

// Never acts on a break request.
void ClearScreen() {
  BlankCells();
  console.column = 1;
  console.row = 1;
  ScreenNoteCursor(1, 1);
  ScreenClear();
}

// Off the screen (column outside 1..80 or row outside 1..25): nothing changes.
void MoveCursor(int16_t column, int16_t row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  console.column = column;
  console.row = row;
  ScreenNoteCursor(column, row);
}

// A count of 0 or less writes nothing (a pending break is still acted on).
void WriteText(const uint8_t* chars, int16_t count) {
  WriteChecked(chars, count > 0 ? static_cast<size_t>(count) : 0);
}

void WriteText(uint8_t c) { WriteChecked(&c, 1); }

void WriteText(const char* cstring) {
  WriteChecked(reinterpret_cast<const uint8_t*>(cstring), std::strlen(cstring));
}

// Text and line end reach the screen in one draw.
void WriteLine(const char* cstring) {
  WriteLineChecked(reinterpret_cast<const uint8_t*>(cstring), std::strlen(cstring));
}

void WriteLine(const uint8_t* chars, int16_t count) {
  WriteLineChecked(chars, count > 0 ? static_cast<size_t>(count) : 0);
}

// Never echoes. A break request (pending, or made while waiting) never
// returns: it ends the process through the break stop.
uint8_t ReadKey() {
  CheckBreak();
  if (console.scanKept) {
    console.scanKept = false;
    return console.keptScan;
  }
  PcKey key;
  if (!ScreenReadKey(key)) ActOnBreak();
  if (key.charCode == 0) {
    console.scanKept = true;
    console.keptScan = key.scanCode;
  }
  return key.charCode;
}

// One terminal poll at most; never waits, takes nothing.
bool KeyAvailable() { return console.scanKept || ScreenKeyWaiting(); }

void StartTone(int16_t hz) {
  if (hz <= 18 || !console.toneOpen) return;
  ToneStart(hz);
}

void StopTone() {
  if (console.toneOpen) ToneStop();
}

// Busy-waits on the host clock (the fine clock may be anywhere in its tick),
// feeding a sounding tone as it goes. 0 or less returns at once.
void ConsoleDelay(int16_t ms) {
  if (ms <= 0) return;
  const int64_t endNs = HostClockNs() + int64_t{ms} * 1000000;
  while (HostClockNs() < endNs) {
    if (console.toneOpen) ToneKeepFed();
  }
}

// Without a tone device, the terminal bell and the same 100 ms.
void Beep(int16_t hz) {
  if (!console.toneOpen) {
    if (hz > 18) {
      ScreenBell();
      ConsoleDelay(100);
    }
    return;
  }
  StartTone(hz);
  ConsoleDelay(100);
  StopTone();
}

// 0 for a cell off the screen.
uint8_t ScreenCell(int16_t column, int16_t row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return 0;
  return console.cells[row - 1][column - 1];
}

int16_t CursorColumn() { return console.column; }
int16_t CursorRow() { return console.row; }
