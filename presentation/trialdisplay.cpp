// Placeholder until this module is built.
#include "presentation/trialdisplay.h"
int16_t StartColumn(int16_t displayLength) { return static_cast<int16_t>(40 - displayLength / 2); }
int16_t ConditionOffset(int16_t) { return 0; }
void PresentTrial() {}
