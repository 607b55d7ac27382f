// Placeholder until this module is built.
#include "devices/console.h"
void InitConsole() {}
void ClearScreen() {}
void MoveCursor(int16_t, int16_t) {}
void WriteText(const uint8_t*, int16_t) {}
void WriteText(uint8_t) {}
void WriteText(const char*) {}
void WriteLine(const char*) {}
void WriteLine(const uint8_t*, int16_t) {}
uint8_t ReadKey() { return 0; }
bool KeyAvailable() { return true; }
void StartTone(int16_t) {}
void StopTone() {}
void ConsoleDelay(int16_t) {}
void Beep(int16_t) {}
uint8_t ScreenCell(int16_t, int16_t) { return 32; }
int16_t CursorColumn() { return 1; }
int16_t CursorRow() { return 1; }
