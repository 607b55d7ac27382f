// The few statistics the summary reports, with their edge cases settled:
// no value gives no mean, one value gives no SD.
#pragma once
#include <optional>
#include <string>
#include <vector>

std::optional<double> MeanOf(const std::vector<double>& values);
// The middle value; of an even count the mean of the two middle ones.
std::optional<double> MedianOf(std::vector<double> values);
// The same of [begin, end), found by selection; the values are reordered.
std::optional<double> MedianInPlace(double* begin, double* end);
// Sample standard deviation (n - 1); nullopt for fewer than two values.
std::optional<double> SdOf(const std::vector<double>& values);
// Standard error of the mean, SD / sqrt(n); nullopt for fewer than two values.
std::optional<double> SeOf(const std::vector<double>& values);
// P(X >= k) for X binomial with n trials and probability one half: how likely
// k or more correct answers of n are by guessing between two keys.
double BinomialUpperTailHalf(long k, long n);

// A number for the tables with the given decimals; "NA" when there is none.
std::string NumberText(std::optional<double> value, int decimals);
