// The settings of a run and the start-up that fills them.
#include "control/settings.h"

#include "control/commandline.h"
#include "devices/console.h"
#include "platform/cp437.h"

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
