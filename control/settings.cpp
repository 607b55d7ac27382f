// Placeholder until this module is built.
#include "control/settings.h"
ExperimentSettings settings;
uint8_t dotChar = 32;
void SetDefaultSettings() {}
void InitExperiment() {}
