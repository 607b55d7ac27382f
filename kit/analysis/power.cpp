// Power curves.
#include "kit/analysis/power.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kit/tables/summaryreport.h"

namespace {

// Turns counts of significant simulated studies into an interval and a chart. WilsonInterval gives
// the bounds that a PowerPoint carries as low and high; PowerSvg only reads them, computes the
// power itself from the counts, and places everything through two scaling functions, x for
// subjects and y for power. Numbers are cut at 63 characters by the buffer here.
std::string Fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

// With k = 8 and n = 10 the centre is about 0.717 and the half width 0.227, so the interval is
// 0.490 to 0.943; the centre is pulled from 0.8 towards one half. With n = 0 nothing is known and
// the interval is the whole range 0 to 1.
void WilsonInterval(int k, int n, double& low, double& high) {
  if (n == 0) {
    low = 0;
    high = 1;
    return;
  }
  const double z = 1.959963984540054;
  double p = static_cast<double>(k) / n, nn = static_cast<double>(n);
  double centre = (p + z * z / (2 * nn)) / (1 + z * z / nn);
  double half = z * std::sqrt(p * (1 - p) / nn + z * z / (4 * nn * nn)) / (1 + z * z / nn);
  // At k = 0 or k = n one bound falls on 0 or 1, and rounding could push it just outside the
  // range.
  low = std::fmax(0, centre - half);
  high = std::fmin(1, centre + half);
}

std::string PowerSvg(const std::vector<PowerPoint>& points, const std::string& title, double alpha) {
  const int width = 480, height = 300, left = 50, right = 20, top = 30, bottom = 40;
  int most = 0;
  for (const PowerPoint& p : points) most = std::max(most, p.subjects);
  // The 1.1 leaves room to the right of the largest number: with 40 as the largest, 40 subjects
  // lie at 50 + 410 * 40 / 44 = 422.7, inside the right edge at 460.
  auto x = [&](int subjects) { return left + (width - left - right) * static_cast<double>(subjects) / (most * 1.1); };
  // SVG's y grows downwards, hence 1 - power: power 1 lies at 30, power 0.8 at 76 and power 0 at
  // 260.
  auto y = [&](double power) { return top + (height - top - bottom) * (1 - power); };
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) + "\" height=\"" +
                  std::to_string(height) + "\" font-family=\"sans-serif\" font-size=\"12\">\n";
  s += "<text x=\"" + std::to_string(left) + "\" y=\"18\">Power for " + HtmlEscape(title) + " (alpha " + Fixed(alpha, 3) +
       ")</text>\n";
  for (double level : {0.0, 0.2, 0.4, 0.6, 0.8, 1.0}) {
    s += "<line x1=\"" + std::to_string(left) + "\" x2=\"" + std::to_string(width - right) + "\" y1=\"" +
         Fixed(y(level), 1) + "\" y2=\"" + Fixed(y(level), 1) + "\" stroke=\"#ddd\"/>\n";
    s += "<text x=\"" + std::to_string(left - 6) + "\" y=\"" + Fixed(y(level) + 4, 1) + "\" text-anchor=\"end\">" +
         Fixed(level, 1) + "</text>\n";
  }
  std::string line;
  for (const PowerPoint& p : points) {
    // The share is of the studies fitted, not of those simulated; a point with no fit is drawn at
    // 0.
    double power = p.fitted > 0 ? static_cast<double>(p.significant) / p.fitted : 0;
    std::string px = Fixed(x(p.subjects), 1);
    s += "<line x1=\"" + px + "\" x2=\"" + px + "\" y1=\"" + Fixed(y(p.low), 1) + "\" y2=\"" + Fixed(y(p.high), 1) +
         "\" stroke=\"#555\"/>\n";
    s += "<circle cx=\"" + px + "\" cy=\"" + Fixed(y(power), 1) + "\" r=\"4\" fill=\"#1565c0\"/>\n";
    s += "<text x=\"" + px + "\" y=\"" + std::to_string(height - bottom + 16) + "\" text-anchor=\"middle\">" +
         std::to_string(p.subjects) + "</text>\n";
    line += (line.empty() ? "" : " ") + px + "," + Fixed(y(power), 1);
  }
  s += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#1565c0\"/>\n";
  s += "<text x=\"" + std::to_string((width + left) / 2) + "\" y=\"" + std::to_string(height - 6) +
       "\" text-anchor=\"middle\">subjects</text>\n";
  s += "<text transform=\"translate(14," + std::to_string((height - bottom + top) / 2) +
       ") rotate(-90)\" text-anchor=\"middle\">power (95 % CI)</text>\n</svg>\n";
  return s;
}
