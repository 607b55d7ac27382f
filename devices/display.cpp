// Placeholder until this module is built.
#include "devices/display.h"
void WaitRetraceClear() {}
void HideCursor() {}
