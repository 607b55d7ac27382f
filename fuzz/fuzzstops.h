// The fuzz targets' own error stop and break stop: instead of ending the
// process they throw StopTaken, which the harness catches after the call it
// made, so that one process can try millions of inputs.
#pragma once
#include <cstdint>

struct StopTaken {
  int errorNumber = 0;  // 255 for the break stop
  uint32_t place = 0;   // 0 for the break stop
};
