// Placeholder until this module is built.
#include "control/commandline.h"
#include "control/driver.h"
int main(int argc, char** argv) {
  SetCommandLineArguments(argc, argv);
  RunExperiment();
}
