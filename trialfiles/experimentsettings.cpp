// The one record of the run's settings.
#include "trialfiles/experimentsettings.h"

#include "platform/cp437.h"

ExperimentSettings settings;
uint8_t dotChar = kBlank;
