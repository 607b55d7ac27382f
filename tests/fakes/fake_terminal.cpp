// Placeholder until this module is built.
#include "platform/terminal.h"
void TerminalStart() {}
void TerminalDraw(int16_t, int16_t, const uint8_t*, int16_t) {}
void TerminalDrawScreen(const uint8_t[25][80]) {}
void TerminalClear() {}
void TerminalBell() {}
void TerminalCursorOff() {}
void TerminalNoteCursor(int16_t, int16_t) {}
bool TerminalKeyWaiting() { return true; }
bool TerminalReadKey(PcKey& key) { key = PcKey{}; return true; }
void TerminalDiscardKeys() {}
bool TerminalBreakRequested() { return false; }
void TerminalClearBreak() {}
