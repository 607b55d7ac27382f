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
// The trial's frame verdict: "ok" when every wait was shown for the frames
// it asked for and the onset's time came from the compositor, "wrong" when
// a wait was shown for other frames or a frame was thrown away, "unknown"
// when the compositor did not tell. Pure.
const char* FrameVerdictName(const ScreenTrialFrames& frames);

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
