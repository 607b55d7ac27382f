// Placeholder until this module is built.
#include "platform/dosfile.h"
void AssignFile(DosFile&, const uint8_t*, int16_t) {}
void ResetFile(DosFile&) {}
void RewriteFile(DosFile&) {}
void CloseFile(DosFile&) {}
int IoResult() { return 0; }
const char* IoErrorReason() { return ""; }
int PeekFileChar(DosFile&) { return -1; }
int ReadFileChar(DosFile&) { return -1; }
void WriteFileChar(DosFile&, uint8_t) {}
void WriteOutFileBuffer(DosFile&) {}
int DosErrorNumber(int, bool) { return 162; }
