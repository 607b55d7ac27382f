// The terminal screen (platform/screen.h): the controlling terminal
// (/dev/tty) in raw mode, drawn through terminfo, with an 80 by 25 area
// centred in it. The screen rules themselves (wrap, scroll, control codes)
// belong to devices/console; this layer only draws cells and decodes keys.
#pragma once
#include <cstdint>

#include "platform/screen.h"

// Opens /dev/tty, checks that it has at least 80 by 24 cells (at 24 rows the
// area's row 25 is kept but not shown) and sets up terminfo. When the
// terminal is missing or too small, or terminfo cannot be read: one line on
// standard error saying what failed, exit status 1.
void TerminalStart();
// Enters raw mode and keypad mode, with Ctrl-\ as the break request, gives
// the terminal back on a job-control stop and takes it again on the
// continue, and arranges that every end of the process (a fault included)
// restores the terminal.
void TerminalTakeOver();

// After a resize or a continue, the next draw, clear or blocking key wait
// first draws the whole area again from what it was last given, centred in
// the terminal's size now; the poll never does.

// A run whose texts are UTF-8 (-utf8): before TerminalStart, which then
// refuses a locale whose character set is not UTF-8.
void TerminalUseUtf8Text();
// Draws count cells of UTF-8 text from (column, row), as TerminalDraw. Each
// cluster is placed by the area's columns, not by where the terminal's own
// width rules would leave its cursor; a control character is shown as its
// code page 437 glyph and a C1 control as U+FFFD, so no byte of a text can
// steer the terminal.
void TerminalDrawText(int16_t column, int16_t row, const TextCell* cells, int16_t count);
void TerminalDrawAllText(const TextCell cells[25][80]);

// Draws count code page 437 codes as glyphs from (column, row) of the 80 by 25
// area, on one row (the caller splits at the row's end). One write(2): the
// text has left the process when this returns.
void TerminalDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count);
// Redraws the whole 80 by 25 area (after a scroll), in one write(2).
void TerminalDrawScreen(const uint8_t cells[25][80]);
// Blanks the 80 by 25 area.
void TerminalClear();
void TerminalBell();
// Cursor off for the rest of the run (back on when the process ends).
void TerminalCursorOff();
// Where the screen's cursor stands; the next draw (and the end of the
// process) puts the terminal's cursor there, so that anything else written
// to the terminal lands where the screen's next text would. No system call.
void TerminalNoteCursor(int16_t column, int16_t row);

// True when a decoded key waits, or a break request is pending. One
// non-blocking poll; never waits.
bool TerminalKeyWaiting();
// Waits for a key. False when a break request ended the wait.
bool TerminalReadKey(PcKey& key);
// Discards every key waiting.
void TerminalDiscardKeys();
