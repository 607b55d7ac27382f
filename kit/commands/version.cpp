// The kit's version, and the `version` command that prints it.
#include <cstdio>

#include "kit/commands/commands.h"

const char* KitVersion() { return WORDRT_VERSION; }

CommandRun SetupVersionCommand(CLI::App&) {
  return [] {
    std::printf("wordrt-kit %s\n", KitVersion());
    return kExitOk;
  };
}

std::vector<std::string>& ArgumentsAfterDashes() {
  static std::vector<std::string> after;
  return after;
}
