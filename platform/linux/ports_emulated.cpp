// Placeholder until this module is built.
#include "platform/ports.h"
uint8_t PortRead(uint16_t) { return 0; }
void PortWrite(uint16_t, uint8_t) {}
uint8_t ReadBiosTickLowByte() { return 0; }
uint32_t ReadBiosTickCount() { return 0; }
void MaskInterrupts() {}
void UnmaskInterrupts() {}
