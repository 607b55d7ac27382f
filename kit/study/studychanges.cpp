// Comparing a study's inputs with those of its first session.
#include "kit/study/studychanges.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/base/sha256.h"
#include "kit/study/studystore.h"

namespace {

// Each copy is stored here under the SHA-256 of its bytes, so one version of an input is kept once
// however many sessions used it.
std::string CopiesFolder(const Study& study) { return StationStateFolder(study.folder) + "/files"; }

// The copy of the input of that SHA-256: the one the study keeps for every
// station (another station's, so only when its bytes are that hash), else
// this station's own.
std::string ReadCopy(const Study& study, const std::string& sha, bool& ok) {
  // The copies under kept/ are tried first, one station folder after another. If the study is no
  // git repository, kept/ cannot be listed or no copy there matches, the station's own folder
  // decides ok.
  std::string bytes, reason;
  std::vector<std::string> stations;
  if (IsStudyRepository(study.folder) && ListFolder(study.folder + "/kept", stations, reason)) {
    for (const std::string& station : stations) {
      if (ReadPulledFile(study.folder + "/kept/" + station + "/" + sha, kMostResultsFileBytes, bytes, reason) &&
          Sha256Hex(bytes) == sha) {
        ok = true;
        return bytes;
      }
    }
  }
  ok = ReadWholeFile(CopiesFolder(study) + "/" + sha, bytes, reason);
  return bytes;
}

// ok tells an unreadable file from an empty one, since both give an empty string. The reason is
// dropped because the caller then reports only the hashes.
std::string ReadAll(const std::string& path, bool& ok) {
  std::string bytes, reason;
  ok = ReadWholeFile(path, bytes, reason);
  return bytes;
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : separator) + item;
  return text;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path comes back as the
// name.
std::string FileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Every value of a TOML document by its dotted key, as TOML writes it.
void Flatten(const toml::table& table, const std::string& prefix, std::map<std::string, std::string>& out) {
  for (auto&& [key, node] : table) {
    std::string name = prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
    // Tables are walked into, so trim under [analysis] becomes "analysis.trim". An array is no
    // table and stays one value, so a change to one element shows the whole array before and
    // after.
    if (const toml::table* inner = node.as_table()) {
      Flatten(*inner, name, out);
    } else {
      std::ostringstream text;
      // visit hands over the node as its concrete type, which is what lets the stream operator
      // print it.
      node.visit([&](auto&& value) { text << value; });
      out[name] = text.str();
    }
  }
}

// Both versions are flattened to sorted key-value maps and compared. Removed and altered keys come
// first, then the added ones, each group in key order.
void DescribeStudyFile(const Study& study, const std::string& before, const std::string& after,
                       std::vector<std::string>& changes) {
  std::string name = FileName(study.file);
  std::map<std::string, std::string> a, b;
  // If either version does not parse, the keys cannot be compared and a single general line stands
  // for the change.
  try {
    Flatten(toml::parse(before), "", a);
    Flatten(toml::parse(after), "", b);
  } catch (const toml::parse_error&) {
    changes.push_back(name + " changed");
    return;
  }
  // changes may already hold lines from elsewhere, so only growth past this size shows that a key
  // differed.
  size_t first = changes.size();
  for (const auto& [key, value] : a) {
    auto now = b.find(key);
    if (now == b.end()) {
      changes.push_back(name + ": " + key + " removed (was " + value + ")");
    } else if (now->second != value) {
      changes.push_back(name + ": " + key + " " + value + " -> " + now->second);
    }
  }
  for (const auto& [key, value] : b) {
    if (a.count(key) == 0) changes.push_back(name + ": " + key + " added (" + value + ")");
  }
  // This is reached only when the hashes differ, so equal values leave only the text around them
  // to have changed.
  if (changes.size() == first) changes.push_back(name + " changed in its comments or layout only");
}

// Each row needs at least as many cells as the header, because the header's width drives the loop.
std::string RowText(const CsvTable& table, size_t r) {
  std::vector<std::string> cells;
  for (size_t c = 0; c < table.header.size(); ++c) cells.push_back(table.rows[r][c]);
  return Joined(cells, ",");
}

void DescribeItems(const Study& study, const std::string& before, const std::string& after,
                   std::vector<std::string>& changes) {
  std::string name = FileName(study.items);
  CsvError error;
  std::optional<CsvTable> a = ParseCsv(before, error), b = ParseCsv(after, error);
  if (!a || !b) {
    changes.push_back(name + " changed");
    return;
  }
  if (a->header != b->header) {
    changes.push_back(name + ": columns " + Joined(a->header, ",") + " -> " + Joined(b->header, ","));
  }
  // Caps the item lines so that a reworked items file does not flood the report: 7 lines show as
  // five and "and 2 more". The line about columns is not counted.
  constexpr size_t kShown = 5;
  std::vector<std::string> lines;
  // Equal row counts are compared by position, so reordered rows read as edits. With unequal
  // counts positions no longer correspond and whole rows are matched by their text instead, where
  // an edited row shows as one added and one removed.
  if (a->rows.size() == b->rows.size()) {
    // Row by row: an item edited in place.
    for (size_t r = 0; r < a->rows.size(); ++r) {
      std::vector<std::string> edits;
      // Only the positions both headers have are compared; a column beyond the shorter header
      // shows in the columns line above.
      for (size_t c = 0; c < a->header.size() && c < b->header.size(); ++c) {
        if (a->rows[r][c] != b->rows[r][c]) {
          edits.push_back(b->header[c] + " " + a->rows[r][c] + " -> " + b->rows[r][c]);
        }
      }
      if (!edits.empty()) {
        lines.push_back(name + ": item edited on line " + std::to_string(b->rowLines[r]) + ": " + Joined(edits, ", "));
      }
    }
  } else {
    // A multiset keeps duplicates apart: a row that stood twice and now stands three times is
    // reported as added once.
    std::multiset<std::string> old, now;
    for (size_t r = 0; r < a->rows.size(); ++r) old.insert(RowText(*a, r));
    for (size_t r = 0; r < b->rows.size(); ++r) now.insert(RowText(*b, r));
    for (size_t r = 0; r < b->rows.size(); ++r) {
      auto found = old.find(RowText(*b, r));
      if (found != old.end()) {
        // Erasing by iterator uses up one match; erasing by value would drop every equal row at
        // once.
        old.erase(found);
      } else {
        lines.push_back(name + ": item added on line " + std::to_string(b->rowLines[r]) + ": " + RowText(*b, r));
      }
    }
    // What found no partner among the new rows is gone from the file. These lines come in text
    // order, without line numbers.
    for (const std::string& row : old) lines.push_back(name + ": item removed: " + row);
  }
  for (size_t k = 0; k < lines.size() && k < kShown; ++k) changes.push_back(lines[k]);
  if (lines.size() > kShown) changes.push_back(name + ": and " + std::to_string(lines.size() - kShown) + " more");
  if (lines.empty() && a->header == b->header) changes.push_back(name + " changed in its layout only");
}

// error is written only on failure, so a success leaves an earlier message in place.
bool WriteCopy(const std::string& path, const std::string& bytes, std::string& error) {
  if (Exists(path)) return true;  // named by its content: there already
  std::string reason;
  if (ReplaceFile(path, bytes, reason)) return true;
  error = "cannot write " + path + ": " + reason;
  return false;
}

}  // namespace

// An unreadable file leaves its hash empty, and error keeps the first failure only. The lists'
// settings become one text to compare, such as "seed=1 lists=1 max_run= min_gap=".
StudyFingerprint Fingerprint(const Study& study) {
  StudyFingerprint f;
  std::string reason;
  f.studySha256 = Sha256OfFile(study.file, &reason);
  if (f.studySha256.empty()) f.error = "cannot read " + study.file + ": " + reason;
  f.itemsSha256 = Sha256OfFile(study.items, &reason);
  if (f.itemsSha256.empty() && f.error.empty()) f.error = "cannot read " + study.items + ": " + reason;
  f.listsSettings = "seed=" + std::to_string(study.seed) + " lists=" + std::to_string(study.lists) +
                    " max_run=" + Joined(study.maxRun, ",") + " min_gap=" + Joined(study.minGap, ",");
  return f;
}

bool BaselineFingerprint(const std::vector<RunLogEntry>& log, StudyFingerprint& baseline) {
  bool found = false;
  for (const RunLogEntry& e : log) {
    bool accepted = e.event == kEventAcceptChange;
    // The first session with a study hash sets the baseline, and later only accepted changes
    // replace it. For session A, session B, accepted C, session D the result is C, so the log's
    // order matters.
    if (e.studySha256.empty() || (found && !accepted) || (e.event != kEventSession && !accepted)) continue;
    baseline = {e.studySha256, e.itemsSha256, e.listsSettings, ""};
    found = true;
  }
  return found;
}

// Only the two file hashes are compared, so the result is empty when both match. A difference in
// listsSettings alone adds no line.
std::vector<std::string> DescribeChanges(const Study& study, const StudyFingerprint& baseline,
                                         const StudyFingerprint& now) {
  std::vector<std::string> changes;
  auto compare = [&](const std::string& from, const std::string& to, const std::string& path, bool studyFile) {
    if (from == to) return;
    bool haveOld = false, haveNew = false;
    std::string before = ReadCopy(study, from, haveOld);
    std::string after = ReadAll(path, haveNew);
    // Without both texts only the hashes can be shown, cut to 12 characters; an empty new hash
    // reads as "missing".
    if (!haveOld || !haveNew) {
      changes.push_back(FileName(path) + " changed (SHA-256 " + from.substr(0, 12) + "... -> " +
                        (to.empty() ? "missing" : to.substr(0, 12) + "...") + ")");
    } else if (studyFile) {
      DescribeStudyFile(study, before, after, changes);
    } else {
      DescribeItems(study, before, after, changes);
    }
  };
  compare(baseline.studySha256, now.studySha256, study.file, true);
  compare(baseline.itemsSha256, now.itemsSha256, study.items, false);
  return changes;
}

std::string SharedCopiesFolder(const Study& study) {
  return IsStudyRepository(study.folder) ? study.folder + "/kept/" + StationName(study.folder) : "";
}

// Gives the paths under which KeepInputCopies writes the shared copies, without checking that they
// exist. Both must build the names alike.
std::vector<std::string> SharedInputCopies(const Study& study, const StudyFingerprint& now) {
  const std::string shared = SharedCopiesFolder(study);
  if (shared.empty()) return {};
  return {shared + "/" + now.studySha256, shared + "/" + now.itemsSha256};
}

bool KeepInputCopies(const Study& study, const StudyFingerprint& now, std::string& error) {
  std::string folder = CopiesFolder(study), moved;
  if (!EnsureStationStateFolder(study.folder, moved, error)) return false;
  if (std::string reason; !EnsureFolder(folder, reason)) {
    error = "cannot create " + folder + ": " + reason;
    return false;
  }
  // A failure with one input does not stop the other from being kept; error then holds the latest
  // failure.
  bool ok = true;
  for (const auto& [sha, path] : {std::pair{now.studySha256, study.file}, std::pair{now.itemsSha256, study.items}}) {
    std::string bytes, reason;
    if (!ReadWholeFile(path, bytes, reason)) {
      error = "cannot read " + path + " to keep a copy of it: " + reason;
      ok = false;
      continue;
    }
    // The file is read again after it was hashed, so it may differ by now. Storing it anyway would
    // put bytes under a name that is not their hash, and ReadCopy passes over such a shared copy.
    if (sha.empty() || Sha256Hex(bytes) != sha) continue;  // changed under us: kept next time
    // WriteCopy stands left of && so that it runs even when ok is already false.
    ok = WriteCopy(folder + "/" + sha, bytes, error) && ok;
    // And where every station has it, committed with the session.
    if (const std::string shared = SharedCopiesFolder(study); !shared.empty()) {
      std::string failure;
      if (!EnsureFolderPath(shared, failure)) {
        error = "cannot create " + shared + ": " + failure;
        ok = false;
      } else {
        ok = WriteCopy(shared + "/" + sha, bytes, error) && ok;
      }
    }
  }
  return ok;
}
