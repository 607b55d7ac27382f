// wordrt's options on the kit's command lines, through the runner's own
// option table and parser.
#include "kit/wordrt/modeoptions.h"

#include "control/commandline.h"
#include "control/settings.h"

namespace {

std::string refusal;  // of the options last applied

}  // namespace

SplitArguments SplitModeOptions(const std::vector<std::string>& args) {
  SplitArguments split;
  for (size_t i = 0; i < args.size(); ++i) {
    int values = OptionValueCount(args[i].c_str());
    if (values < 0) {
      split.kit.push_back(args[i]);
      continue;
    }
    split.wordrt.push_back(args[i]);
    for (int k = 0; k < values && i + 1 < args.size(); ++k) split.wordrt.push_back(args[++i]);
  }
  return split;
}

void ApplyModeOptions(const std::vector<std::string>& wordrtOptions) {
  // ParseCommandLine keeps the argv it is given, so the strings live here.
  static std::vector<std::string> kept;
  static std::vector<char*> argv;
  kept = wordrtOptions;
  argv.clear();
  static char programName[] = "wordrt";
  argv.push_back(programName);
  for (std::string& option : kept) argv.push_back(option.data());
  argv.push_back(nullptr);

  SetDefaultSettings();
  SetCommandLineArguments(static_cast<int>(kept.size()) + 1, argv.data());
  refusal.clear();
  if (kept.empty()) return;  // with no argument it would show the usage screen
  ParseCommandLine();
  if (const char* reason = CommandLineRefusal()) refusal = reason;
}

std::string ModeOptionsRefusal() { return refusal; }

std::vector<std::string>& GivenModeOptions() {
  static std::vector<std::string> given;
  return given;
}
