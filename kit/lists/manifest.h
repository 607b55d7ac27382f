// The manifest that `wordrt-kit lists` writes beside each subject's stimulus
// file, and that `wordrt-kit results` joins to the results: one CSV row per
// trial in run order.
//
// File name: the stimulus file's name with its extension replaced by
// ".manifest.csv" (items-s07.dat -> items-s07.manifest.csv).
// Columns, in this order: trial, then every column of the items file as it
// stands there (stimulus, answer, condition, tag, and second/type/split where
// the mode has them, then the lab's own columns), then subject, list, seed,
// kit_version. The code columns (answer, condition, tag, type, split) hold
// the value as wordrt reads it back, in decimal; every other cell is the
// items file's UTF-8 text unchanged. An items column that is itself named
// trial, subject, list, seed or kit_version is kept as item_<name>, so names
// stay unique (the items' own list cell: item_list; session and list_trial
// likewise). The manifest of a session that resumes a subject's list holds
// the trials from where it resumes, numbered from 1 as wordrt runs them, and
// two columns more at the end: list_trial, the trial's number in the
// subject's list, and session. seed is the --seed of
// the call; subject and seed together give the subject's generator.
// The file is CSV (comma, RFC 4180 quoting, CR LF rows) in UTF-8 without a BOM.
#pragma once
#include <optional>
#include <string>
#include <vector>

constexpr const char* kManifestSuffix = ".manifest.csv";

struct ManifestRow {
  int trial = 0;
  std::vector<std::string> values;  // every column after trial, as in the header
};

struct Manifest {
  std::vector<std::string> columns;  // the header after "trial"
  std::vector<ManifestRow> rows;

  // The value of column name in row r, or "" when the manifest has no such column.
  std::string Value(size_t r, const std::string& name) const;
};

// The manifest's file name for a stimulus file name.
std::string ManifestNameFor(const std::string& stimulusFileName);

// The manifest as CSV text: header "trial" and columns, then one row per trial.
std::string ManifestText(const Manifest& manifest);
// Parses manifest text; nullopt with error ("LINE: text") when it is no table,
// its first column is not trial, or a trial number is not 1, 2, 3 ... in turn.
std::optional<Manifest> ParseManifest(const std::string& text, std::string& error);
// Reads and parses the manifest file at path; a file that cannot be read is an error too.
std::optional<Manifest> ReadManifest(const std::string& path, std::string& error);
