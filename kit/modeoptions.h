// wordrt's own options on a kit command line (-compound, -pairs, -prime N,
// -cond C N, -multiple, -nodots, -input F ...): picked out with the runner's
// option table and applied by the runner's own ParseCommandLine, so the kit
// reads a file exactly as wordrt with the same options would.
#pragma once
#include <string>
#include <vector>

struct SplitArguments {
  std::vector<std::string> wordrt;  // wordrt's options with their values, in order
  std::vector<std::string> kit;     // everything else, in order, for the kit's parser
};

// Splits args (a command's arguments after its name): an argument that is one
// of wordrt's option names, matched as wordrt matches them (whole argument,
// case distinct), goes with its values to wordrt; the rest to the kit.
SplitArguments SplitModeOptions(const std::vector<std::string>& args);

// Sets the runner's settings to their defaults, then applies options through
// the runner's command-line parser; never shows the usage screen.
void ApplyModeOptions(const std::vector<std::string>& wordrtOptions);
