// Display synchronisation and the cursor.
#pragma once

// Reads the display status port until its retrace bit (3) is clear.
void WaitRetraceClear();
// Turns the text cursor off for the rest of the run.
void HideCursor();
