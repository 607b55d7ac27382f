// The experiment driver: start-up, the trial loop with its break screen and
// fixation, and the finish.
#include "control/driver.h"

#include <cstdlib>

#include "control/datafiles.h"
#include "control/settings.h"
#include "devices/console.h"
#include "devices/display.h"
#include "devices/fineclock.h"
#include "devices/timingaudit.h"
#include "devices/waits.h"
#include "platform/dosfile.h"
#include "platform/stops.h"
#include "presentation/response.h"
#include "presentation/trialdisplay.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/stimulusreader.h"
#include "trialfiles/timinglog.h"

namespace {

constexpr int16_t kCentreColumn = 40;
constexpr uint8_t kRestartKey = 'C';
constexpr uint8_t kStartKey = ' ';

// Reads keys until one is key; every other key is consumed and ignored. The
// two halves of an extended key count as keys of their own.
void WaitForKey(uint8_t key) {
  while (ReadKey() != key) {
  }
}

// True when -pause was given and trialNumber, taken as a real number, equals
// its value. Without -pause there is no break screen, also not at the trial
// numbered 0 that a file of more than 65,535 trials reaches when the 16-bit
// counter wraps.
bool BreakScreenDue() {
  return settings.pauseGiven && static_cast<double>(trialNumber) == settings.pauseBeforeTrial;
}

// The break screen: the message centred on row 13 until a capital C, then a
// cleared screen.
void ShowBreakScreen() {
  MoveCursor(static_cast<int16_t>(kCentreColumn - breakMessage.length / 2), 13);
  WriteLine(breakMessage.chars, breakMessage.length);
  WaitForKey(kRestartKey);
  ClearScreen();
}

// The fixation star (row 13 for pairs without a prime time, else row 12),
// the cursor back to row 12, and the wait for the space bar.
void ShowFixation() {
  int16_t starRow = (settings.pairsMode && settings.primeMs == 0) ? 13 : 12;
  MoveCursor(kCentreColumn, starRow);
  WriteText(static_cast<uint8_t>('*'));
  MoveCursor(kCentreColumn, 12);
  WaitForKey(kStartKey);
}

// Closes the stimulus file, then the results file (which writes out its
// buffer), then the timing log when there is one; any failure is an error
// stop.
void CloseDataFiles() {
  CloseFile(stimulusFile);
  if (int error = IoResult(); error != 0) IoErrorStop(error, kPlaceCloseStimulus);
  CloseFile(resultsFile);
  if (int error = IoResult(); error != 0) IoErrorStop(error, kPlaceCloseResults);
  if (!timingAuditOn) return;
  CloseFile(timingFile);
  if (int error = IoResult(); error != 0) IoErrorStop(error, kPlaceCloseTiming);
}

}  // namespace

// ReadSettings, then OpenDataFiles. Returns only with complete settings and
// both files open; otherwise the process has ended (usage, refusal, error
// stop).
void InitExperiment() {
  ReadSettings();
  OpenDataFiles();
}

// Start-up, the trial loop until the stimulus file is at its end, the finish
// with exit status 0. Every other end (usage, refusal, error stop, break
// stop) happens inside the operations it calls. Never returns.
void RunExperiment() {
  StartFineClock();
  HideCursor();
  InitExperiment();

  while (!StimulusFileAtEnd()) {
    ClearScreen();
    ++trialNumber;
    if (BreakScreenDue()) ShowBreakScreen();
    ShowFixation();
    ClearScreen();
    AuditedWaitMs(TimedWait::kIti, settings.itiMs);  // widened with its sign
    ReadTrial();
    PresentTrial();
    trialResult.trialNumber = trialNumber;
    WriteTrialResult();
    WriteTimingLine();  // after the record, with the audit on
  }

  ClearScreen();
  WriteLine("Finished.  Thank you for your participation.");
  CloseDataFiles();
  StopFineClock();
  std::exit(0);
}
