// The stops of the system, replaced for the fuzz targets: each throws
// StopTaken back to the harness instead of ending the process.
#include "fuzz/fuzzstops.h"

// The linker sends every call of the system's IoErrorStop and BreakStop here
// (--wrap), so the process implementation is never reached.
extern "C" [[noreturn]] void __wrap__Z11IoErrorStopij(int errorNumber, uint32_t place) {
  throw StopTaken{errorNumber, place};
}

extern "C" [[noreturn]] void __wrap__Z9BreakStopv() { throw StopTaken{255, 0}; }
