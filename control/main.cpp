// wordrt: the process's entry. The console comes first, so that a missing
// terminal ends the process before anything else happens; only the refusal to
// read the trials from the terminal itself and of an existing timing log, and
// the choice of the screen (-display), come before it, since they touch
// nothing.
#include "control/commandline.h"
#include "control/datafiles.h"
#include "control/driver.h"
#include "control/settings.h"
#include "devices/console.h"

int main(int argc, char** argv) {
  SetCommandLineArguments(argc, argv);
  RefuseTerminalStimulus();
  RefuseExistingTimingLog();
  ChooseDisplay();
  InitConsole();
  RunExperiment();
}
