// The manifest that `wordrt-kit lists` writes beside each subject's stimulus
// file, and that `wordrt-kit results` joins to the results: one CSV row per
// trial in run order.
//
// File name: the stimulus file's name with its extension replaced by
// ".manifest.csv" (items-s07.dat -> items-s07.manifest.csv).
// Columns, in this order: trial, then every column of the items file as it
// stands there (stimulus, answer, condition, tag, and second/type/split where
// the mode has them, then the lab's own columns), then list, seed,
// kit_version.
#pragma once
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
