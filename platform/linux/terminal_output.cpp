// The terminal's output: code page 437 glyphs, the 80 by 25 area centred in
// the terminal, cells drawn through terminfo with an explicit cursor placement
// before every run (never through the terminal's own wrap or scroll), the
// redraw from the mirror after a resize or a continue, and the restoring of
// the terminal at the end.
//
// Sections: output buffer; glyphs and geometry; control bytes; redraw and
// restore; drawing.
#include <errno.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>

#include "platform/cp437.h"
#include "platform/linux/terminal_linux.h"
#include "platform/terminal.h"
#include "platform/unicodetext.h"

// term.h defines macros for every capability name (lines, columns, bell...);
// it comes last and only the ti* functions are used.
#include <term.h>

namespace {

// ---- Output buffer ----------------------------------------------------------

void Append(const char* bytes, size_t n) {
  if (n > sizeof tty.out - tty.outLength) n = sizeof tty.out - tty.outLength;
  std::memcpy(tty.out + tty.outLength, bytes, n);
  tty.outLength += n;
}

int AppendChar(int c) {
  if (tty.outLength < sizeof tty.out) tty.out[tty.outLength++] = static_cast<char>(c);
  return c;
}

// A capability string with its padding handled by tputs.
void AppendCap(const char* cap) {
  if (cap != nullptr) tputs(cap, 1, AppendChar);
}

// Terminal row and column from 0.
void AppendMove(int row, int column) { AppendCap(tiparm(tty.caps.cup, row, column)); }

// Writes out the whole of bytes with write(2), retrying after a signal. A
// terminal that has gone swallows the rest: screen output never fails.
// Async-signal-safe.
void WriteAll(const char* bytes, size_t n) {
  while (n > 0) {
    const ssize_t done = write(tty.fd, bytes, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += done;
    n -= static_cast<size_t>(done);
  }
}

// Writes out the buffer. A job-control stop that came in the middle (its
// handler would have put its bytes inside this output) is taken now.
void Flush() {
  outputBusy = 1;
  WriteAll(tty.out, tty.outLength);
  outputBusy = 0;
  tty.outLength = 0;
  if (stopDeferred) {
    stopDeferred = 0;
    raise(SIGTSTP);
  }
}

// ---- Geometry -----------------------------------------------------------------

// Cells from column (from 1) on row, clipped to a terminal smaller than the
// area. The terminal's cursor is then known to stand after them, unless they
// reached the last column, where terminals differ.
void AppendCells(int column, int row, const uint8_t* codes, int count) {
  tty.cursorKnown = false;
  if (row + tty.originRow > tty.termRows) return;
  const int room = tty.termColumns - tty.originColumn - (column - 1);
  if (count > room) count = room;
  if (count <= 0) return;
  AppendMove(tty.originRow + row - 1, tty.originColumn + column - 1);
  for (int i = 0; i < count; ++i) {
    const Glyph& g = tty.glyphs[codes[i]];
    Append(g.bytes, g.length);
  }
  if (column + count <= kTtyColumns) {
    tty.cursorKnown = true;
    tty.cursorColumn = column + count;
    tty.cursorRow = row;
  }
}

// One cluster's characters, each that could steer the terminal shown as a
// glyph instead: C0 controls and DEL as code page 437 shows them, C1
// controls as U+FFFD.
void AppendCluster(const TextCell& cell) {
  size_t at = 0;
  while (at < cell.length) {
    uint32_t cp = 0;
    int n = 1;
    if (!DecodeUtf8(cell.bytes + at, cell.length - at, cp, n)) cp = 0xFFFD;
    if (cp < 0x20 || cp == 0x7F) {
      int glyphLength = 0;
      const char* glyph = Cp437Glyph(static_cast<uint8_t>(cp), glyphLength);
      Append(glyph, static_cast<size_t>(glyphLength));
    } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0xFFFD) {
      Append("\xEF\xBF\xBD", 3);
    } else {
      Append(reinterpret_cast<const char*>(cell.bytes + at), static_cast<size_t>(n));
    }
    at += static_cast<size_t>(n);
  }
}

// UTF-8 cells from column on row, clipped as AppendCells. Each cluster after
// one that is not ASCII gets a cursor placement of its own, since the
// terminal's idea of that cluster's width may differ from the area's.
void AppendTextCells(int column, int row, const TextCell* cells, int count) {
  tty.cursorKnown = false;
  if (row + tty.originRow > tty.termRows) return;
  const int room = tty.termColumns - tty.originColumn - (column - 1);
  bool placed = false;
  for (int i = 0; i < count; ++i) {
    const TextCell& cell = cells[i];
    if (cell.length == 0) continue;  // the tail of a wide cluster
    if (i + cell.span > room) break;
    if (!placed) AppendMove(tty.originRow + row - 1, tty.originColumn + column - 1 + i);
    AppendCluster(cell);
    placed = cell.length == 1 && cell.bytes[0] >= 0x20 && cell.bytes[0] < 0x7F;
  }
}

void AppendScreen() {
  for (int row = 1; row <= kTtyRows; ++row) {
    if (tty.utf8Text) {
      AppendTextCells(1, row, tty.textMirror[row - 1], kTtyColumns);
    } else {
      AppendCells(1, row, tty.mirror[row - 1], kTtyColumns);
    }
  }
}

// The terminal's cursor to the screen's, where the screen's rules and the
// terminal's differ (after a wrap, a line end, a clear, a centred origin), so
// that whatever else reaches the terminal lands where the next text would.
// Left alone when the screen's cursor is outside the terminal.
void AppendFollowCursor() {
  if (tty.cursorKnown && tty.cursorColumn == tty.notedColumn && tty.cursorRow == tty.notedRow) return;
  const int row = tty.originRow + tty.notedRow - 1;
  const int column = tty.originColumn + tty.notedColumn - 1;
  if (row >= tty.termRows || column >= tty.termColumns) return;
  AppendMove(row, column);
  tty.cursorKnown = true;
  tty.cursorColumn = tty.notedColumn;
  tty.cursorRow = tty.notedRow;
}

// The redraw's part of a draw: after a resize or a continue, keypad mode and
// the cursor's state set again, the terminal cleared and the whole area drawn
// from the mirror, which already holds the draw's own cells.
void AppendRedraw() {
  if (!redrawRequested) return;
  redrawRequested = 0;
  ReadSize();
  AppendCap(tty.caps.smkx);
  if (tty.cursorHidden) AppendCap(tty.caps.civis);
  AppendCap(tty.caps.clear);
  AppendScreen();
}

// ---- Control bytes for the handlers ---------------------------------------------

ControlBytes* building = nullptr;

int AppendControlChar(int c) {
  if (building->length < sizeof building->bytes) building->bytes[building->length++] = static_cast<char>(c);
  return c;
}

void AddControlCap(ControlBytes& bytes, const char* cap) {
  if (cap == nullptr) return;
  building = &bytes;
  tputs(cap, 1, AppendControlChar);
  building = nullptr;
}

}  // namespace

// ---- Glyphs and geometry ------------------------------------------------------

void BuildGlyphs(bool utf8) {
  for (int code = 0; code < 256; ++code) {
    Glyph& g = tty.glyphs[code];
    if (utf8) {
      int n = 0;
      const char* bytes = Cp437Glyph(static_cast<uint8_t>(code), n);
      std::memcpy(g.bytes, bytes, static_cast<size_t>(n));
      g.length = static_cast<uint8_t>(n);
    } else {
      g.bytes[0] = code == 0 ? ' ' : (code >= 32 && code < 127) ? static_cast<char>(code) : '?';
      g.length = 1;
    }
  }
}

// A terminal smaller than the area has the area's cell (1, 1) in its own
// top left corner; a larger one has the area in its middle.
void ReadSize() {
  winsize ws{};
  if (ioctl(tty.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    tty.termColumns = ws.ws_col;
    tty.termRows = ws.ws_row;
  } else {
    tty.termColumns = tigetnum("cols");
    tty.termRows = tigetnum("lines");
  }
  tty.originColumn = tty.termColumns > kTtyColumns ? (tty.termColumns - kTtyColumns) / 2 : 0;
  tty.originRow = tty.termRows > kTtyRows ? (tty.termRows - kTtyRows) / 2 : 0;
}

void BuildControlBytes() {
  tty.restore.length = 0;
  AddControlCap(tty.restore, tty.caps.cnorm);
  AddControlCap(tty.restore, tty.caps.rmkx);
  tty.stop.length = 0;
  AddControlCap(tty.stop, tty.caps.clear);
  AddControlCap(tty.stop, tty.caps.cnorm);
  AddControlCap(tty.stop, tty.caps.rmkx);
}

void WriteKeypadOn() {
  tty.outLength = 0;
  AppendCap(tty.caps.smkx);
  Flush();
}

void WriteControlBytes(const ControlBytes& bytes) { WriteAll(bytes.bytes, bytes.length); }

// ---- Redraw and restore -----------------------------------------------------------

void RedrawIfRequested() {
  if (!redrawRequested) return;
  tty.outLength = 0;
  AppendRedraw();
  AppendFollowCursor();
  Flush();
}

// Every end of the process that runs exit handlers: the cursor to where the
// screen's next text would go (left alone when it is there already, so that
// a report written after the screen stays), visible, keypad mode off, the
// modes as they were. The handlers leave the terminal alone from here on.
void RestoreTerminal() {
  if (!rawActive) return;
  rawActive = 0;
  tty.outLength = 0;
  AppendFollowCursor();
  Append(tty.restore.bytes, tty.restore.length);
  WriteAll(tty.out, tty.outLength);
  tty.outLength = 0;
  tcsetattr(tty.fd, TCSADRAIN, &tty.saved);
}

// ---- Drawing ----------------------------------------------------------------------

namespace {

// Sends one draw in one write: the whole area again when a redraw is due
// (after a resize or a stop), else what append puts out; then the cursor.
template <typename AppendChange>
void SendDraw(AppendChange append) {
  tty.outLength = 0;
  if (redrawRequested) {
    AppendRedraw();
  } else {
    append();
  }
  AppendFollowCursor();
  Flush();
}

}  // namespace

// Cells outside the 80 by 25 area are cut off.
void TerminalDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count) {
  if (row < 1 || row > kTtyRows || column < 1 || column > kTtyColumns || count <= 0) return;
  if (count > kTtyColumns - column + 1) count = static_cast<int16_t>(kTtyColumns - column + 1);
  std::memcpy(&tty.mirror[row - 1][column - 1], codes, static_cast<size_t>(count));
  SendDraw([&] { AppendCells(column, row, codes, count); });
}

// Cells outside the 80 by 25 area are cut off.
void TerminalDrawText(int16_t column, int16_t row, const TextCell* cells, int16_t count) {
  if (row < 1 || row > kTtyRows || column < 1 || column > kTtyColumns || count <= 0) return;
  if (count > kTtyColumns - column + 1) count = static_cast<int16_t>(kTtyColumns - column + 1);
  std::memcpy(&tty.textMirror[row - 1][column - 1], cells, sizeof(TextCell) * static_cast<size_t>(count));
  SendDraw([&] { AppendTextCells(column, row, cells, count); });
}

void TerminalDrawAllText(const TextCell cells[25][80]) {
  std::memcpy(tty.textMirror, cells, sizeof tty.textMirror);
  SendDraw(AppendScreen);
}

void TerminalDrawScreen(const uint8_t cells[25][80]) {
  std::memcpy(tty.mirror, cells, sizeof tty.mirror);
  SendDraw(AppendScreen);
}

// Clears the whole terminal, so nothing stays outside the area either.
void TerminalClear() {
  std::memset(tty.mirror, ' ', sizeof tty.mirror);
  for (auto& row : tty.textMirror)
    for (TextCell& cell : row) cell = TextCell{};
  tty.outLength = 0;
  if (redrawRequested) {
    AppendRedraw();  // clears too, and draws the blank area when there is no clear
  } else if (tty.caps.clear != nullptr) {
    AppendCap(tty.caps.clear);
    tty.cursorKnown = false;
  } else {
    AppendScreen();
  }
  AppendFollowCursor();
  Flush();
}

void TerminalBell() {
  tty.outLength = 0;
  if (tty.caps.bel != nullptr) {
    AppendCap(tty.caps.bel);
  } else {
    AppendChar(7);
  }
  Flush();
}

void TerminalCursorOff() {
  tty.cursorHidden = true;
  tty.outLength = 0;
  AppendCap(tty.caps.civis);
  Flush();
}

// Taken up by the next draw and by the end of the process.
void TerminalNoteCursor(int16_t column, int16_t row) {
  tty.notedColumn = column;
  tty.notedRow = row;
}
