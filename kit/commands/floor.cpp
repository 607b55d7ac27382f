// `wordrt-kit floor`: the reference program the self-test times beside wordrt;
// every argument is the floor's own.
#include "kit/commands/commands.h"
#include "kit/selftest/floor.h"

CommandRun SetupFloorCommand(CLI::App& command) {
  command.prefix_command();
  command.allow_extras();
  CLI::App* app = &command;
  return [app] { return RunFloor(app->remaining()); };
}
