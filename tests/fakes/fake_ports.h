// The fake PC for unit tests: the same emulated timer as the real platform,
// driven by a fake time instead of CLOCK_MONOTONIC, plus a log of port writes
// and a scripted display status port.
#pragma once
#include <cstdint>
#include <vector>

#include "fakes/fake_time.h"

struct PortWriteRecord {
  uint16_t port;
  uint8_t value;
  int64_t timeNs;  // fake time of the write
};

// Power-on at the present fake time (tests/fakes/fake_time.h) with the BIOS
// tick count at startTicks; clears the log, the script and the step. Channel 0
// starts in mode 3 like the BIOS's.
void FakePortsReset(uint32_t startTicks = 0);
// Every ReadBiosTickCount and ReadBiosTickLowByte advances the fake time by
// ns first (0: time stands still), so that a busy wait on the fine clock or
// on the tick count comes to its end.
void FakeTimeStepPerTickReadNs(int64_t ns);
const std::vector<PortWriteRecord>& FakePortWrites();
// The mode of the emulated timer's channel 0 (3 from power-on, 2 while the
// fine clock runs), and whether it counts (false from a control word until
// both bytes of the new count are written).
int FakeTimerMode();
bool FakeTimerCounting();
// Status bytes that successive reads of port 0x3DA return; 0 once used up.
void FakeDisplayStatusScript(const std::vector<uint8_t>& bytes);
int FakeDisplayStatusReads();
