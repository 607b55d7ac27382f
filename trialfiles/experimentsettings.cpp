// The one record of the run's settings.
#include "trialfiles/experimentsettings.h"

#include "platform/cp437.h"

ExperimentSettings settings;
uint8_t dotChar = kBlank;
int16_t trialNumber = 0;
Text breakMessage;
