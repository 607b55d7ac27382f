// Placeholder until this module is built.
#include "platform/tone.h"
bool ToneOpen() { return false; }
const char* ToneFailureReason() { return "not built"; }
void ToneStart(int16_t) {}
void ToneStop() {}
void ToneKeepFed() {}
