// The settings of a run as the kit needs them, copied from the runner's own
// record once wordrt's options are applied (ApplyModeOptions): what shapes
// the subject's screen, and the waits before each onset computed by the
// runner's own rule.
#pragma once
#include <string>

struct ScreenSettings {
  int itiMs = 500, delayMs = 90, dotDelayMs = 0, primeMs = 0;
  int maskMs = 0, backwardMaskMs = 0;  // the masks of primed pairs
  unsigned char maskChar = '#';
  bool dotsOn = true, eraseDots = false, pairsMode = false, compoundMode = false;
  bool utf8Text = false;  // -utf8: the texts are UTF-8
  double pauseBeforeTrial = 0;
  // From the space bar to onset: every wait of the trial as wordrt waits it
  // (no dot delay without dots, a negative wait as none, the prime's masks).
  int waitsToOnsetMs = 0;
};

// The runner's current settings.
ScreenSettings CopyScreenSettings();

// The files of the run, as wordrt with the applied options names them: the
// stimulus file (-input), the subject (-subject), the results file and the
// timing log (-timing; empty without it).
struct RunFiles {
  std::string stimulusFile;
  std::string subject;
  std::string resultsFile;
  std::string timingLog;
};
RunFiles CopyRunFiles();

// The column where every row of a trial begins: 40 - displayLength / 2.
int TrialStartColumn(int displayLength);
