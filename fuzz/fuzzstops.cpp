// The stops of platform/stops.h for the fuzz targets, linked in place of the
// process implementation: each throws StopTaken back to the harness instead
// of ending the process.
#include "platform/stops.h"

#include "fuzz/fuzzstops.h"

void IoErrorStop(int errorNumber, uint32_t place) { throw StopTaken{errorNumber, place}; }

void BreakStop() { throw StopTaken{255, 0}; }

void FileBreakStop() { throw StopTaken{255, 0}; }

// Nothing in the reader writes the report; defined so that the core links.
int FormatIoErrorReport(char*, int, uint32_t) { return 0; }
