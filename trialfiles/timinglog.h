// The timing log: a CSV file beside the results, one line per trial with
// what the timing audit (devices/timingaudit.h) saw, written after the
// trial's record and outside the timed window, through the file's
// 128-character buffer. Lines end in CR LF.
//
// Line 1, the header line: "# wordrt timing log" and key=value fields for
// the machine, the run and the verdict's thresholds. Line 2: the column
// names (TimingColumns). Then one line per trial; a value the kernel does
// not give is an empty field, and so are the window's columns (the refresh,
// the onset's source and flags, the frames each wait asked for and was
// shown, the marks of the trial's frames, the key's own times) on the
// terminal. The browser's screen check adds its figures to the header.
#pragma once
#include <cstddef>
#include <cstdint>

#include "devices/timingaudit.h"
#include "platform/dosfile.h"
#include "trialfiles/text.h"

extern DosFile timingFile;  // created by control/datafiles when -timing is given

// The column names, comma-separated: the waits' columns in the order of
// kTimedWaitNames.
const char* TimingColumns();
// "presented", "frame-callback", "commit", "raf"; "" for none.
const char* OnsetSourceName(OnsetSource source);
// The trial's frame verdict. "ok" when the onset's time came from the
// compositor, every wait's presented duration lies within a quarter period
// of the frames it asked for, every presented time within a quarter period
// of the grid of the trial's first, and the compositor's counter (where it
// counts vblanks) agrees; "wrong" when a wait was shown for other frames (by
// its presented duration, or without presented times by its vblanks), a
// time lies off the grid or the counter disagrees; "unknown" when the
// compositor did not tell, or a frame it discarded may have been shown all
// the same. Pure.
const char* FrameVerdictName(const ScreenTrialFrames& frames);
// The same verdict, and into detail (NUL-ended, cut to size) what made it
// other than ok, items separated by "|": a wait's name and its presented
// frames ("prime 3.60"), "prime counter 4" for the counter's other count,
// "prime unknown", "grid 0.48" for the largest distance from the grid in
// periods, "onset uncertain" (discarded, shown again), "onset frame-callback"
// (or "onset commit") for an onset not presented. Pure.
const char* JudgeFrames(const ScreenTrialFrames& frames, char* detail, size_t size);

// The facts of the machine and the run that the header line records.
struct TimingLogStart {
  const char* version = "";
  const char* kernel = "";
  const char* clockSource = "";
  int32_t cpus = -1;
  int32_t cpu = -1;
  int64_t startSeconds = 0;  // UTC, seconds since 1970
  const uint8_t* resultsName = nullptr;
  int16_t resultsNameLength = 0;
  bool window = false;                     // the window's verdict and thresholds
  const DisplayCheck* display = nullptr;   // the window's start-up check, where made
  const char* realtime = nullptr;          // what real-time priority the run got, key=value fields
  // The window's font in a -utf8 run (fontFile nullptr: none): its file,
  // its version, the em in pixels and in degrees (-1: not known).
  const char* fontFile = nullptr;
  const char* fontVersion = "";
  double fontPixels = -1;
  double fontDegrees = -1;
  const char* screenFacts = "";  // the screen's own words (ScreenLogFacts), last
};

// The header line without its line end into out (NUL-ended, cut to size);
// returns its length. Blanks, controls and bytes beyond ASCII in the names
// are shown as "?", so that every field stays one word. Pure.
int FormatTimingHeader(char* out, size_t size, const TimingLogStart& start);
// One trial's line without its line end into out (NUL-ended, cut to size):
// the trial number, the reaction time as the results file writes it, and
// timing's fields; returns its length. Pure.
int FormatTimingLine(char* out, size_t size, int16_t trialNumber, double reactionTimeMs,
                     const TrialTiming& timing);

// Writes the header line and the column names to the newly created
// timingFile, with the machine's facts read now; a failed write is an error
// stop.
void WriteTimingLogStart(const Text& resultsName);
// With the audit on: the line of the trial just recorded (trialResult and
// trialTiming), then clears trialTiming for the next trial. A failed write
// is an error stop. Nothing with the audit off.
void WriteTimingLine();
