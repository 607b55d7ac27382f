/*
 * Fills the window interface for a build without a window: opening prints a message and exits with
 * status 1, while the other functions draw nothing, report no keys and return at once.
 */
#include <cstdio>
#include <cstdlib>

#include "platform/window.h"

const char* const kDefaultConsoleFont = "/usr/share/consolefonts/Uni2-VGA16.psf.gz";

void WindowOpen(const char*) {
  std::fputs("wordrt: this build has no window\n", stderr);
  std::exit(1);
}
void WindowTakeOver() {}
void WindowDraw(int16_t, int16_t, const uint8_t*, int16_t) {}
void WindowDrawAll(const uint8_t[25][80]) {}
void WindowClear() {}
bool WindowKeyWaiting() { return false; }
bool WindowReadKey(PcKey&) { return false; }
void WindowDiscardKeys() {}
void WindowFrameStart() {}
void WindowWaitFrames(int, int32_t) {}
void WindowShowFrame() {}
void WindowFinishTrial(ScreenTrialFrames& frames) { frames = ScreenTrialFrames{}; }
