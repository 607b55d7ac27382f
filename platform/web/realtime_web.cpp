// Real-time scheduling in the browser: the page's own, nothing to ask for.
#include "platform/realtime.h"

void RequestRealtime() {}
bool RealtimeGranted() { return false; }
const char* RealtimeFields() { return ""; }
