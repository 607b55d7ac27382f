// The settings of a run as a plain record: every option value with its
// default. Filled by control/settings.cpp at start-up and read-only after;
// read by the stimulus reader (the modes) and by the presentation (timings,
// dots, offsets), which is why it sits at this level.
#pragma once
#include <cstdint>

#include "trialfiles/text.h"

struct ExperimentSettings {
  int16_t itiMs = 500;             // inter-trial wait after the space bar
  int16_t delayMs = 90;            // wait before the stimulus is written
  bool dotsOn = true;              // dot rows above and below the stimulus
  bool eraseDots = false;          // blank the dot rows after the stimulus
  int16_t dotDelayMs = 0;          // wait after the dot rows
  bool singleWordCentring = true;  // display length cut at the last blank
  bool compoundMode = false;       // trials carry a compound type and split
  bool pairsMode = false;          // trials carry a second word
  int16_t primeMs = 0;             // time the first word of a pair stands alone
  int16_t maskMs = 0;              // -mask: the forward mask right before the prime
  int16_t backwardMaskMs = 0;      // -bmask: the mask between the prime and the target
  uint8_t maskChar = '#';          // -maskchar: the character of both masks
  Text experimentName;             // "dummy"
  Text subjectId;                  // "00"
  Text inputFileName;              // "infile.dat"
  double pauseBeforeTrial = 0;     // trial before which the break screen comes
  bool pauseGiven = false;         // -pause was given: without it no break screen
  Text timingFileName;             // -timing: the timing log; empty: none
  Text displayName;                // -display: "terminal" (also when empty) or "wayland"
  Text fontFileName;               // -font: the window's PSF font; empty: the system's
  int16_t displayTimeoutMs = 2000; // -display-timeout: each wait for the compositor at start
  int16_t displayCheckFrames = 120;  // -display-check: frames of the start-up check; 0: none
  bool displayStrict = false;      // -display-strict: refuse a display the start-up check doubts
  bool displayCheckOnly = false;   // -check: the start-up check of the display alone
  bool rtFromEvent = false;        // -rt-from event: the RT to the key's kernel time (window)
  bool utf8Text = false;           // -utf8: stimulus texts are UTF-8, not code page 437
  Text maskText;                   // -maskchar as typed: with -utf8 the mask's characters, repeated
  double fontSize = 0;             // -font-size: the em in pixels, or degrees; 0: not given
  bool fontSizeDegrees = false;    // fontSize is in degrees of visual angle
  double viewingDistanceCm = 0;    // -viewing-distance; 0: not given
  double screenWidthCm = 0;        // -screen-width: the screen's physical width; 0: not given
  int16_t ConditionOffsets[11] = {};  // index 1 to 10; [0] is unused
};

extern ExperimentSettings settings;
extern uint8_t dotChar;  // 32, or 0xFA (code page 437's centred dot) with dots on
extern int16_t trialNumber;  // the trial under way, counted from 1
extern Text breakMessage;    // "** You will now receive a short break **"

