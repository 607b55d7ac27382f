// The stops of platform/stops.h for the kit: each throws KitStop back to the
// caller instead of writing a report and ending the process.
#include "kit/wordrt/kitstops.h"

#include "platform/stops.h"

void IoErrorStop(int errorNumber, uint32_t place) { throw KitStop{errorNumber, place}; }

void BreakStop() { throw KitStop{255, 0}; }


void FileBreakStop() { throw KitStop{255, 0}; }
