// wordrt: the process's entry. The console comes first, so that a missing
// terminal ends the process before anything else happens; only the refusal to
// read the trials from the terminal itself comes before it, since it touches
// nothing.
#include "control/commandline.h"
#include "control/datafiles.h"
#include "control/driver.h"
#include "devices/console.h"

int main(int argc, char** argv) {
  SetCommandLineArguments(argc, argv);
  RefuseTerminalStimulus();
  InitConsole();
  RunExperiment();
}
