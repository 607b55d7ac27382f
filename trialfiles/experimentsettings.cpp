// The one record of the run's settings.
#include "trialfiles/experimentsettings.h"

ExperimentSettings settings;
uint8_t dotChar = 32;
