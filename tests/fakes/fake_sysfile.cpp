// Placeholder until this module is built.
#include "platform/sysfile.h"
int SysOpen(const char*, int, int) { return -1; }
ssize_t SysRead(int, void*, size_t) { return -1; }
ssize_t SysWrite(int, const void*, size_t) { return -1; }
int SysClose(int) { return 0; }
