// Sizes on the screen in degrees of visual angle: a length h seen from a
// distance d subtends 2 atan(h / 2d). The screen's physical width and its
// width in pixels give the length of a pixel. Pure.
#pragma once

// The pixels across which a length subtending degrees stands, for a subject
// distanceCm from a screen screenWidthCm wide that shows screenWidthPx
// pixels across.
double PixelsForDegrees(double degrees, double distanceCm, double screenWidthCm, int screenWidthPx);
// The degrees that pixels subtend, the other way round.
double DegreesForPixels(double pixels, double distanceCm, double screenWidthCm, int screenWidthPx);

// A physical length: a positive number and its unit, mm, cm, m or in
// ("60cm", "600 mm", "0.6m", "20.5in"). False for anything else.
bool ParseLengthCm(const char* text, double& cm);
// A font size: pixels ("32", "32px", "31.5px") or degrees ("1.2deg"), a
// positive number. False for anything else.
bool ParseFontSize(const char* text, double& value, bool& degrees);
