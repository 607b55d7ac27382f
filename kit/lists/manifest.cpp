// The lists' manifest: writing, reading and looking up; see manifest.h.
#include "kit/lists/manifest.h"

#include <fstream>
#include <sstream>

#include "kit/base/csv.h"
#include "kit/base/file.h"

// Converts manifests between CSV text and rows of strings, with the trial number held apart from
// the other columns. ManifestText puts that number in front of each row, and ParseManifest takes
// it off again after checking it, so the two must agree on the first column. Value looks cells up
// by header name and gives "" for a row, column or cell that is not there.
std::string Manifest::Value(size_t r, const std::string& name) const {
  if (r >= rows.size()) return "";
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c] == name) return c < rows[r].values.size() ? rows[r].values[c] : "";
  }
  return "";
}

// A dot counts as the start of an extension only in the last path component: "runs.v2/items" has
// its dot before the slash, so the suffix is appended to the whole name.
std::string ManifestNameFor(const std::string& stimulusFileName) {
  size_t slash = stimulusFileName.find_last_of('/');
  size_t dot = stimulusFileName.find_last_of('.');
  bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (hasExtension ? stimulusFileName.substr(0, dot) : stimulusFileName) + kManifestSuffix;
}

std::string ManifestText(const Manifest& manifest) {
  std::vector<std::string> header{"trial"};
  header.insert(header.end(), manifest.columns.begin(), manifest.columns.end());
  std::string text = CsvRow(header);
  for (const ManifestRow& row : manifest.rows) {
    std::vector<std::string> fields{std::to_string(row.trial)};
    fields.insert(fields.end(), row.values.begin(), row.values.end());
    text += CsvRow(fields);
  }
  return text;
}

std::optional<Manifest> ParseManifest(const std::string& text, std::string& error) {
  CsvError csvError;
  std::optional<CsvTable> table = ParseCsv(text, csvError);
  if (!table) {
    error = std::to_string(csvError.line) + ": " + csvError.message;
    return std::nullopt;
  }
  // Must come before the header is split at begin() + 1, which needs at least one column.
  if (table->header.empty() || table->header[0] != "trial") {
    error = "1: the first column is not trial";
    return std::nullopt;
  }
  Manifest manifest;
  manifest.columns.assign(table->header.begin() + 1, table->header.end());
  for (size_t r = 0; r < table->rows.size(); ++r) {
    // Compared as text, so "01" or " 1" is refused as well as a gap or a repeat.
    const std::string expected = std::to_string(r + 1);
    if (table->rows[r][0] != expected) {
      error = std::to_string(table->rowLines[r]) + ": trial '" + table->rows[r][0] + "' where " + expected +
              " should stand";
      return std::nullopt;
    }
    ManifestRow row;
    row.trial = static_cast<int>(r + 1);
    row.values.assign(table->rows[r].begin() + 1, table->rows[r].end());
    manifest.rows.push_back(std::move(row));
  }
  return manifest;
}

std::optional<Manifest> ReadManifest(const std::string& path, std::string& error) {
  std::string text, reason;
  if (!ReadPulledFile(path, kMostResultsFileBytes, text, reason)) {
    error = "cannot read " + path + ": " + reason;
    return std::nullopt;
  }
  // Errors from here begin with a line number and do not name the path, unlike the read error
  // above.
  return ParseManifest(text, error);
}
