// Mean, median, SD, standard error and the binomial tail of guessing.
#include "kit/tables/summarystats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Adds the values in the order given and divides by their count. An empty vector returns early, so
// the division never has a zero below it.
std::optional<double> MeanOf(const std::vector<double>& values) {
  if (values.empty()) return std::nullopt;
  double sum = 0;
  for (double v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

// Takes its own copy because the selection reorders the values; the caller's vector keeps its
// order.
std::optional<double> MedianOf(std::vector<double> values) {
  return MedianInPlace(values.data(), values.data() + values.size());
}

std::optional<double> MedianInPlace(double* begin, double* end) {
  if (begin == end) return std::nullopt;
  size_t n = static_cast<size_t>(end - begin);
  double* middle = begin + n / 2;
  // Selection puts the value of rank n / 2 in place with nothing larger before it, without a full
  // sort. For 4, 1, 3, 2 the middle becomes 3, the largest before it is 2, and the result is 2.5.
  std::nth_element(begin, middle, end);
  if (n % 2 == 1) return *middle;
  return (*std::max_element(begin, middle) + *middle) / 2;  // the largest below the middle is the other one
}

std::optional<double> SdOf(const std::vector<double>& values) {
  if (values.size() < 2) return std::nullopt;
  double mean = *MeanOf(values);
  double squares = 0;
  for (double v : values) squares += (v - mean) * (v - mean);
  return std::sqrt(squares / static_cast<double>(values.size() - 1));
}

std::optional<double> SeOf(const std::vector<double>& values) {
  std::optional<double> sd = SdOf(values);
  if (!sd) return std::nullopt;
  return *sd / std::sqrt(static_cast<double>(values.size()));
}

double BinomialUpperTailHalf(long k, long n) {
  if (k <= 0) return 1;
  if (k > n) return 0;
  // Sum of C(n, j) / 2^n for j >= k, in logarithms so that large n do not overflow.
  double logHalfN = static_cast<double>(n) * std::log(0.5);
  double logNFact = std::lgamma(static_cast<double>(n) + 1);
  double sum = 0;
  // For k = 9 and n = 10 the terms are 10/1024 and 1/1024, together about 0.0107.
  for (long j = k; j <= n; ++j) {
    double logTerm = logNFact - std::lgamma(static_cast<double>(j) + 1) - std::lgamma(static_cast<double>(n - j) + 1) +
                     logHalfN;
    sum += std::exp(logTerm);
  }
  // Rounding in the exponentials can carry the sum slightly above 1, which is no probability.
  return std::min(sum, 1.0);
}

std::string NumberText(std::optional<double> value, int decimals) {
  if (!value || !std::isfinite(*value)) return "NA";
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, *value);
  // Text of only minus signs, zeros and dots is a rounded zero: -0.0004 at three decimals prints
  // as "-0.000" and is returned as "0.000".
  if (std::string(text).find_first_not_of("-0.") == std::string::npos && text[0] == '-') {
    return text + 1;  // no "-0.000"
  }
  return text;
}
