// Tones through the page's Web Audio: a square wave from an oscillator. The
// page opens its audio context when the subject starts the run (a browser
// lets a page sound only after a gesture); where it has none, the tones are
// silent and the run goes on. Feeding a tone is the page's own work: while
// the console delays, each call suspends to the browser for a moment, so
// that the delay does not spin.
#include "platform/tone.h"

#include <emscripten.h>

EM_JS(void, WebToneStart, (int hz), { Module.wordrtPage.toneStart(hz); });
EM_JS(void, WebToneStop, (), { Module.wordrtPage.toneStop(); });
EM_ASYNC_JS(void, WebPause, (int ms), { await Module.wordrtPage.pause(ms); });

bool ToneOpen() { return true; }
const char* ToneFailureReason() { return ""; }
void ToneStart(int16_t hz) { WebToneStart(hz); }
void ToneStop() { WebToneStop(); }
void ToneKeepFed() { WebPause(1); }
