// wordrt-kit's subcommands. Each lives in a file of its own with one entry:
// it declares its options on the subcommand's parser and returns the function
// that runs it (called after a successful parse, returning the exit status).
//
// To add a command (docs/developers.md says it at more length):
//  1. Put its rules into their stage (kit/lists, kit/study, kit/analysis
//     ...), where its tests call them directly.
//  2. Write kit/commands/NAME.cpp with one entry, SetupNAMECommand: its
//     options, one call into the stage, and the command's own messages.
//  3. Declare the entry below and add its row to kKitCommands in
//     kit/main.cpp.
//  4. Write its page docs/kit-NAME.md, link it from docs/manual.md and name
//     it in docs/CMakeLists.txt and docs/man/wordrt-kit.1.md.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

using CommandRun = std::function<int()>;

struct KitCommand {
  const char* name;
  const char* summary;
  CommandRun (*setup)(CLI::App& command);
  // True when the command also takes wordrt's own options (-pairs, -prime N
  // ...): main picks them out first (GivenModeOptions) and hands the rest to
  // the command's parser.
  bool modeOptions = false;
  // True when everything after the first "--" is the command's to hand on
  // (wordrt's options, for pilot): main takes it off before the parser sees
  // it (ArgumentsAfterDashes), since CLI11 lets a "--" right after an
  // option's value end that option instead of starting the positionals.
  bool afterDashes = false;
  // Another name the command is also accepted under ("analyze"), not listed.
  const char* alias = nullptr;
};

// The arguments after "--" of a command that takes them; set by main.
std::vector<std::string>& ArgumentsAfterDashes();

// The table of subcommands, in the order `wordrt-kit help` lists them.
extern const KitCommand kKitCommands[];
extern const int kKitCommandCount;

// The kit's version: the project's, shared with wordrt.
const char* KitVersion();

// Exit statuses shared by every subcommand.
constexpr int kExitOk = 0;
constexpr int kExitFindings = 1;  // the command ran and found a fault
constexpr int kExitUsage = 2;     // a usage error or an unreadable input

// One entry per command, in kit/commands/NAME.cpp.
CommandRun SetupCheckCommand(CLI::App& command);
CommandRun SetupFixCommand(CLI::App& command);
CommandRun SetupListsCommand(CLI::App& command);
CommandRun SetupResultsCommand(CLI::App& command);
CommandRun SetupSummaryCommand(CLI::App& command);
CommandRun SetupPilotCommand(CLI::App& command);
CommandRun SetupSelftestCommand(CLI::App& command);
CommandRun SetupFloorCommand(CLI::App& command);
CommandRun SetupInitCommand(CLI::App& command);
CommandRun SetupSessionCommand(CLI::App& command);
CommandRun SetupStatusCommand(CLI::App& command);
CommandRun SetupVoidCommand(CLI::App& command);
CommandRun SetupStationCommand(CLI::App& command);
CommandRun SetupSyncCommand(CLI::App& command);
CommandRun SetupReleaseCommand(CLI::App& command);
CommandRun SetupAcceptCommand(CLI::App& command);
CommandRun SetupWebCommand(CLI::App& command);
CommandRun SetupWebImportCommand(CLI::App& command);
CommandRun SetupPlanCommand(CLI::App& command);
CommandRun SetupAnalyseCommand(CLI::App& command);
CommandRun SetupPowerCommand(CLI::App& command);
CommandRun SetupVersionCommand(CLI::App& command);

// `wordrt-kit lists` on its arguments (everything after "lists"), writing
// messages to standard output and errors to standard error. Returns the exit
// status: 0 when every file was written and proven, 1 when an item cell is
// bad or the constraints cannot be met (nothing written), 2 on a usage error
// or an unreadable items file.
int RunListsCommand(const std::vector<std::string>& args);
