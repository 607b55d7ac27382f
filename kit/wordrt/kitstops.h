// The kit's own stops for the runner's modules (platform/stops.h): instead of
// ending the process they throw KitStop, which the kit's reader catches and
// turns into a value. The kit links these in place of the process's stops.
#pragma once
#include <cstdint>

struct KitStop {
  int errorNumber = 0;  // what wordrt would exit with (106, 161 ..., 255 for a break)
  uint32_t place = 0;   // the runner's place of the failed operation
};
