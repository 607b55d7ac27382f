// The settings of a run and the start-up that fills them.
#include "control/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/commandline.h"
#include "devices/console.h"
#include "platform/cp437.h"
#include "platform/frameclock.h"
#include "platform/screen.h"

namespace {

constexpr uint8_t kCentredDot = 0xFA;  // code page 437's small centred dot

}  // namespace

// Every field of settings to its default, breakMessage included. Leaves
// dotChar, trialNumber and the files alone.
void SetDefaultSettings() {
  settings = ExperimentSettings{};
  SetText(settings.experimentName, "dummy");
  SetText(settings.subjectId, "00");
  SetText(settings.inputFileName, "infile.dat");
  SetText(breakMessage, "** You will now receive a short break **");
}

namespace {

// The window's start-up check and nothing else: its figures on standard
// output; exit status 0 within its bounds, 1 outside (or refused).
[[noreturn]] void CheckDisplayAlone() {
  ScreenOpen();
  ScreenTakeOver();
  char figures[400];
  FormatDisplayFigures(ScreenDisplayCheck(), figures, sizeof figures);
  std::printf("%s\n", figures);
  std::fflush(stdout);
  std::exit(ScreenDisplayCheck().withinBounds ? 0 : 1);
}

}  // namespace

void ChooseDisplay() {
  if (ArgumentCount() == 0) return;
  SetDefaultSettings();
  ParseCommandLine();
  static char display[256];
  static char font[256];
  std::memcpy(display, settings.displayName.chars, static_cast<size_t>(settings.displayName.length));
  display[settings.displayName.length] = '\0';
  std::memcpy(font, settings.fontFileName.chars, static_cast<size_t>(settings.fontFileName.length));
  font[settings.fontFileName.length] = '\0';
  const bool window = std::strcmp(display, "wayland") == 0;
  if (display[0] != '\0' && !window && std::strcmp(display, "terminal") != 0) {
    std::fprintf(stderr, "wordrt: -display takes terminal or wayland, not \"%s\"\n", display);
    std::exit(1);
  }
  if (settings.displayCheckOnly && !window) {
    std::fputs("wordrt: -check checks a display: it needs -display wayland\n", stderr);
    std::exit(1);
  }
  ShapedTextChoice choice;
  if (settings.utf8Text) {
    choice.font = font;
    choice.size = settings.fontSize;
    choice.degrees = settings.fontSizeDegrees;
    choice.viewingDistanceCm = settings.viewingDistanceCm;
    choice.screenWidthCm = settings.screenWidthCm;
    choice.maskText = settings.maskText.chars;
    choice.maskLength = settings.maskText.length;
    choice.maskCode = settings.maskChar;
  }
  if (!window) {
    if (settings.utf8Text) UseUtf8Text(choice);
    return;
  }
  WindowChoices choices;
  choices.startLimitMs = settings.displayTimeoutMs;
  choices.strict = settings.displayStrict;
  choices.checkFrames = settings.displayCheckFrames;
  choices.rtToEvent = settings.rtFromEvent;
  // With -utf8, -font names the font the words are shaped with, not the
  // cells' console font.
  ChooseScreen(ScreenKind::kWindow, font[0] != '\0' && !settings.utf8Text ? font : nullptr, choices);
  if (settings.utf8Text) UseUtf8Text(choice);
  if (settings.displayCheckOnly) CheckDisplayAlone();
}

// Defaults, a cleared screen, the command line (ShowUsage ends the process
// when there is no argument, RefuseCommandLine when it asks for what cannot
// be run), trialNumber 0, and dotChar chosen from dotsOn
// only after the whole command line has been read.
void ReadSettings() {
  SetDefaultSettings();
  ClearScreen();
  ParseCommandLine();
  if (const char* reason = CommandLineRefusal()) RefuseCommandLine(reason);
  trialNumber = 0;
  dotChar = settings.dotsOn ? kCentredDot : kBlank;
}
