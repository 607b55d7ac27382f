// The screen and keyboard that stand in for the PC's text screen: the
// terminal (platform/terminal.h) or a Wayland window (platform/window.h),
// chosen once at start; the browser build links its own (platform/web). The console (devices/console) is the truth about
// the 80 by 25 cells; a screen only shows them and gives keys.
//
// The terminal shows each draw when the call returns. The window gathers the
// draws between two waits into one frame: a frame is committed when a wait
// begins (ScreenWaitFrames), at onset (ScreenShowFrame) and before a key is
// waited for, and a wait is a whole number of the output's refresh periods
// counted from the time the compositor says the frame was shown.
#pragma once
#include <cstddef>
#include <cstdint>

// A key as the PC's keyboard BIOS gives it: a character code, or 0 and a
// scan code for a key without one.
struct PcKey {
  uint8_t charCode = 0;
  uint8_t scanCode = 0;
};

enum class ScreenKind : uint8_t { kTerminal, kWindow };

// The window's choices at start; the terminal has none.
struct WindowChoices {
  int32_t startLimitMs = 2000;  // each wait for the compositor at start
  int32_t checkFrames = 120;    // frames of the start-up check of the display
  bool strict = false;          // refuse a display the check finds outside its bounds
  bool rtToEvent = false;       // the reaction time to the key's kernel time, where valid
};

// Before ScreenOpen; the terminal unless told otherwise. fontFile: a PSF
// font for the window, or nullptr for the system's console font.
void ChooseScreen(ScreenKind kind, const char* fontFile, const WindowChoices& choices = WindowChoices{});
ScreenKind ChosenScreen();

// The checks that may refuse the run: one line on standard error saying
// what is missing, exit status 1. Changes nothing that must be put back.
void ScreenOpen();
// After the process's signals are set up: the terminal in raw mode, or the
// window shown; every end of the process puts back what this changed.
void ScreenTakeOver();

// ---- UTF-8 text (-utf8) ----------------------------------------------------

// One cell of a screen that shows UTF-8 text: a grapheme cluster's bytes
// (cut after the last whole character that fits), and the columns it takes;
// the cells to the right of a wide cluster are its tail (length 0).
constexpr int kCellTextMax = 32;
struct TextCell {
  uint8_t length = 1;   // 0: the tail of the wide cluster to the left
  uint8_t span = 1;     // the columns the lead takes, 1 or more
  uint8_t bytes[kCellTextMax] = {' '};
};

// What a -utf8 run asks of the window's text: the font (a fontconfig family
// or a file; nullptr or empty: "Noto Sans"), the em's size in pixels or in
// degrees of visual angle (0: 32 pixels), the geometry a size in degrees
// needs, and the mask's letters (empty: the mask character's glyph).
struct ShapedTextChoice {
  const char* font = nullptr;
  double size = 0;
  bool degrees = false;
  double viewingDistanceCm = 0;
  double screenWidthCm = 0;
  const uint8_t* maskText = nullptr;
  int16_t maskLength = 0;
  uint8_t maskCode = '#';
};

// Before ScreenOpen, for a run whose texts are UTF-8: the console then
// hands the screen TextCells instead of code page 437 codes, and the window
// shapes the trial's words itself (ScreenShapesWords). The terminal refuses
// a locale that is not UTF-8, the window a font it cannot use; both at
// ScreenOpen or ScreenTakeOver: one line on standard error, exit 1.
void ScreenUseUtf8Text(const ShapedTextChoice& choice);
// count cells from (column, row), on one row, as ScreenDraw; the first cell
// is never a tail.
void ScreenDrawText(int16_t column, int16_t row, const TextCell* cells, int16_t count);
void ScreenDrawAllText(const TextCell cells[25][80]);

// ---- Shaped words (the window in a -utf8 run) --------------------------------

// True when the screen lays the trial's words out itself, in pixels: the
// display sequence then draws its rows 11 to 14 through the calls below
// instead of writing cells. Rows are the font's lines, row 12's centred on
// the screen; x is in pixels from the screen's left edge.
bool ScreenShapesWords();

// A shaped word: where each letter (grapheme cluster, from 1) stands, as the
// union of its glyphs' pen boxes, in pixels from the word's origin, left to
// right as shown (a right-to-left word's first letter at the right); its
// whole advance; its box, the font's line over the pen path grown by any
// ink beyond them, y down from the baseline.
constexpr int kWordLettersMax = 255;
struct WordLayout {
  int16_t letters = 0;
  int32_t left[kWordLettersMax + 1] = {};   // [i] for letter i; empty (right <= left) for a letter
  int32_t right[kWordLettersMax + 1] = {};  // with no glyph of its own (inside a ligature)
  int32_t advance = 0;
  int32_t boxLeft = 0, boxRight = 0, boxTop = 0, boxBottom = 0;
};
// The screen's middle column of pixels.
int32_t ScreenCentreX();
// Shapes a word into slot 0 (the stimulus) or 1 (the second word) and gives
// its layout. Before the sequence: shaping allocates.
void ScreenShapeWord(int slot, const uint8_t* utf8, int16_t n, WordLayout& layout);
// Into the writes of the next frame: the letters first to last of slot's
// word, its origin at x on row, their pen boxes cleared over the row's line
// first (as a cell is, when a letter is written into it).
void ScreenPutWord(int slot, int16_t row, int32_t x, int16_t firstLetter, int16_t lastLetter);
// Dots over [left, right) of row, as many as fit, centred in it.
void ScreenPutDots(int16_t row, int32_t left, int32_t right);
// The row's line cleared over [left, right).
void ScreenPutBlank(int16_t row, int32_t left, int32_t right);
// The mask's letters repeated over the box, line under line, until it is
// covered; y from row 12's baseline, down.
void ScreenPutMask(int32_t left, int32_t right, int32_t top, int32_t bottom);

// Whether the screen can show a word as one: false with why (one clause,
// such as "has 中 (U+4E2D), which font F lacks") for a word with a
// character the font lacks, one wider than the screen, or one that mixes
// letters of both directions. True where the screen shapes no words.
bool ScreenWordShows(const uint8_t* utf8, int16_t n, char* why, size_t whySize);

// The run's font as the timing log names it: its file and version, the em
// in pixels and in degrees (-1: no viewing distance and screen width given).
struct FontFacts {
  char file[512] = {};
  char version[128] = {};
  double pixels = 0;
  double degrees = -1;
};
// False where the screen shapes no words.
bool ScreenFontFacts(FontFacts& facts);

// count code page 437 codes from (column, row) of the 80 by 25 area, on one
// row (the caller splits at the row's end).
void ScreenDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count);
// The whole area again (after a scroll).
void ScreenDrawAll(const uint8_t cells[25][80]);
void ScreenClear();
void ScreenBell();
// Cursor off for the rest of the run.
void ScreenCursorOff();
// Where the console's cursor stands. No system call.
void ScreenNoteCursor(int16_t column, int16_t row);

// True when a key waits, or a break request is pending. Never blocks.
bool ScreenKeyWaiting();
// Waits for a key. False when a break request ended the wait.
bool ScreenReadKey(PcKey& key);
// Discards every key waiting.
void ScreenDiscardKeys();

// ---- Frames (the window; the terminal has none) ----------------------------

// Room for the waits of a trial, by the caller's numbering of them.
constexpr int kScreenWaitsMax = 8;

// What a frame's time was taken from: the compositor's presentation
// feedback, else the frame callback's arrival, else the commit itself; in
// the browser, the timestamp of the animation frame that drew it.
enum class OnsetSource : uint8_t { kNone, kPresented, kFrameCallback, kCommit, kAnimationFrame };

// wp_presentation's flags, as the compositor gives them.
constexpr uint32_t kPresentedVsync = 0x1;
constexpr uint32_t kPresentedHwClock = 0x2;
constexpr uint32_t kPresentedHwCompletion = 0x4;
constexpr uint32_t kPresentedZeroCopy = 0x8;

// Where a key's own time came from.
enum class KeyTimeSource : uint8_t { kNone, kKernel, kEventMs };

struct FrameWaitRecord {
  bool made = false;
  int32_t askedFrames = 0;
  int32_t shownFrames = -1;  // -1: not known
  // The presented time of the change after the wait less that of its own
  // first frame; -1 where either time is not known (or not presented).
  int64_t shownNs = -1;
  // The compositor's counter over the same two frames, where it was taken
  // to count vblanks at both; -1 where it was not.
  int32_t counterFrames = -1;
};

// One trial's frames, from the wait after the fixation to the key.
struct ScreenTrialFrames {
  bool counted = false;        // the screen has frames (the window)
  OnsetSource onsetSource = OnsetSource::kNone;
  uint32_t onsetFlags = 0;
  int64_t onsetNs = -1;        // CLOCK_MONOTONIC of the onset frame
  // The onset frame was reported discarded and its content committed again:
  // it may have been on screen from its own vblank (onsetEarliestNs) on, and
  // surely was from onsetNs, the presented time of the frame that showed it
  // again.
  bool onsetUncertain = false;
  int64_t onsetEarliestNs = -1;
  int64_t refreshNs = -1;      // the refresh period the trial was timed with
  int32_t lateFrames = 0;      // frames shown later than their vblank
  int32_t earlyFrames = 0;     // frames shown before it
  int32_t discardedFrames = 0; // frames the compositor never showed
  // The presented times' largest distance from the grid of the trial's first
  // one (its time plus whole periods); -1 with fewer than two.
  int64_t gridOffsetNs = -1;
  bool focusLost = false;      // the keyboard left the window during the trial
  int64_t keyEventMs = -1;     // the compositor's time of the answering key
  int64_t keyKernelNs = -1;    // its kernel time, where the compositor gives it
  // The key's time on the onset's clock, where one of the two above falls
  // between the poll before the one that read it and that read (the
  // kernel's in ns, else the event's ms as its middle, + 0.5 ms); -1: none.
  int64_t keyTimeNs = -1;
  KeyTimeSource keyTimeSource = KeyTimeSource::kNone;
  bool rtToEvent = false;      // the reaction time counts to keyTimeNs (kernel only)
  // The answering key's own time on the host clock, where the screen gives
  // one on the onset's clock (the browser's event.timeStamp): the reaction
  // time counts to it.
  int64_t keyNs = -1;
  FrameWaitRecord waits[kScreenWaitsMax];
};

// The start-up check of the display: frames committed back to back and the
// presented intervals between them. made is false on the terminal.
struct DisplayCheck {
  bool made = false;
  bool presented = false;   // the compositor told presentation times
  int32_t intervals = 0;    // intervals between presented frames measured
  int64_t refreshNs = -1;   // the refresh the compositor reported
  int64_t sdNs = -1;        // SD of the intervals' distances from whole periods
  int64_t worstNs = -1;     // the largest such distance
  int32_t offGrid = 0;      // intervals more than a quarter period from whole periods
  uint32_t flags = 0;       // the flags every presented frame had
  const char* clock = "";   // the presentation clock: "monotonic", "monotonic_raw", ...
  bool withinBounds = false;  // presented, SD at most 0.5 ms, at most 1 % off the grid, vsync
};
// The check made at ScreenTakeOver (a record with made false elsewhere).
const DisplayCheck& ScreenDisplayCheck();

// True for a screen whose changes are frames at the output's refresh.
bool ScreenCountsFrames();
// Until the start of a frame.
void ScreenFrameStart();
// The writes since the last frame become one frame; returns when the next
// change must be drawn to land ms (rounded to whole frames, at least one
// when ms is above 0) after it. wait: the caller's number for the wait (0 to
// kScreenWaitsMax - 1), under which the frames asked and shown are kept.
void ScreenWaitFrames(int wait, int32_t ms);
// The writes since the last frame become one frame: the onset's.
void ScreenShowFrame();
// After the key: waits (bounded) until the onset frame's time is known,
// then gives the trial's frames and starts the next trial's record.
void ScreenFinishTrial(ScreenTrialFrames& frames);
// What the screen adds to the timing log's header: key=value words, one
// space before each; "" for none. The browser's screen check gives its
// figures here.
const char* ScreenLogFacts();
