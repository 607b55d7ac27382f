// Power by simulation: the share of simulated studies whose planned effect
// was significant, with its interval, and the curve over numbers of
// subjects as a small chart.
#pragma once
#include <string>
#include <vector>

// One number of subjects: how many studies were simulated and fitted, how
// many found the effect, and how many intervals held the planted size.
struct PowerPoint {
  int subjects = 0;
  int simulations = 0, fitted = 0, significant = 0, covered = 0;
  bool intervals = true;  // the effect has an interval (a term of several df or an interaction has none)
  double meanEstimate = 0;
  double low = 0, high = 0;  // the power's 95 % interval
};

// Wilson's 95 % interval of a proportion k of n.
void WilsonInterval(int k, int n, double& low, double& high);

// The power curve as a small SVG: power against subjects, each point with
// its interval; title names the effect and its size.
std::string PowerSvg(const std::vector<PowerPoint>& points, const std::string& title, double alpha);
