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
#include "platform/unicodetext.h"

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
  bool utf8Text = false;  // UseUtf8Text: clusters in textCells
  TextCell textCells[kRows][kColumns];
};

ConsoleState console;

void BlankCells() {
  std::memset(console.cells, kBlank, sizeof console.cells);
  if (!console.utf8Text) return;
  for (auto& row : console.textCells)
    for (TextCell& cell : row) cell = TextCell{};
}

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
  if (console.utf8Text) {
    std::memmove(console.textCells[0], console.textCells[1], sizeof console.textCells - sizeof console.textCells[0]);
    for (TextCell& cell : console.textCells[kRows - 1]) cell = TextCell{};
  }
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

// Blanks the whole cluster that the cell (column, row) belongs to, a wide
// one's lead and tail alike, so that no half of it is left standing.
void BreakCluster(Damage& damage, int16_t column, int16_t row) {
  TextCell* cells = console.textCells[row - 1];
  int16_t lead = column;
  while (lead > 1 && cells[lead - 1].length == 0) --lead;
  const int16_t width = cells[lead - 1].length == 0 ? 1 : cells[lead - 1].span;
  if (lead == column && width <= 1) return;  // a plain cell: the write replaces it
  for (int16_t c = lead; c < lead + width && c <= kColumns; ++c) {
    cells[c - 1] = TextCell{};
    console.cells[row - 1][c - 1] = kBlank;
    NoteCell(damage, c, row);
  }
}

// Keeps of a cluster the characters that fit in a cell.
uint8_t FittingLength(const uint8_t* bytes, size_t n) {
  size_t kept = 0;
  while (kept < n) {
    uint32_t cp = 0;
    int length = 1;
    DecodeUtf8(bytes + kept, n - kept, cp, length);
    if (kept + static_cast<size_t>(length) > kCellTextMax) break;
    kept += static_cast<size_t>(length);
  }
  return static_cast<uint8_t>(kept);
}

// One cluster into the cells at the cursor, wrapping first when it does not
// fit on the row, then the cursor after it (wrapping as a single cell does).
void PutCluster(const uint8_t* bytes, size_t n, Damage& damage) {
  int16_t width = static_cast<int16_t>(ClusterColumns(bytes, n));
  if (width > kColumns) width = kColumns;
  if (console.column + width - 1 > kColumns) {
    console.column = 1;
    LineFeed(damage);
  }
  const int16_t row = console.row;
  for (int16_t c = console.column; c < console.column + width; ++c) BreakCluster(damage, c, row);
  TextCell& lead = console.textCells[row - 1][console.column - 1];
  lead.length = FittingLength(bytes, n);
  lead.span = static_cast<uint8_t>(width);
  std::memcpy(lead.bytes, bytes, lead.length);
  console.cells[row - 1][console.column - 1] = n == 1 ? bytes[0] : 0xFF;  // 0xFF: not one byte
  for (int16_t c = console.column; c < console.column + width; ++c) {
    if (c > console.column) {
      console.textCells[row - 1][c - 1] = TextCell{0, 0, {}};
      console.cells[row - 1][c - 1] = 0;
    }
    NoteCell(damage, c, row);
  }
  if (console.column + width - 1 == kColumns) {
    console.column = 1;
    LineFeed(damage);
  } else {
    console.column = static_cast<int16_t>(console.column + width);
  }
}

// The teletype rules over UTF-8 text: a control code acts alone (also the
// CR of a CR LF, which is one cluster), every other cluster is placed whole.
void ApplyUtf8(const uint8_t* chars, size_t count, Damage& damage) {
  size_t at = 0;
  while (at < count) {
    const uint8_t c = chars[at];
    if (c == 13 || c == 10 || c == 8 || c == 7) {
      Apply(&chars[at], 1, damage);
      ++at;
      continue;
    }
    const size_t n = GraphemeClusterLength(chars + at, count - at);
    PutCluster(chars + at, n, damage);
    at += n;
  }
}

// Widens a damaged run on one row to whole clusters: a run may not begin
// in a wide cluster's tail, nor end inside it.
void WidenToClusters(Damage& damage) {
  const TextCell* cells = console.textCells[damage.row - 1];
  while (damage.first > 1 && cells[damage.first - 1].length == 0) --damage.first;
  while (damage.last < kColumns && cells[damage.last].length == 0) ++damage.last;
}

// Brings the screen up to the model: the cursor first, so that the draw
// leaves the terminal's there, then one draw, then the bells.
void Show(const Damage& damage) {
  ScreenNoteCursor(console.column, console.row);
  if (console.utf8Text) {
    if (damage.whole) {
      ScreenDrawAllText(console.textCells);
    } else if (damage.any) {
      Damage run = damage;
      WidenToClusters(run);
      ScreenDrawText(run.first, run.row, &console.textCells[run.row - 1][run.first - 1],
                     static_cast<int16_t>(run.last - run.first + 1));
    }
  } else if (damage.whole) {
    ScreenDrawAll(console.cells);
  } else if (damage.any) {
    ScreenDraw(damage.first, damage.row, &console.cells[damage.row - 1][damage.first - 1],
                 static_cast<int16_t>(damage.last - damage.first + 1));
  }
  for (int i = 0; i < damage.bells; ++i) ScreenBell();
}

// The teletype rules for the run's kind of text.
void ApplyText(const uint8_t* chars, size_t count, Damage& damage) {
  if (console.utf8Text) {
    ApplyUtf8(chars, count, damage);
  } else {
    Apply(chars, count, damage);
  }
}

void Write(const uint8_t* chars, size_t count) {
  Damage damage;
  ApplyText(chars, count, damage);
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
  ApplyText(chars, count, damage);
  static const uint8_t kLineEnd[] = {13, 10};
  Apply(kLineEnd, sizeof kLineEnd, damage);
  Show(damage);
}

}  // namespace

void UseUtf8Text() {
  console.utf8Text = true;
  ScreenUseUtf8Text();
}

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

const uint8_t* ScreenCellText(int16_t column, int16_t row, int& n) {
  n = 0;
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return console.textCells[0][0].bytes;
  const TextCell& cell = console.textCells[row - 1][column - 1];
  n = cell.length;
  return cell.bytes;
}

int16_t CursorColumn() { return console.column; }
int16_t CursorRow() { return console.row; }
