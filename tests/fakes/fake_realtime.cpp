// The real-time request for unit tests: never asked, nothing got.
#include "platform/realtime.h"

void RequestRealtime() {}
bool RealtimeGranted() { return false; }
const char* RealtimeFields() { return ""; }
