// Display synchronisation, the cursor, and the frames of a screen that has
// them (the window).
#pragma once
#include "devices/fineclock.h"

// Reads the display status port until its retrace bit (3) is clear; in the
// window, waits for the start of a frame.
void WaitRetraceClear();
// Turns the text cursor off for the rest of the run.
void HideCursor();
// The writes so far reach the screen: nothing to do where every write is on
// the screen when it returns; in the window, the onset's frame is committed.
void ShowFrame();
// The fine clock's time of the onset. t1 where every write was on the screen
// when it returned; in the window, the time the compositor says the onset's
// frame was shown, carried over to the fine clock from the key's reading t2
// (the latest reading of the fine clock), or in the browser from the key's
// own time, so that the reaction time counts to the key's timestamp. Waits,
// bounded, for that time when
// it has not come yet, and hands the trial's frames to the timing audit. Call
// it after the key reading, never between onset and key.
FineTime ShownOnset(FineTime t1, FineTime t2);
