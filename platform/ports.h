// The PC hardware that the fine clock and the retrace wait talk to: I/O ports,
// the BIOS tick count in the BIOS data area, and the interrupt flag. Linked
// from platform/linux (an emulated PC timer on the host's monotonic clock) or
// from the tests' fake.
#pragma once
#include <cstdint>

constexpr uint16_t kTimerControlPort = 0x43;  // 8253/8254 mode and command
constexpr uint16_t kTimerCounter0Port = 0x40; // data port of channel 0
constexpr uint16_t kDisplayStatusPort = 0x3DA; // bit 3: vertical retrace

uint8_t PortRead(uint16_t port);
void PortWrite(uint16_t port, uint8_t value);
// The byte at 0040:006C.
uint8_t ReadBiosTickLowByte();
// The 32-bit tick count: the word at 0040:006C, then the word at 0040:006E.
uint32_t ReadBiosTickCount();
// The host's monotonic time (ns) of the latest counter-latch command (back
// 0) and of the one before it (back 1): the moments of the fine clock's two
// latest readings, kept for the timing audit. 0 before there was one. Reads
// memory only.
int64_t LatchHostNs(int back);
void MaskInterrupts();
void UnmaskInterrupts();
