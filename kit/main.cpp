// wordrt-kit: the companion program. The first argument names the command;
// the rest is that command's, parsed by its own CLI11 parser. Usage errors are
// one line on standard error and status 2.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/commands/commands.h"
#include "kit/wordrt/findings.h"
#include "kit/wordrt/modeoptions.h"

// Turns a command line into one call of a command chosen from this table. main answers the version
// and help words itself, looks the command up, builds its CLI11 parser and takes out of the
// arguments what that parser must not see. The words taken out are stored in
// ArgumentsAfterDashes() and GivenModeOptions() before the command runs, so it can read them
// there. What remains is checked for unknown options, then parsed, and only a parse that succeeds
// leads to the run. The order of the entries is the order in which the command list prints them.
const KitCommand kKitCommands[] = {
    {"check", "check stimulus files as wordrt will read them", SetupCheckCommand, true},
    {"fix", "write a stimulus file in the form wordrt needs", SetupFixCommand, true},
    {"lists", "write one randomised stimulus file per subject from an items table", SetupListsCommand, true},
    {"results", "results files joined to their items, as one CSV table", SetupResultsCommand, true},
    {"summary", "trimmed means and accuracy per subject, condition and item, and report.html", SetupSummaryCommand},
    {"pilot", "run virtual subjects through the real wordrt and check what it recorded", SetupPilotCommand, false,
     true},
    {"selftest", "measure wordrt's reaction-time error on this machine beside a reference program", SetupSelftestCommand},
    {"floor", "the reference program the self-test times beside wordrt", SetupFloorCommand},
    {"init", "make a new study folder with a commented study.toml", SetupInitCommand},
    {"session", "run one subject's session of a study, and log it", SetupSessionCommand},
    {"status", "show which subjects of a study have run", SetupStatusCommand},
    {"void", "mark a session of a study as not counting, with the reason", SetupVoidCommand},
    {"station", "station add: clone a study's shared store for a testing room", SetupStationCommand},
    {"sync", "merge what other stations sent and send what waits on this one", SetupSyncCommand},
    {"release", "release a subject's reservation older than the study's limit", SetupReleaseCommand},
    {"accept", "accept a change of a study's inputs for every station, with the reason", SetupAcceptCommand},
    {"web", "write the study as a folder for the browser: the page, each subject's list", SetupWebCommand},
    {"web-import", "take the runs the browser page handed over into the study", SetupWebImportCommand},
    {"plan", "write the study's analysis plan as preregistration.md, with its hashes", SetupPlanCommand},
    {"analyse", "fit the plan's mixed models in R: analysis/analysis.R and analysis.html", SetupAnalyseCommand,
     false, false, "analyze"},
    {"power", "simulate the planned study to find the power for an effect and numbers of subjects", SetupPowerCommand},
    {"version", "print the kit's version", SetupVersionCommand},
};
// Derived from the table, so a new entry is found and listed without a second number to keep in
// step.
const int kKitCommandCount = static_cast<int>(sizeof kKitCommands / sizeof kKitCommands[0]);

namespace {

// The match is exact and case counts. The result points into the table, so nobody frees it;
// nullptr means that no name or alias fits.
const KitCommand* FindCommand(const char* name) {
  for (int k = 0; k < kKitCommandCount; ++k) {
    if (std::strcmp(kKitCommands[k].name, name) == 0) return &kKitCommands[k];
    // An alias may be null, and strcmp must not be given null, so the pointer is tested first.
    // `analyze` reaches the analyse entry here.
    if (kKitCommands[k].alias != nullptr && std::strcmp(kKitCommands[k].alias, name) == 0) return &kKitCommands[k];
  }
  return nullptr;
}

// The caller picks the stream: standard output when help was asked for, standard error when the
// command was left out. Aliases are not listed.
void PrintOverview(std::FILE* to) {
  std::fprintf(to, "usage: wordrt-kit [--version] [--help] COMMAND [ARGS]\n\nCommands:\n");
  for (int k = 0; k < kKitCommandCount; ++k) {
    // Names are padded to 10 characters, which web-import fills exactly; a longer name would push
    // its summary out of line.
    std::fprintf(to, "  %-10s %s\n", kKitCommands[k].name, kKitCommands[k].summary);
  }
  std::fprintf(to, "\nSee 'wordrt-kit help COMMAND' for the options of one command.\n");
}

// Builds the parser of one command; its run function goes to run.
std::unique_ptr<CLI::App> MakeParser(const KitCommand& command, CommandRun& run) {
  auto parser = std::make_unique<CLI::App>(command.summary, std::string("wordrt-kit ") + command.name);
  // Setup declares the options on the parser and hands the work back as a callable, so the caller
  // decides when it starts. Help never calls it.
  run = command.setup(*parser);
  return parser;
}

// Returns the usage status so that callers can report and leave in one statement.
int UnknownCommand(const char* name) {
  std::fprintf(stderr, "wordrt-kit: '%s' is not a command; see 'wordrt-kit help'\n", name);
  return kExitUsage;
}

// `help` alone: the overview; `help COMMAND`: that command's options.
int Help(int argc, char** argv) {
  // argv[2] is a word only from argc 3 on. `--help` and `-h` come here too, so `wordrt-kit --help
  // lists` shows the options of lists.
  if (argc < 3) {
    PrintOverview(stdout);
    return kExitOk;
  }
  const KitCommand* command = FindCommand(argv[2]);
  if (command == nullptr) return UnknownCommand(argv[2]);
  CommandRun run;
  std::unique_ptr<CLI::App> parser = MakeParser(*command, run);
  std::fputs(parser->help().c_str(), stdout);
  return kExitOk;
}

// The first word among args that is written as an option (a dash and a
// letter, or two dashes and a letter) and is none of the command's, or "". A
// word an option takes as its value is passed by, and so is the value that
// follows an unknown option: the option alone is reported.
std::string UnknownOption(const CLI::App& parser, const std::vector<std::string>& args) {
  const CLI::App* app = &parser;
  for (size_t k = 0; k < args.size(); ++k) {
    // Asked again for each word, because app may have moved to a subcommand. One that accepts
    // extra words has no unknown options.
    if (app->get_allow_extras() || app->get_prefix_command()) return "";
    const std::string& word = args[k];
    // Where the letter must stand: index 2 in "--seed", 1 in "-x". A negative number such as "-5",
    // a lone "-" and a lone "--" fail the test below and count as plain words.
    const size_t letter = word.compare(0, 2, "--") == 0 ? 2 : 1;
    if (word.size() <= letter || word[0] != '-' || !std::isalpha(static_cast<unsigned char>(word[letter]))) {
      // A plain word may name a subcommand; from then on options are looked up in that subcommand.
      auto named = app->get_subcommands([&word](const CLI::App* sub) { return sub->check_name(word); });
      if (!named.empty()) app = named.front();
      continue;
    }
    // "--seed=7" is looked up as "--seed"; without "=" the whole word is the name.
    const std::string name = word.substr(0, word.find('='));
    const CLI::Option* option = app->get_option_no_throw(name);
    if (option == nullptr) return name;
    // Equal sizes mean that no "=value" was attached, so a value the option requires is the next
    // word. Skipping it keeps a value that starts with a dash from being taken for an option.
    if (name.size() == word.size() && option->get_items_expected_min() > 0) ++k;  // its value
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintOverview(stderr);
    return kExitUsage;
  }
  const char* first = argv[1];
  if (std::strcmp(first, "--version") == 0) {
    std::printf("wordrt-kit %s\n", KitVersion());
    return kExitOk;
  }
  if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0 || std::strcmp(first, "help") == 0) {
    return Help(argc, argv);
  }
  // Must follow the tests for --version, --help and -h, which also start with a dash.
  if (first[0] == '-') {
    std::fprintf(stderr, "wordrt-kit: unknown option '%s'; see 'wordrt-kit help'\n", first);
    return kExitUsage;
  }
  const KitCommand* command = FindCommand(first);
  if (command == nullptr) return UnknownCommand(first);

  CommandRun run;
  std::unique_ptr<CLI::App> parser = MakeParser(*command, run);
  std::vector<std::string> args(argv + 2, argv + argc);
  if (command->afterDashes) {
    // Cut at the first "--" before anything else looks at the words, so that what follows is never
    // judged as an option of the kit. A second "--" stays among the stored words.
    auto dashes = std::find(args.begin(), args.end(), std::string("--"));
    if (dashes != args.end()) {
      // Copied before the erase, which destroys these words and invalidates the iterator.
      ArgumentsAfterDashes().assign(dashes + 1, args.end());
      args.erase(dashes, args.end());
    }
  }
  if (command->modeOptions) {
    // Has to come before the check for unknown options: wordrt's own, such as -pairs, are a dash
    // and a letter and would be reported there.
    SplitArguments split = SplitModeOptions(args);
    GivenModeOptions() = split.wordrt;
    args = split.kit;
  }
  if (const std::string unknown = UnknownOption(*parser, args); !unknown.empty()) {
    std::fprintf(stderr, "wordrt-kit %s: unknown option '%s'; see 'wordrt-kit help %s'\n", command->name,
                 ShownName(unknown).c_str(), command->name);
    return kExitUsage;
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes them reversed
  // CallForHelp derives from ParseError, so its handler stands first; the other way round, a
  // request for help would end as a usage error.
  try {
    parser->parse(args);
  } catch (const CLI::CallForHelp&) {
    std::fputs(parser->help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "wordrt-kit %s: %s\n", command->name, error.what());
    return kExitUsage;
  }
  // What a command did not catch itself (memory running out, a failure of
  // the library) is one line naming the file in hand, and status 2.
  const char* failure = nullptr;
  // Holds the message beyond the handler: the text behind error.what() may go with the exception,
  // while failure is still read below.
  std::string what;
  try {
    return run();
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::exception& error) {
    what = error.what();
    failure = what.c_str();
  }
  const std::string file = FileInHand::Current();
  // The strings ShownName returns last until the end of this whole call, so their c_str() pointers
  // hold while it prints. With no file in hand both the name and its ": " are left out.
  std::fprintf(stderr, "wordrt-kit %s: %s%s%s\n", command->name, file.empty() ? "" : ShownName(file).c_str(),
               file.empty() ? "" : ": ", ShownName(failure).c_str());
  return kExitUsage;
}
