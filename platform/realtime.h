// Real-time scheduling for the process's one thread, which draws the frames
// and reads the keys: SCHED_FIFO where RLIMIT_RTPRIO (or the capability)
// allows it, else through rtkit over the system bus as desktop applications
// get it; and its memory locked as it is touched, so that no page fault
// waits for the disk between onset and the key. Neither is required: a run
// without them goes on, and the timing log's header says what it got.
#pragma once

// Asks once; later calls change nothing.
void RequestRealtime();
// True when real-time scheduling was granted.
bool RealtimeGranted();
// What it got, as the header's fields: "rt=fifo:10 mlock=yes",
// "rt=rtkit:10 mlock=no", "rt=none mlock=no"; "" before RequestRealtime.
const char* RealtimeFields();
