// The screen chosen at start: every screen operation goes to the terminal or
// to the window.
#include <cstdio>
#include <cstdlib>

#include "platform/screen.h"
#include "platform/terminal.h"
#include "platform/window.h"

namespace {
// Until ChooseScreen runs, every call here is routed to the terminal.
ScreenKind chosen = ScreenKind::kTerminal;
// Only the pointer is kept, so the string must stay valid until ScreenOpen has passed it on.
const char* chosenFont = nullptr;
WindowChoices chosenChoices;
// Has static lifetime because ScreenDisplayCheck hands out a reference to it.
const DisplayCheck kNoCheck;
// Set by ScreenUseUtf8Text and not cleared again; the shaping queries below need both this and the
// window.
bool utf8Text = false;

bool InWindow() { return chosen == ScreenKind::kWindow; }
}  // namespace

// Call this before the other operations: each one tests the choice afresh, so a later change would
// send calls to a screen that was never opened.
void ChooseScreen(ScreenKind kind, const char* fontFile, const WindowChoices& choices) {
  chosen = kind;
  chosenFont = fontFile;
  chosenChoices = choices;
}

const DisplayCheck& ScreenDisplayCheck() { return InWindow() ? WindowDisplayCheck() : kNoCheck; }

ScreenKind ChosenScreen() { return chosen; }

// For the terminal this must precede ScreenOpen, because TerminalStart reads the flag to refuse a
// locale that is not UTF-8. The terminal takes nothing from the choice argument.
void ScreenUseUtf8Text(const ShapedTextChoice& choice) {
  utf8Text = true;
  if (InWindow()) {
    WindowUseUtf8Text(choice);
  } else {
    TerminalUseUtf8Text();
  }
}

void ScreenOpen() {
  if (InWindow()) {
    WindowOpen(chosenFont, chosenChoices);
  } else {
    TerminalStart();
  }
}

// Follows ScreenOpen: on the terminal, the opening step makes the checks that may refuse the run,
// and only this one sets raw mode.
void ScreenTakeOver() {
  if (InWindow()) {
    WindowTakeOver();
  } else {
    TerminalTakeOver();
  }
}

void ScreenDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count) {
  if (InWindow()) {
    WindowDraw(column, row, codes, count);
  } else {
    TerminalDraw(column, row, codes, count);
  }
}

void ScreenDrawText(int16_t column, int16_t row, const TextCell* cells, int16_t count) {
  if (InWindow()) {
    WindowDrawText(column, row, cells, count);
  } else {
    TerminalDrawText(column, row, cells, count);
  }
}

void ScreenDrawAllText(const TextCell cells[25][80]) {
  if (InWindow()) {
    WindowDrawAllText(cells);
  } else {
    TerminalDrawAllText(cells);
  }
}

// A terminal showing UTF-8 text still answers false, since it places whole cells and shapes
// nothing.
bool ScreenShapesWords() { return InWindow() && utf8Text; }
int32_t ScreenCentreX() { return InWindow() ? WindowCentreX() : 0; }

void ScreenShapeWord(int slot, const uint8_t* utf8, int16_t n, WordLayout& layout) {
  if (InWindow()) {
    WindowShapeWord(slot, utf8, n, layout);
  } else {
    // The caller gets an empty layout rather than whatever its variable held before.
    layout = WordLayout{};
  }
}

void ScreenPutWord(int slot, int16_t row, int32_t x, int16_t firstLetter, int16_t lastLetter) {
  if (InWindow()) WindowPutWord(slot, row, x, firstLetter, lastLetter);
}

void ScreenPutDots(int16_t row, int32_t left, int32_t right) {
  if (InWindow()) WindowPutDots(row, left, right);
}

void ScreenPutBlank(int16_t row, int32_t left, int32_t right) {
  if (InWindow()) WindowPutBlank(row, left, right);
}

void ScreenPutMask(int32_t left, int32_t right, int32_t top, int32_t bottom) {
  if (InWindow()) WindowPutMask(left, right, top, bottom);
}

// True without asking when no shaping applies, and then the why buffer is left unwritten; read it
// only after a false result.
bool ScreenWordShows(const uint8_t* utf8, int16_t n, char* why, size_t whySize) {
  return !(InWindow() && utf8Text) || WindowWordShows(utf8, n, why, whySize);
}

bool ScreenFontFacts(FontFacts& facts) { return InWindow() && utf8Text && WindowFontFacts(facts); }

void ScreenDrawAll(const uint8_t cells[25][80]) {
  if (InWindow()) {
    WindowDrawAll(cells);
  } else {
    TerminalDrawScreen(cells);
  }
}

void ScreenClear() {
  if (InWindow()) {
    WindowClear();
  } else {
    TerminalClear();
  }
}

void ScreenBell() {
  if (!InWindow()) TerminalBell();  // a window has no bell: the tone device is the only sound
}

void ScreenCursorOff() {
  if (!InWindow()) TerminalCursorOff();  // the window never draws one
}

void ScreenNoteCursor(int16_t column, int16_t row) {
  if (!InWindow()) TerminalNoteCursor(column, row);
}

// On the terminal, true can also mean a break request, in which case ScreenReadKey returns false
// and gives no key.
bool ScreenKeyWaiting() { return InWindow() ? WindowKeyWaiting() : TerminalKeyWaiting(); }

bool ScreenReadKey(PcKey& key) { return InWindow() ? WindowReadKey(key) : TerminalReadKey(key); }

void ScreenDiscardKeys() {
  if (InWindow()) {
    WindowDiscardKeys();
  } else {
    TerminalDiscardKeys();
  }
}

bool ScreenCountsFrames() { return InWindow(); }

void ScreenFrameStart() {
  if (InWindow()) WindowFrameStart();
}

// On the terminal this returns at once without waiting ms, so a caller must check
// ScreenCountsFrames and time itself another way.
void ScreenWaitFrames(int wait, int32_t ms) {
  if (InWindow()) WindowWaitFrames(wait, ms);
}

void ScreenShowFrame() {
  if (InWindow()) WindowShowFrame();
}

void ScreenFinishTrial(ScreenTrialFrames& frames) {
  if (InWindow()) {
    WindowFinishTrial(frames);
  } else {
    frames = ScreenTrialFrames{};
  }
}

const char* ScreenLogFacts() { return ""; }
