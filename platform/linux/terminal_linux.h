// The Linux terminal's shared state, between its start (terminal_linux.cpp),
// its output (terminal_output.cpp: drawing, redraw, restoring) and its input
// (terminal_input.cpp: keys, the Escape wait, signals). Private to
// platform/linux; the rest of the system sees platform/terminal.h only.
#pragma once
#include <signal.h>
#include <termios.h>

#include <cstddef>
#include <cstdint>

#include "platform/keydecoder.h"
#include "platform/terminal.h"

constexpr int kTtyColumns = 80;  // the screen model's size
constexpr int kTtyRows = 25;
constexpr int kTtyMinRows = 24;  // a 24-row terminal hides row 25 of the model
constexpr int kKeyQueueMax = 32;  // like the BIOS buffer

struct Glyph {
  char bytes[4];
  uint8_t length;
};

struct Capabilities {
  const char* cup = nullptr;    // cursor placement
  const char* clear = nullptr;  // clear the whole terminal
  const char* civis = nullptr;  // cursor off
  const char* cnorm = nullptr;  // cursor on
  const char* smkx = nullptr;   // keypad mode on
  const char* rmkx = nullptr;   // keypad mode off
  const char* bel = nullptr;
};

// Fixed byte strings that the signal handlers write as they are: worked out
// at the start, never changed afterwards.
struct ControlBytes {
  char bytes[256];
  size_t length = 0;
};

struct Tty {
  int fd = -1;
  termios saved{};  // the modes found at the start
  termios raw{};    // the run's modes
  Capabilities caps;
  ControlBytes restore;  // cursor on, keypad off
  ControlBytes stop;     // a job-control stop: cleared, then as restore

  // Output.
  int termColumns = 0;  // the terminal's size
  int termRows = 0;
  int originColumn = 0;  // 0-based terminal position of cell (1, 1)
  int originRow = 0;
  Glyph glyphs[256];
  uint8_t mirror[kTtyRows][kTtyColumns];  // the console's screen model, for a redraw
  bool utf8Text = false;  // -utf8: the console hands TextCells, mirrored here
  TextCell textMirror[kTtyRows][kTtyColumns];
  bool cursorHidden = false;
  int16_t notedColumn = 1;  // the screen's cursor
  int16_t notedRow = 1;
  bool cursorKnown = false;  // the terminal's cursor, in the area's cells
  int cursorColumn = 0;
  int cursorRow = 0;
  char out[16384];
  size_t outLength = 0;

  // Input.
  KeyDecoder decoder;
  PcKey keys[kKeyQueueMax];
  int keyHead = 0;
  int keyCount = 0;
  int64_t heldSinceNs = 0;  // when the decoder began holding bytes
};

extern Tty tty;

// Set by the signal handlers, taken up by the main flow.
extern volatile sig_atomic_t redrawRequested;  // resized or continued: redraw from the mirror
extern volatile sig_atomic_t rawActive;        // the run's modes are set: handlers restore them
extern volatile sig_atomic_t outputBusy;       // a write(2) of the output is under way
extern volatile sig_atomic_t stopDeferred;     // a stop came during such a write

// ---- terminal_linux.cpp ----

// A terminfo string capability, or nullptr when the terminal has none.
const char* StringCap(const char* name);

// ---- terminal_output.cpp ----

// UTF-8 glyphs of code page 437, or ASCII with '?' where the locale cannot
// show them. Never a control byte.
void BuildGlyphs(bool utf8);
// The terminal's size from the kernel (terminfo when the kernel has none), and
// the area centred in it.
void ReadSize();
// Fills tty.restore and tty.stop from the capabilities.
void BuildControlBytes();
// Keypad mode on, for the start.
void WriteKeypadOn();
// The exit hook: the cursor where the screen's next text would go, visible,
// keypad off, the modes as found. Once.
void RestoreTerminal();
// After a resize or a continue: the modes' output side set again and the
// whole area drawn from the mirror, centred in the terminal's size now.
// Nothing when neither happened.
void RedrawIfRequested();
// Async-signal-safe: writes the bytes to the terminal, ignoring failures.
void WriteControlBytes(const ControlBytes& bytes);

// ---- terminal_input.cpp ----

// The key table: the decoder's own sequences and terminfo's.
void LoadKeys();
// Job control, resize, and the terminal's restore on a fault.
void InstallTerminalSignals();
