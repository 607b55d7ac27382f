/*
 * Copies values from the runner's global settings into a struct and std::strings that the kit can
 * keep. Each copy takes what the globals hold at the moment of the call, so the mode options have
 * to be applied before it.
 */
#include "kit/wordrt/runsettings.h"

#include "control/datafiles.h"
#include "presentation/trialdisplay.h"
#include "trialfiles/experimentsettings.h"

ScreenSettings CopyScreenSettings() {
  ScreenSettings s;
  s.itiMs = settings.itiMs;
  s.delayMs = settings.delayMs;
  s.dotDelayMs = settings.dotDelayMs;
  s.primeMs = settings.primeMs;
  s.maskMs = settings.maskMs;
  s.backwardMaskMs = settings.backwardMaskMs;
  s.maskChar = settings.maskChar;
  s.dotsOn = settings.dotsOn;
  s.eraseDots = settings.eraseDots;
  s.pairsMode = settings.pairsMode;
  s.compoundMode = settings.compoundMode;
  s.utf8Text = settings.utf8Text;
  s.pauseBeforeTrial = settings.pauseBeforeTrial;
  s.waitsToOnsetMs = WaitsBeforeOnsetMs(settings);
  return s;
}

namespace {

std::string TextString(const Text& t) {
  return std::string(reinterpret_cast<const char*>(t.chars), static_cast<size_t>(t.length));
}

}  // namespace

RunFiles CopyRunFiles() {
  // Has to come first, because the return statement reads outputFileName.
  BuildOutputFileName();
  return {TextString(settings.inputFileName), TextString(settings.subjectId), TextString(outputFileName),
          TextString(settings.timingFileName)};
}

int TrialStartColumn(int displayLength) {
  // The runner's rule takes a 16-bit length, so displayLength must fit in int16_t to keep its
  // value.
  return StartColumn(static_cast<int16_t>(displayLength));
}
