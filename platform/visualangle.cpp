/*
 * Converts between visual angle and pixels, and parses lengths and font sizes from text; both
 * parsers share one number reader, then compare the unit exactly.
 */
#include "platform/visualangle.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A positive finite number at the start of text, then blanks; the rest in
// unit. False when there is no such number.
bool NumberAndUnit(const char* text, double& value, const char*& unit) {
  while (*text == ' ') ++text;
  // Signs are refused here because strtod would take them: "+5" fails although 5 is positive.
  if (*text == '\0' || *text == '+' || *text == '-') return false;
  char* end = nullptr;
  value = std::strtod(text, &end);
  // strtod also reads "inf" and "nan", which the finite test turns away.
  if (end == text || !std::isfinite(value) || value <= 0) return false;
  while (*end == ' ') ++end;
  unit = end;
  return true;
}

}  // namespace

double PixelsForDegrees(double degrees, double distanceCm, double screenWidthCm, int screenWidthPx) {
  // Half the angle in radians is degrees * pi / 360: 1 degree at 60 cm spans about 1.047 cm.
  const double lengthCm = 2 * distanceCm * std::tan(degrees * kPi / 360);
  return lengthCm * screenWidthPx / screenWidthCm;
}

double DegreesForPixels(double pixels, double distanceCm, double screenWidthCm, int screenWidthPx) {
  const double lengthCm = pixels * screenWidthCm / screenWidthPx;
  return 2 * std::atan(lengthCm / (2 * distanceCm)) * 360 / (2 * kPi);
}

bool ParseLengthCm(const char* text, double& cm) {
  double value = 0;
  const char* unit = nullptr;
  if (!NumberAndUnit(text, value, unit)) return false;
  static const struct {
    const char* name;
    double cm;
  } kUnits[] = {{"mm", 0.1}, {"cm", 1}, {"m", 100}, {"in", 2.54}};
  for (const auto& u : kUnits) {
    // The whole remainder must match, so a bare number or a blank after the unit fails.
    if (std::strcmp(unit, u.name) == 0) {
      cm = value * u.cm;
      return true;
    }
  }
  return false;
}

bool ParseFontSize(const char* text, double& value, bool& degrees) {
  const char* unit = nullptr;
  // An unknown unit returns false with value already overwritten.
  if (!NumberAndUnit(text, value, unit)) return false;
  if (*unit == '\0' || std::strcmp(unit, "px") == 0) {
    degrees = false;
    return true;
  }
  if (std::strcmp(unit, "deg") == 0) {
    degrees = true;
    return true;
  }
  return false;
}
