// The window screen (platform/screen.h): a fullscreen xdg-shell window on
// the Wayland compositor named by WAYLAND_DISPLAY, showing the 80 by 25
// cells in a PSF console font scaled by the largest whole factor that fits
// the output, centred, light grey on black. Keys come from wl_keyboard
// through its keymap; frames are timed from the compositor's presentation
// feedback where it gives it.
#pragma once
#include <cstdint>

#include "platform/screen.h"

// The system's console font with a Unicode table, used when no -font is
// given.
extern const char* const kDefaultConsoleFont;

// Connects, finds the globals and reads the font (fontFile, or
// kDefaultConsoleFont when nullptr). When WAYLAND_DISPLAY is not set, the
// connection fails, a global is missing or the font cannot be read: one line
// on standard error naming what is missing, exit status 1.
void WindowOpen(const char* fontFile, const WindowChoices& choices);
// Maps the fullscreen window, waits for its first configure and its first
// frame, and learns from it whether the compositor tells presentation times
// (one warning on standard error when it does not). Each wait for the
// compositor is limited (choices.startLimitMs): on expiry one line naming
// what did not come, exit status 1.
void WindowTakeOver();
// The start-up check made by WindowTakeOver: checkFrames frames committed
// back to back (none for 0). Outside its bounds a warning naming the
// figures on standard error; with strict a refusal (exit status 1).
const DisplayCheck& WindowDisplayCheck();

// A -utf8 run (before WindowOpen): the words shaped with the font chosen
// (platform/linux/window_text.h), everything else drawn in the cells, each
// cluster as its code page 437 glyph where it has one, else '?'.
void WindowUseUtf8Text(const ShapedTextChoice& choice);
void WindowDrawText(int16_t column, int16_t row, const TextCell* cells, int16_t count);
void WindowDrawAllText(const TextCell cells[25][80]);
int32_t WindowCentreX();
void WindowShapeWord(int slot, const uint8_t* utf8, int16_t n, WordLayout& layout);
void WindowPutWord(int slot, int16_t row, int32_t x, int16_t firstLetter, int16_t lastLetter);
void WindowPutDots(int16_t row, int32_t left, int32_t right);
void WindowPutBlank(int16_t row, int32_t left, int32_t right);
void WindowPutMask(int32_t left, int32_t right, int32_t top, int32_t bottom);
bool WindowFontFacts(FontFacts& facts);
bool WindowWordShows(const uint8_t* utf8, int16_t n, char* why, size_t whySize);

void WindowDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count);
void WindowDrawAll(const uint8_t cells[25][80]);
void WindowClear();

bool WindowKeyWaiting();
bool WindowReadKey(PcKey& key);
void WindowDiscardKeys();

void WindowFrameStart();
void WindowWaitFrames(int wait, int32_t ms);
void WindowShowFrame();
void WindowFinishTrial(ScreenTrialFrames& frames);
