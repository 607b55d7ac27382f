// Loading and checking study.toml.
#include "kit/study/study.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include <toml++/toml.h>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/wordrtfiles.h"

namespace {

// The number of counterbalanced lists in an items file: the distinct
// non-empty values of its list column (1 when it has none); -1 when the
// file cannot be read as a table (lists reports that itself).
int ListsInItems(const std::string& path) {
  std::string text, reason;
  ReadWholeFile(path, text, reason);  // an unreadable file reads as no table
  CsvError error;
  std::optional<CsvTable> table = ParseCsv(text, error);
  if (!table) return -1;
  std::optional<size_t> column = table->Column("list");
  if (!column) return 1;
  std::set<std::string> lists;
  for (const std::vector<std::string>& row : table->rows) {
    if (!row[*column].empty()) lists.insert(row[*column]);
  }
  return lists.empty() ? 1 : static_cast<int>(lists.size());
}

// A path from the study file, relative to the study's folder.
std::string InStudy(const Study& study, const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return study.folder + "/" + path;
}

struct Checker {
  std::vector<StudyFinding>& findings;

  void Add(const toml::source_region& at, const std::string& message, const std::string& code) {
    findings.push_back({static_cast<int>(at.begin.line), static_cast<int>(at.begin.column), message, code});
  }

  // Every key of table must be one of allowed.
  void KnownKeys(const toml::table& table, const std::string& tableName, std::initializer_list<const char*> allowed) {
    for (auto&& [key, value] : table) {
      bool known = false;
      for (const char* name : allowed) known = known || key.str() == name;
      if (!known) {
        std::string where = tableName.empty() ? "" : " in [" + tableName + "]";
        Add(key.source(), "unknown key '" + std::string(key.str()) + "'" + where, "unknown-key");
      }
      (void)value;
    }
  }

  const toml::table* Table(const toml::table& root, const char* name, bool required) {
    const toml::node* node = root.get(name);
    if (node == nullptr) {
      if (required) findings.push_back({0, 0, "missing table [" + std::string(name) + "]", "missing-key"});
      return nullptr;
    }
    if (!node->is_table()) {
      Add(node->source(), "[" + std::string(name) + "] must be a table", "wrong-type");
      return nullptr;
    }
    return node->as_table();
  }

  bool String(const toml::table* table, const char* tableName, const char* key, std::string& out, bool required) {
    if (table == nullptr) return false;
    const toml::node* node = table->get(key);
    if (node == nullptr) {
      if (required) {
        Add(table->source(), "missing key '" + std::string(key) + "' in [" + tableName + "]", "missing-key");
      }
      return false;
    }
    if (!node->is_string()) {
      Add(node->source(), "'" + std::string(key) + "' must be a string", "wrong-type");
      return false;
    }
    out = node->as_string()->get();
    return true;
  }

  bool Integer(const toml::table* table, const char* key, int64_t& out) {
    if (table == nullptr) return false;
    const toml::node* node = table->get(key);
    if (node == nullptr) return false;
    if (!node->is_integer()) {
      Add(node->source(), "'" + std::string(key) + "' must be an integer", "wrong-type");
      return false;
    }
    out = node->as_integer()->get();
    return true;
  }

  // An array of strings; a single string is taken as an array of one.
  bool Strings(const toml::table* table, const char* key, std::vector<std::string>& out,
               const toml::source_region** at = nullptr) {
    if (table == nullptr) return false;
    const toml::node* node = table->get(key);
    if (node == nullptr) return false;
    if (at != nullptr) *at = &node->source();
    if (node->is_string()) {
      out.push_back(node->as_string()->get());
      return true;
    }
    if (!node->is_array()) {
      Add(node->source(), "'" + std::string(key) + "' must be an array of strings", "wrong-type");
      return false;
    }
    for (const toml::node& element : *node->as_array()) {
      if (!element.is_string()) {
        Add(element.source(), "'" + std::string(key) + "' must hold only strings", "wrong-type");
        return false;
      }
      out.push_back(element.as_string()->get());
    }
    return true;
  }
};

// wordrt's options from the study: every one must be wordrt's, and the ones
// the session sets itself are refused.
void CheckWordrtOptions(Checker& check, const toml::source_region& at, const std::vector<std::string>& options) {
  SplitArguments split = SplitModeOptions(options);
  for (const std::string& extra : split.kit) {
    check.Add(at, "'" + extra + "' is not a wordrt option (options are matched whole, in lower case)", "unknown-option");
  }
  for (const std::string& option : split.wordrt) {
    if (option == "-name" || option == "-subject" || option == "-input") {
      check.Add(at, "'" + option + "' is set by the session from [study] and the subject; leave it out",
                "session-option");
    }
  }
  ApplyModeOptions(split.wordrt);
  if (std::string refusal = ModeOptionsRefusal(); !refusal.empty()) {
    check.Add(at, "wordrt refuses these options: " + refusal, "refused-option");
  }
}

// "COLUMN=N" with N a whole number of at least 1.
bool IsConstraint(const std::string& text) {
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 >= text.size()) return false;
  for (size_t k = equals + 1; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  return std::atoi(text.c_str() + equals + 1) >= 1;
}

}  // namespace

bool ExpandSubjectIds(const std::string& entry, std::vector<std::string>& ids) {
  size_t dash = entry.find('-');
  if (dash == std::string::npos) {
    if (entry.empty()) return false;
    ids.push_back(entry);
    return true;
  }
  std::string from = entry.substr(0, dash);
  std::string to = entry.substr(dash + 1);
  auto digits = [](const std::string& s) {
    if (s.empty() || s.size() > 6) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  if (!digits(from) || !digits(to)) return false;
  int first = std::atoi(from.c_str());
  int last = std::atoi(to.c_str());
  if (last < first) return false;
  for (int n = first; n <= last; ++n) {
    std::string id = std::to_string(n);
    while (id.size() < from.size()) id = "0" + id;
    ids.push_back(id);
  }
  return true;
}

bool LoadStudy(const std::string& studyPath, Study& study, std::vector<StudyFinding>& findings) {
  study = Study{};
  std::string file = IsFolder(studyPath) ? studyPath + "/study.toml" : studyPath;
  study.file = file;
  if (!IsFile(file)) {
    findings.push_back({0, 0, "no study file here (give study.toml or the folder that holds it)", "no-study"});
    return false;
  }
  std::string absolute = AbsolutePath(file);
  study.folder = absolute.substr(0, absolute.rfind('/'));

  toml::table root;
  try {
    root = toml::parse_file(file);
  } catch (const toml::parse_error& error) {
    findings.push_back({static_cast<int>(error.source().begin.line), static_cast<int>(error.source().begin.column),
                        std::string(error.description()), "syntax"});
    return false;
  }

  size_t before = findings.size();
  Checker check{findings};
  check.KnownKeys(root, "", {"study", "run", "lists", "subjects", "folders"});

  const toml::table* studyTable = check.Table(root, "study", true);
  const toml::table* run = check.Table(root, "run", false);
  const toml::table* lists = check.Table(root, "lists", false);
  const toml::table* subjects = check.Table(root, "subjects", true);
  const toml::table* folders = check.Table(root, "folders", false);
  if (studyTable) check.KnownKeys(*studyTable, "study", {"name", "items"});
  if (run) check.KnownKeys(*run, "run", {"options", "wordrt"});
  if (lists) check.KnownKeys(*lists, "lists", {"seed", "lists", "max_run", "min_gap"});
  if (subjects) check.KnownKeys(*subjects, "subjects", {"ids"});
  if (folders) check.KnownKeys(*folders, "folders", {"stimuli", "results", "analysis"});

  if (check.String(studyTable, "study", "name", study.name, true)) {
    const toml::source_region& at = studyTable->get("name")->source();
    if (study.name.empty()) {
      check.Add(at, "the experiment name is empty", "bad-name");
    } else if (study.name.size() > kExperimentNameKept) {
      const std::string kept = std::to_string(kExperimentNameKept);
      check.Add(at, "wordrt keeps only the first " + kept + " characters of the experiment name ('" + study.name +
                        "' -> '" + study.name.substr(0, kExperimentNameKept) +
                        "'), so two studies could share results file names; use at most " + kept,
                "long-name");
    }
    for (char c : study.name) {
      if (c == '/' || static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
        check.Add(at, "the experiment name must be printable ASCII without blanks or '/'", "bad-name");
        break;
      }
    }
  }
  std::string items;
  if (check.String(studyTable, "study", "items", items, true)) {
    study.items = InStudy(study, items);
    if (!IsFile(study.items)) {
      check.Add(studyTable->get("items")->source(), "items file '" + items + "' not found", "missing-items");
    }
  }

  const toml::source_region* optionsAt = nullptr;
  if (check.Strings(run, "options", study.wordrtOptions, &optionsAt)) {
    CheckWordrtOptions(check, *optionsAt, study.wordrtOptions);
  }
  check.String(run, "run", "wordrt", study.wordrt, false);

  int64_t number = 0;
  if (check.Integer(lists, "seed", number)) {
    if (number < 0) check.Add(lists->get("seed")->source(), "'seed' must not be negative", "wrong-type");
    study.seed = static_cast<uint64_t>(number);
  }
  if (check.Integer(lists, "lists", number)) {
    const toml::source_region& at = lists->get("lists")->source();
    if (number < 1 || number > 1000) check.Add(at, "'lists' must be 1 to 1000", "wrong-type");
    study.lists = static_cast<int>(number);
    int found = IsFile(study.items) ? ListsInItems(study.items) : -1;
    if (found > 0 && found != study.lists) {
      check.Add(at, "the items file has " + std::to_string(found) + " list" + (found == 1 ? "" : "s") +
                        " in its list column, the study file says " + std::to_string(study.lists),
                "lists-mismatch");
    }
  }
  for (const char* key : {"max_run", "min_gap"}) {
    std::vector<std::string>& out = key[1] == 'a' ? study.maxRun : study.minGap;
    const toml::source_region* at = nullptr;
    if (check.Strings(lists, key, out, &at)) {
      for (const std::string& constraint : out) {
        if (!IsConstraint(constraint)) {
          check.Add(*at, "'" + constraint + "' is not COLUMN=N with N at least 1", "bad-constraint");
        }
      }
    }
  }

  std::vector<std::string> entries;
  const toml::source_region* idsAt = nullptr;
  if (subjects != nullptr && subjects->get("ids") == nullptr) {
    check.Add(subjects->source(), "missing key 'ids' in [subjects]", "missing-key");
  }
  if (check.Strings(subjects, "ids", entries, &idsAt)) {
    std::set<std::string> seen;
    for (const std::string& entry : entries) {
      std::vector<std::string> ids;
      if (!ExpandSubjectIds(entry, ids)) {
        check.Add(*idsAt, "'" + entry + "' is not a subject identifier or a range such as 01-40", "bad-subjects");
        continue;
      }
      for (const std::string& id : ids) {
        if (id.size() > kSubjectKept) {
          const std::string kept = std::to_string(kSubjectKept);
          check.Add(*idsAt, "wordrt keeps only the first " + kept + " characters of a subject identifier ('" + id +
                                "' -> '" + id.substr(0, kSubjectKept) + "'); use at most " + kept, "long-subject");
          break;
        }
        if (!seen.insert(id).second) {
          check.Add(*idsAt, "subject '" + id + "' is allowed twice", "bad-subjects");
          break;
        }
        study.subjects.push_back(id);
      }
    }
  }

  std::string stimuli = "stimuli", results = "results", analysis = "analysis";
  check.String(folders, "folders", "stimuli", stimuli, false);
  check.String(folders, "folders", "results", results, false);
  check.String(folders, "folders", "analysis", analysis, false);
  study.stimuliFolder = InStudy(study, stimuli);
  study.resultsFolder = InStudy(study, results);
  study.analysisFolder = InStudy(study, analysis);
  return findings.size() == before;
}

std::string ResultsFileFor(const Study& study, const std::string& subject) {
  return study.resultsFolder + "/" + ResultsFileName(study.name, subject);
}

namespace {

// The value of an identifier of digits only (not 0), else 0.
int NumericId(const std::string& id) {
  bool digits = !id.empty() && id.size() <= 6;
  for (char c : id) digits = digits && c >= '0' && c <= '9';
  return digits ? std::atoi(id.c_str()) : 0;
}

}  // namespace

int SubjectNumber(const Study& study, const std::string& subject) {
  bool allowed = false;
  for (const std::string& id : study.subjects) allowed = allowed || id == subject;
  if (!allowed) return 0;
  if (int value = NumericId(subject); value > 0) return value;
  // Other identifiers are numbered on after the largest number, in the
  // study's order, so that no two subjects share a number (and with it a
  // stimulus file, a list and an order).
  int largest = 0, place = 0;
  for (const std::string& id : study.subjects) largest = std::max(largest, NumericId(id));
  for (const std::string& id : study.subjects) {
    if (NumericId(id) > 0) continue;
    ++place;
    if (id == subject) break;
  }
  return largest + place;
}

std::string StimulusFileFor(const Study& study, const std::string& subject) {
  char number[16];
  std::snprintf(number, sizeof number, "%02d", SubjectNumber(study, subject));
  return study.stimuliFolder + "/" + study.name + "-s" + number + ".dat";
}

std::string RunLogFor(const Study& study) { return study.folder + "/runlog.csv"; }
