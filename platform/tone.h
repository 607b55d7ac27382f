// Tones from the sound card, standing in for the PC speaker.
#pragma once
#include <cstdint>

// Opens the audio device once, at start-up. False when there is none;
// ToneFailureReason then says why. Prints nothing.
bool ToneOpen();
const char* ToneFailureReason();
// Starts a square wave of hz without blocking.
void ToneStart(int16_t hz);
// Silence at once.
void ToneStop();
// Keeps a sounding tone fed in real time; called while the console delays.
void ToneKeepFed();
