// wordrt: the process's entry. The console comes first, so that a missing
// terminal ends the process before anything else happens.
#include "control/commandline.h"
#include "control/driver.h"
#include "devices/console.h"

int main(int argc, char** argv) {
  SetCommandLineArguments(argc, argv);
  InitConsole();
  RunExperiment();
}
