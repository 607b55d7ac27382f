// wordrt's number grammar as the kit reads and writes numbers in wordrt's
// files, through the runner's own parser and formatter (trialfiles/numbers,
// trialfiles/resultswriter), so that the kit and wordrt never disagree about
// a number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The integer text (decimal or $hex, signed) as wordrt reads it, before it
// is cut to 16 bits. False when it is no integer by the grammar.
bool ParseWordrtInteger(const char* text, size_t count, int32_t& value);

// A code (answer, condition, tag ...) in a text: an integer by the grammar
// that a 16-bit field holds unchanged (-32768 to 32767); nullopt otherwise.
std::optional<int16_t> WordrtCode(std::string_view text);

// A 16-bit value as the results writer writes it.
std::string WordrtIntegerText(int16_t value);
