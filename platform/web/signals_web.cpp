// The page has no signals: a break request comes from the break keys
// (Ctrl+Break, Ctrl+\), which the screen turns into RequestBreak, and a
// fault ends the module, after which the page hands over what was saved.
#include "platform/signals.h"

namespace {
bool breakRequested = false;
}  // namespace

void InstallProcessSignals() {}
void SetFaultRestore(void (*)()) {}

bool BreakRequested() { return breakRequested; }
void RequestBreak() { breakRequested = true; }
void ClearBreakRequest() { breakRequested = false; }

void AddBreakSignals(sigset_t&) {}
