// Recording tones for unit tests.
#pragma once
#include <cstdint>
#include <vector>

struct ToneEvent {
  int16_t hz;      // 0 for a stop
  int64_t timeNs;  // fake time
};

// Open succeeds unless failOpen; clears the log.
void FakeToneReset(bool failOpen = false);
const std::vector<ToneEvent>& FakeToneEvents();
int FakeToneFeeds();
