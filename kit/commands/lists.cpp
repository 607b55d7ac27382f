// `wordrt-kit lists`: reads the items, draws and proves one order per
// subject, and writes every file only when all of them are sound
// (kit/lists/call.h).
#include "kit/commands/commands.h"

#include <cstdio>
#include <memory>

#include "kit/lists/call.h"
#include "kit/wordrt/modeoptions.h"

namespace {

// The kit's own options, declared on parser; the values land in request.
void DeclareOptions(CLI::App& parser, ListsRequest& o) {
  // Each option is bound straight to a field of the request, so the request must outlive the
  // parser's parse.
  parser.add_option("ITEMS", o.items, "the items table (CSV or TSV, UTF-8, header row)")->required();
  parser.add_option("--subjects", o.subjects, "subjects to write, e.g. 1-40 or 1,3,5-8")->capture_default_str();
  parser.add_option("--seed", o.seed, "the seed (0 to 2^64-1); chosen at random and reported when absent");
  // take_all keeps every value when the option is repeated, so several columns can each have a
  // limit in one call.
  parser.add_option("--max-run", o.maxRuns, "COLUMN=N: at most N trials in a row with the same value")
      ->type_name("COLUMN=N")->take_all();
  parser.add_option("--min-gap", o.minGaps, "COLUMN=N: equal non-empty values at least N trials apart")
      ->type_name("COLUMN=N")->take_all();
  parser.add_option("--out", o.out, "file name pattern: {items}, {subject} (2 digits at least), {list}")
      ->capture_default_str();
  parser.add_option("--summary", o.summary, "the call's summary file (default: {items}-lists.csv beside the files)");
  parser.add_option("--attempts", o.attempts, "orders the search starts per subject before it gives up")
      ->check(CLI::Range(1, 1000000))->capture_default_str();
  parser.add_flag("--force", o.force, "replace files that exist already");
}

// Shared by both entries below, so the two ways into the command show the same help.
const char* kModeHelp =
    "wordrt's own mode options go on the same command line and choose the lines of each trial:\n"
    "  -compound (type, split), -pairs or -prime N (second); -compound after -pairs: both.\n"
    "  The masks of -prime N (-mask N, -bmask N, -maskchar C) change no line.\n";

// The call made, its messages said: the command's own after its name.
int RunLists(ListsRequest request, const std::vector<std::string>& modeOptions) {
  // The request came by value, so these two settings land in a copy and leave the caller's request
  // as it was parsed.
  request.modeOptions = modeOptions;
  request.kitVersion = KitVersion();
  const ListsOutcome outcome = MakeLists(request);
  for (const ListsMessage& m : outcome.messages) {
    // The command's name goes before its own messages; the others are printed just as MakeLists
    // worded them.
    std::fprintf(stderr, "%s%s\n", m.own ? "wordrt-kit lists: " : "", m.text.c_str());
  }
  if (!outcome.written.empty()) std::printf("%s\n", outcome.written.c_str());
  switch (outcome.status) {
    case ListsStatus::kWritten: return kExitOk;
    case ListsStatus::kFindings: return kExitFindings;
    case ListsStatus::kRefused: return kExitUsage;
  }
  // Reached only if status holds none of the three values above; it then counts as a refusal.
  return kExitUsage;
}

}  // namespace

// Builds a parser of its own and takes the mode options out of args itself, where
// SetupListsCommand relies on main for both. Both end in RunLists.
int RunListsCommand(const std::vector<std::string>& args) {
  SplitArguments split = SplitModeOptions(args);
  ListsRequest request;
  CLI::App parser("wordrt-kit lists", "wordrt-kit lists");
  DeclareOptions(parser, request);
  parser.footer(kModeHelp);
  try {
    // CLI11's parse on a vector takes the arguments last first, hence the reversed copy.
    std::vector<std::string> reversed(split.kit.rbegin(), split.kit.rend());
    parser.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // CallForHelp derives from ParseError, so it has to be caught first; otherwise --help would
    // end as a usage error.
    std::fputs(parser.help().c_str(), stdout);
    return kExitOk;
  } catch (const CLI::ParseError& error) {
    std::fprintf(stderr, "wordrt-kit lists: %s\n", error.what());
    return kExitUsage;
  }
  return RunLists(request, split.wordrt);
}

CommandRun SetupListsCommand(CLI::App& command) {
  // Shared with the returned function, because the parser writes into the request after this setup
  // has returned.
  auto request = std::make_shared<ListsRequest>();
  DeclareOptions(command, *request);
  command.footer(kModeHelp);
  return [request] { return RunLists(*request, GivenModeOptions()); };
}
