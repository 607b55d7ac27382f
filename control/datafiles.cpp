// Placeholder until this module is built.
#include "control/datafiles.h"
Text outputFileName;
DosFile stimulusFile;
DosFile resultsFile;
void BuildOutputFileName() {}
void OpenDataFiles() {}
