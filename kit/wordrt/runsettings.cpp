#include "kit/wordrt/runsettings.h"

#include "presentation/trialdisplay.h"
#include "trialfiles/experimentsettings.h"

ScreenSettings CopyScreenSettings() {
  ScreenSettings s;
  s.itiMs = settings.itiMs;
  s.delayMs = settings.delayMs;
  s.dotDelayMs = settings.dotDelayMs;
  s.primeMs = settings.primeMs;
  s.dotsOn = settings.dotsOn;
  s.eraseDots = settings.eraseDots;
  s.pairsMode = settings.pairsMode;
  s.compoundMode = settings.compoundMode;
  s.pauseBeforeTrial = settings.pauseBeforeTrial;
  s.waitsToOnsetMs = WaitsBeforeOnsetMs(settings);
  return s;
}
