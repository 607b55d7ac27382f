// One call of `wordrt-kit lists`: the items read in the mode's columns, the
// subjects and constraints taken from the lab's words, each list planned
// (the counting argument first), one order drawn and measured per subject,
// every stimulus file proven by reading it back as wordrt does, and all the
// files renamed into place only when every one of them is sound.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the lab asked for, as given on the command line.
struct ListsRequest {
  std::string items;                     // the items table
  std::string subjects = "1";            // "1-40", "1,3,5-8"
  std::optional<uint64_t> seed;          // none: drawn at random, and said
  std::vector<std::string> maxRuns;      // COLUMN=N each
  std::vector<std::string> minGaps;      // COLUMN=N each
  std::string out = "{items}-s{subject}.dat";
  std::string summary;                   // "": {items}-lists.csv beside the files
  int attempts = 200;
  bool force = false;
  std::vector<std::string> modeOptions;  // wordrt's own (-pairs, -prime N ...)
  std::string kitVersion;                // written into every manifest and the summary
};

enum class ListsStatus {
  kWritten,  // every file written and proven
  kFindings, // a bad item cell, constraints that cannot be met, a file that did not read back: nothing written
  kRefused,  // a usage error, an unreadable items file, a file that could not be written: nothing written
};

// A line for standard error. own: the command's own words, said after its
// name ("wordrt-kit lists: "); else a line in the form of the file it is
// about (items.csv:3: ..., a check's warning).
struct ListsMessage {
  bool own = true;
  std::string text;  // shown safely already
};

struct ListsOutcome {
  ListsStatus status = ListsStatus::kWritten;
  std::vector<ListsMessage> messages;  // in the order they arose
  std::string written;                 // what was written, for standard output (kWritten only)
};

// The whole call. The mode options are applied to wordrt's settings (as
// wordrt would take them) before the items are read.
ListsOutcome MakeLists(const ListsRequest& request);

// "1-40", "1,3,5-8": subjects from 1 to 99999 in the order given, each once;
// none with the reason.
std::optional<std::vector<int>> ParseSubjects(const std::string& text, std::string& reason);
