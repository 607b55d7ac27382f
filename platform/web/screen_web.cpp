// The browser screen (platform/screen.h): the only screen of the browser
// build. The 80 by 25 cells are drawn here, in the PSF font the page placed
// at /run/font.psf, into an image of 80 by 25 glyphs, light grey on black;
// the page (wordrt-page.js) puts that image on a fullscreen canvas in the
// animation frame it must land on, scaled by the largest whole factor that
// fits and centred.
//
// Every wait suspends to the browser (Asyncify) until an animation frame or
// an event: nothing here spins. A wait is a whole number of frames, counted
// from the timestamps requestAnimationFrame gives (performance.now's clock,
// the host clock here): the writes before a wait are put on the canvas in
// the first frame of the wait, and the wait returns in the frame before the
// one the next change must land on. The onset is the timestamp of the frame
// that put the stimulus on the canvas; the key's time is its keydown's
// event.timeStamp, on the same clock.
//
// The page's side of each call is named in the EM_JS bodies: Module.wordrtPage.
#include <emscripten.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/frameclock.h"
#include "platform/hostclock.h"
#include "platform/linux/window_keys.h"
#include "platform/psffont.h"
#include "platform/screen.h"
#include "platform/signals.h"

// ---- The page's calls ------------------------------------------------------------

// Waits for the next animation frame; when present is 1, the image is put on
// the canvas in that frame's callback. The frame's timestamp (ms).
EM_ASYNC_JS(double, WebNextFrame, (int present), { return await Module.wordrtPage.nextFrame(present); });
// Waits for the next keydown, focus change or animation frame, whichever
// comes first.
EM_ASYNC_JS(void, WebNextEvent, (), { await Module.wordrtPage.nextEvent(); });
// Takes the oldest key the page holds: 1 and its fields, else 0.
EM_JS(int, WebTakeKey, (uint32_t* keysym, uint32_t* utf32, int* modifiers, double* timeMs), {
  const key = Module.wordrtPage.takeKey();
  if (!key) return 0;
  HEAPU32[keysym >> 2] = key.keysym;
  HEAPU32[utf32 >> 2] = key.utf32;
  HEAP32[modifiers >> 2] = (key.ctrl ? 1 : 0) | (key.alt ? 2 : 0);
  HEAPF64[timeMs >> 3] = key.timeStamp;
  return 1;
});
// 1 when the page lost the keyboard or was hidden since the last call.
EM_JS(int, WebFocusLostSince, (), { return Module.wordrtPage.focusLostSince(); });
// The onset's frame (for whoever watches the page).
EM_JS(void, WebNoteOnset, (double timeMs), { Module.wordrtPage.noteOnset(timeMs); });
// Where the image lies in the module's memory: its rows stride pixels
// apart, width by height pixels used.
EM_JS(void, WebSetImage, (const uint32_t* pixels, int stride, int width, int height), {
  Module.wordrtPage.setImage(HEAPU8, pixels, stride, width, height);
});
// The frame period the page's screen check measured (ms), and its facts for
// the timing log's header into out (key=value words).
EM_JS(double, WebCheckedPeriodMs, (), { return Module.wordrtPage.checkedPeriodMs(); });
EM_JS(void, WebCheckFacts, (char* out, int size), { stringToUTF8(Module.wordrtPage.checkFacts(), out, size); });

namespace {

constexpr uint32_t kForeground = 0xFFAAAAAA;  // the VGA's light grey, as RGBA bytes in memory
constexpr uint32_t kBackground = 0xFF000000;
constexpr const char* kFontPath = "/run/font.psf";
constexpr int kKeyQueueMax = 32;
// A frame that lasts more than this many periods was missed.
constexpr int64_t kDroppedNumerator = 3;
constexpr int64_t kDroppedDenominator = 2;
// The periods the running estimate of the refresh is taken over.
constexpr int kPeriodsKept = 15;

struct QueuedKey {
  PcKey key;
  int64_t timeNs;
};

struct WaitRecord {
  bool made = false;
  int32_t asked = 0;
  int64_t startNs = -1;  // the timestamp of the wait's first frame
  int64_t endNs = -1;    // the timestamp of the frame after it (the next change)
};

struct Trial {
  WaitRecord waits[kScreenWaitsMax];
  int openWait = -1;     // the wait whose end is the next frame put up
  int64_t onsetNs = -1;
  int32_t dropped = 0;
  bool focusLost = false;
};

struct WebScreen {
  PsfFont font;
  int width = 0;
  int height = 0;
  bool dirty = false;
  bool utf8Text = false;
  bool atFrameStart = false;  // a wait has just ended in a frame's callback
  int64_t lastFrameNs = -1;   // the latest frame a wait saw, -1 after a pause
  int64_t periods[kPeriodsKept] = {};
  int periodCount = 0;
  int64_t refreshNs = 0;
  QueuedKey keys[kKeyQueueMax];
  int keyHead = 0;
  int keyCount = 0;
  Trial trial;
};

WebScreen s;
// The image: room for 80 by 25 glyphs of the largest font.
uint32_t pixels[25 * kPsfMaxHeight][80 * kPsfMaxWidth];

int64_t MsToNs(double ms) { return static_cast<int64_t>(ms * 1e6 + (ms >= 0 ? 0.5 : -0.5)); }

[[noreturn]] void Refuse(const char* why) {
  std::fprintf(stderr, "wordrt: %s\n", why);
  std::exit(1);
}

void ReadFont() {
  static uint8_t bytes[1 << 16];
  FILE* file = std::fopen(kFontPath, "rb");
  if (file == nullptr) Refuse("the page holds no font for the screen");
  const size_t n = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  const char* why = "";
  if (!ParsePsfFont(bytes, n, s.font, why)) {
    std::fprintf(stderr, "wordrt: the screen's font is no usable PSF font: %s\n", why);
    std::exit(1);
  }
}

void DrawCell(int column, int row, uint8_t code) {
  const int x0 = (column - 1) * s.font.width;
  const int y0 = (row - 1) * s.font.height;
  const uint32_t* glyph = s.font.glyphs[code];
  for (int y = 0; y < s.font.height; ++y) {
    const uint32_t bits = glyph[y];
    uint32_t* out = &pixels[y0 + y][x0];
    for (int x = 0; x < s.font.width; ++x) out[x] = ((bits >> (31 - x)) & 1) != 0 ? kForeground : kBackground;
  }
  s.dirty = true;
}

// ---- Frames ------------------------------------------------------------------------

// The refresh: the median of the latest frame periods, else the screen
// check's figure.
void NotePeriod(int64_t periodNs) {
  if (periodNs <= 0) return;
  for (int i = kPeriodsKept - 1; i > 0; --i) s.periods[i] = s.periods[i - 1];
  s.periods[0] = periodNs;
  if (s.periodCount < kPeriodsKept) ++s.periodCount;
  int64_t sorted[kPeriodsKept];
  std::memcpy(sorted, s.periods, sizeof sorted);
  for (int i = 1; i < s.periodCount; ++i)
    for (int j = i; j > 0 && sorted[j] < sorted[j - 1]; --j) {
      const int64_t t = sorted[j];
      sorted[j] = sorted[j - 1];
      sorted[j - 1] = t;
    }
  s.refreshNs = sorted[s.periodCount / 2];
}

// A frame a wait saw: its period counts toward the refresh unless it was
// missed, and a missed one counts as dropped in the trial.
void SeeFrame(int64_t frameNs) {
  if (s.lastFrameNs >= 0) {
    const int64_t periodNs = frameNs - s.lastFrameNs;
    if (periodNs * kDroppedDenominator > s.refreshNs * kDroppedNumerator) {
      ++s.trial.dropped;
    } else {
      NotePeriod(periodNs);
    }
  }
  s.lastFrameNs = frameNs;
}

// The writes so far are put on the canvas in the next frame; its timestamp.
// The wait that was open ends there.
int64_t PutUp() {
  const int64_t frameNs = MsToNs(WebNextFrame(1));
  s.dirty = false;
  SeeFrame(frameNs);
  if (s.trial.openWait >= 0) {
    s.trial.waits[s.trial.openWait].endNs = frameNs;
    s.trial.openWait = -1;
  }
  s.atFrameStart = false;
  if (WebFocusLostSince() != 0) s.trial.focusLost = true;
  return frameNs;
}

// ---- Keys --------------------------------------------------------------------------

// Moves the page's keys into the queue as the PC's codes; a break key is a
// break request.
void TakeKeys() {
  uint32_t keysym = 0, utf32 = 0;
  int modifiers = 0;
  double timeMs = 0;
  while (WebTakeKey(&keysym, &utf32, &modifiers, &timeMs) != 0) {
    WindowKeyInput input;
    input.keysym = keysym;
    input.utf32 = utf32;
    input.ctrl = (modifiers & 1) != 0;
    input.alt = (modifiers & 2) != 0;
    PcKey key;
    const WindowKeyAction action = MapWindowKey(input, key);
    if (action == WindowKeyAction::kBreak) RequestBreak();
    if (action != WindowKeyAction::kKey || s.keyCount >= kKeyQueueMax) continue;
    s.keys[(s.keyHead + s.keyCount) % kKeyQueueMax] = QueuedKey{key, MsToNs(timeMs)};
    ++s.keyCount;
  }
}

// The writes so far reach the canvas before a key is waited for.
void PutUpBeforeKeys() {
  if (!s.dirty) return;
  PutUp();
  s.lastFrameNs = -1;  // the frames of a key wait are not watched
}

}  // namespace

// ---- The screen --------------------------------------------------------------------

void ChooseScreen(ScreenKind, const char*, const WindowChoices&) {}  // the browser has one screen, with its own font
// The Wayland window's start-up check; the browser makes its own (ScreenLogFacts).
const DisplayCheck& ScreenDisplayCheck() {
  static const DisplayCheck none;
  return none;
}
ScreenKind ChosenScreen() { return ScreenKind::kWindow; }

// UTF-8 text (-utf8) is drawn with the browser's own text shaping: its
// place is beside the image, in the page's canvas; until the page draws it,
// a -utf8 run is refused, as in the window.
void ScreenUseUtf8Text(const ShapedTextChoice&) { s.utf8Text = true; }
void ScreenDrawText(int16_t, int16_t, const TextCell*, int16_t) {}
void ScreenDrawAllText(const TextCell[25][80]) {}
bool ScreenShapesWords() { return false; }
int32_t ScreenCentreX() { return 0; }
void ScreenShapeWord(int, const uint8_t*, int16_t, WordLayout& layout) { layout = WordLayout{}; }
void ScreenPutWord(int, int16_t, int32_t, int16_t, int16_t) {}
void ScreenPutDots(int16_t, int32_t, int32_t) {}
void ScreenPutBlank(int16_t, int32_t, int32_t) {}
void ScreenPutMask(int32_t, int32_t, int32_t, int32_t) {}
bool ScreenWordShows(const uint8_t*, int16_t, char*, size_t) { return true; }
bool ScreenFontFacts(FontFacts&) { return false; }

void ScreenOpen() {
  if (s.utf8Text) Refuse("-utf8 runs in the terminal; the browser shows code page 437 only");
  ReadFont();
  s.width = 80 * s.font.width;
  s.height = 25 * s.font.height;
  const double periodMs = WebCheckedPeriodMs();
  if (!(periodMs > 0)) Refuse("the page gave no frame period: its screen check did not run");
  s.refreshNs = MsToNs(periodMs);
}

void ScreenTakeOver() {
  WebSetImage(&pixels[0][0], 80 * kPsfMaxWidth, s.width, s.height);
  ScreenClear();
}

void ScreenDraw(int16_t column, int16_t row, const uint8_t* codes, int16_t count) {
  for (int16_t i = 0; i < count && column + i <= 80; ++i) DrawCell(column + i, row, codes[i]);
}

void ScreenDrawAll(const uint8_t cells[25][80]) {
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) DrawCell(column, row, cells[row - 1][column - 1]);
}

void ScreenClear() {
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) pixels[y][x] = kBackground;
  s.dirty = true;
}

void ScreenBell() {}             // the tone device is the only sound
void ScreenCursorOff() {}        // no cursor is ever drawn
void ScreenNoteCursor(int16_t, int16_t) {}

// Never spins: with no key waiting, suspends until the next key, focus
// change or frame, then looks again.
bool ScreenKeyWaiting() {
  TakeKeys();
  if (s.keyCount > 0 || BreakRequested()) return true;
  WebNextEvent();
  TakeKeys();
  return s.keyCount > 0 || BreakRequested();
}

bool ScreenReadKey(PcKey& key) {
  PutUpBeforeKeys();
  for (;;) {
    TakeKeys();
    if (BreakRequested()) return false;
    if (s.keyCount > 0) {
      key = s.keys[s.keyHead].key;
      s.keyHead = (s.keyHead + 1) % kKeyQueueMax;
      --s.keyCount;
      return true;
    }
    WebNextEvent();
  }
}

void ScreenDiscardKeys() {
  TakeKeys();
  s.keyCount = 0;
  s.keyHead = 0;
}

bool ScreenCountsFrames() { return true; }

// A frame has begun when a wait has just ended in one; otherwise the next
// is waited for, the writes so far put up in it.
void ScreenFrameStart() {
  if (s.atFrameStart) return;
  PutUp();
  s.atFrameStart = true;
}

void ScreenWaitFrames(int wait, int32_t ms) {
  if (wait < 0 || wait >= kScreenWaitsMax) return;
  WaitRecord& record = s.trial.waits[wait];
  record = WaitRecord{};
  record.made = true;
  record.asked = FramesFor(ms, s.refreshNs);  // the window's rule (platform/frameclock.h)
  if (record.asked == 0) return;
  record.startNs = PutUp();
  s.trial.openWait = wait;
  // The frames are counted by their timestamps, so that a frame the browser
  // missed does not lengthen the wait: it returns in the frame before the
  // one asked + start lands on.
  while (RoundDiv(s.lastFrameNs - record.startNs, s.refreshNs) < record.asked - 1) SeeFrame(MsToNs(WebNextFrame(0)));
  s.atFrameStart = true;
}

void ScreenShowFrame() {
  s.trial.onsetNs = PutUp();
  WebNoteOnset(static_cast<double>(s.trial.onsetNs) / 1e6);
}

// Each wait's frames shown: from its first frame's timestamp to the next
// change's, in periods.
void ScreenFinishTrial(ScreenTrialFrames& out) {
  out = ScreenTrialFrames{};
  out.counted = true;
  out.onsetSource = OnsetSource::kAnimationFrame;
  out.onsetNs = s.trial.onsetNs;
  out.refreshNs = s.refreshNs;
  out.discardedFrames = s.trial.dropped;
  if (WebFocusLostSince() != 0) s.trial.focusLost = true;
  out.focusLost = s.trial.focusLost;
  TakeKeys();
  if (s.keyCount > 0) {  // the answer, not yet read
    out.keyNs = s.keys[s.keyHead].timeNs;
    out.keyEventMs = out.keyNs / 1000000;
  }
  for (int i = 0; i < kScreenWaitsMax; ++i) {
    const WaitRecord& wait = s.trial.waits[i];
    FrameWaitRecord& record = out.waits[i];
    record.made = wait.made;
    record.askedFrames = wait.asked;
    if (!wait.made) continue;
    if (wait.asked == 0) {
      record.shownFrames = 0;
      continue;
    }
    if (wait.startNs < 0 || wait.endNs < 0) continue;
    record.shownFrames = static_cast<int32_t>(RoundDiv(wait.endNs - wait.startNs, s.refreshNs));
    if (record.shownFrames > record.askedFrames) ++out.lateFrames;
    if (record.shownFrames < record.askedFrames) ++out.earlyFrames;
  }
  s.trial = Trial{};
  s.lastFrameNs = -1;
}

const char* ScreenLogFacts() {
  static char facts[512];
  WebCheckFacts(facts, sizeof facts);
  return facts;
}
