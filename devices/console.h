// Console services: the 80 by 25 text screen, the keyboard and the tones.
// The screen model here is the truth; the screen (terminal or window)
// follows it.
#pragma once
#include <cstdint>

// Sets up the chosen screen (exit 1 when it is missing or unusable), the
// process's signals and the tone device (a line on standard error when there
// is none: the screen's bell then stands in for the tones). First thing in
// the process.
void InitConsole();

// Before InitConsole, for a run whose texts are UTF-8 (-utf8): from then on
// WriteText takes UTF-8, and each grapheme cluster fills as many cells as
// a terminal gives it (two for East Asian wide ones); a cluster that does
// not fit on the row goes to the next. The control codes (13, 10, 8, 7) act
// as before.
void UseUtf8Text();

// All cells blank, cursor at column 1, row 1.
void ClearScreen();
// Cursor to (column, row); a position off the screen is ignored.
void MoveCursor(int16_t column, int16_t row);
// Text from the cursor on: after column 80 at column 1 of the next row, below
// row 25 the screen scrolls up; 13 to column 1, 10 down a row, 8 left (not past
// column 1), 7 the bell; every other code shows its glyph. On the screen when
// it returns. A pending break request is acted on first.
void WriteText(const uint8_t* chars, int16_t count);
void WriteText(uint8_t c);
void WriteText(const char* cstring);
// The same followed by a line end (CR LF).
void WriteLine(const char* cstring);
void WriteLine(const uint8_t* chars, int16_t count);

// Waits for a key and returns its character code, no echo; a key without one
// gives 0 and keeps its scan code for the next ReadKey. A pending break
// request is acted on first.
uint8_t ReadKey();
// True when a key or a kept scan code waits (or a break is pending, so that
// a polling loop ends and its ReadKey acts on it). Never waits, takes nothing.
bool KeyAvailable();

// Tones: hz of 18 or less changes nothing.
void StartTone(int16_t hz);
void StopTone();
// Busy-waits about ms milliseconds on the host clock, not the fine clock.
void ConsoleDelay(int16_t ms);
// StartTone(hz), ConsoleDelay(100), StopTone().
void Beep(int16_t hz);

// The screen model, for tests and tools.
uint8_t ScreenCell(int16_t column, int16_t row);
// The UTF-8 cluster standing in a cell (empty for a tail or a cell off the
// screen), in a run with UseUtf8Text. No terminating NUL; n gets its length.
const uint8_t* ScreenCellText(int16_t column, int16_t row, int& n);
int16_t CursorColumn();
int16_t CursorRow();
