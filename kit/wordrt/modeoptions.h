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
// case distinct), goes with the values that option takes to wordrt, even
// when a value looks like an option (as wordrt takes it); an option that
// stands last takes only the values there are. The rest goes to the kit.
SplitArguments SplitModeOptions(const std::vector<std::string>& args);

// Sets the runner's settings to their defaults, then applies options through
// the runner's command-line parser; never shows the usage screen (no options:
// the defaults).
void ApplyModeOptions(const std::vector<std::string>& wordrtOptions);

// What wordrt would refuse to run in the options last applied (a mask option
// without a prime, a mask time or character it cannot take), in wordrt's own
// words; "" when it takes them.
std::string ModeOptionsRefusal();

// The wordrt options of the command being run: set by wordrt-kit's main for
// a command that takes them, before the command's run function is called.
std::vector<std::string>& GivenModeOptions();
