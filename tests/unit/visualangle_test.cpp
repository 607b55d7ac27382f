/*
 * Checks the conversions between visual angle and screen pixels, and the parsers that read lengths
 * and font sizes from text. Angles go out through PixelsForDegrees, are measured again by separate
 * geometry in the test, and come back through DegreesForPixels. The parsers run over tables that
 * hold accepted and refused spellings side by side. Both tests walk local tables and share no
 * state, so a new case is one more row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/visualangle.h"

namespace {

// The size a subject sees, worked out from the geometry by hand: a letter
// h cm tall at d cm subtends 2 atan(h / 2d).
TEST(VisualAngle, DegreesAndPixelsAgreeWithTheGeometry) {
  struct Case {
    double degrees, distanceCm, screenWidthCm;
    int screenWidthPx;
  } const cases[] = {
      {1.2, 60, 52, 1920}, {0.5, 57, 40, 1280}, {3, 100, 60, 3840}, {10, 45, 34.5, 1366},
  };
  for (const Case& c : cases) {
    const double px = PixelsForDegrees(c.degrees, c.distanceCm, c.screenWidthCm, c.screenWidthPx);
    // Pixels become centimetres by the screen's own ratio: at 52 cm over 1920 px, 100 px are about
    // 2.71 cm.
    const double heightCm = px * c.screenWidthCm / c.screenWidthPx;
    const double seen = 2 * std::atan(heightCm / (2 * c.distanceCm)) * 180 / M_PI;
    EXPECT_NEAR(seen, c.degrees, c.degrees * 0.01) << c.degrees;
    EXPECT_NEAR(DegreesForPixels(px, c.distanceCm, c.screenWidthCm, c.screenWidthPx), c.degrees, 1e-9);
  }
  // At 57.29 cm, 1 cm is very nearly one degree: a check that needs no trigonometry.
  EXPECT_NEAR(PixelsForDegrees(1, 57.29, 50, 500), 10, 0.01);
}

TEST(VisualAngle, LengthsAndFontSizes) {
  struct Length {
    const char* text;
    bool ok;
    double cm;
  } const lengths[] = {
      {"60cm", true, 60}, {"600mm", true, 60}, {"0.6m", true, 60}, {"20in", true, 50.8}, {" 52 cm", true, 52},
      // Refused
      {"60", false, 0}, {"-60cm", false, 0}, {"0cm", false, 0}, {"60 km", false, 0}, {"cm", false, 0}, {"", false, 0},
  };
  for (const Length& l : lengths) {
    double cm = 0;
    EXPECT_EQ(ParseLengthCm(l.text, cm), l.ok) << l.text;
    // A refused text is judged by the return value alone; what it leaves in cm is not checked.
    if (l.ok) {
      EXPECT_NEAR(cm, l.cm, 1e-9) << l.text;
    }
  }
  struct Size {
    const char* text;
    bool ok;
    double value;
    bool degrees;
  } const sizes[] = {
      {"32", true, 32, false}, {"32px", true, 32, false}, {"1.2deg", true, 1.2, true},
      {"1.2 deg", true, 1.2, true}, {"32pt", false, 0, false}, {"deg", false, 0, false}, {"-3", false, 0, false},
  };
  for (const Size& s : sizes) {
    double value = 0;
    bool degrees = false;
    EXPECT_EQ(ParseFontSize(s.text, value, degrees), s.ok) << s.text;
    if (s.ok) {
      EXPECT_NEAR(value, s.value, 1e-9) << s.text;
      EXPECT_EQ(degrees, s.degrees) << s.text;
    }
  }
}

}  // namespace
