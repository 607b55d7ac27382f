// The host clock in the browser: performance.now(), the clock of the
// animation frames' timestamps and of the keys' event.timeStamp, so that the
// onset and the key need no carrying over. Its resolution is the browser's
// (5 us to 100 us, coarser where the page is not cross-origin isolated).
#include "platform/hostclock.h"

#include <emscripten.h>

int64_t HostClockNs() { return static_cast<int64_t>(emscripten_get_now() * 1e6); }
