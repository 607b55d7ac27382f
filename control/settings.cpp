// The settings of a run and the start-up that fills them.
#include "control/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/commandline.h"
#include "devices/console.h"
#include "platform/cp437.h"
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
  if (settings.utf8Text) UseUtf8Text();
  if (display[0] == '\0' || std::strcmp(display, "terminal") == 0) return;
  if (std::strcmp(display, "wayland") != 0) {
    std::fprintf(stderr, "wordrt: -display takes terminal or wayland, not \"%s\"\n", display);
    std::exit(1);
  }
  ChooseScreen(ScreenKind::kWindow, font[0] != '\0' ? font : nullptr);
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
