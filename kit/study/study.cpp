// Loading and checking study.toml.
#include "kit/study/study.h"

#include <algorithm>
#include <cctype>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <map>
#include <tuple>
#include <set>

#include <toml++/toml.h>

#include "kit/tables/summary.h"
#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/lists/manifest.h"
#include "kit/study/pulledsafety.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/wordrtfiles.h"

namespace {

// The number of counterbalanced lists in an items file: the distinct
// non-empty values of its list column (1 when it has none); -1 when the
// file cannot be read as a table (lists reports that itself).
int ListsInItems(const std::string& path) {
  // ListsInItems goes by the distinct values, not by the largest number: a list column holding 1,
  // 1, 3 and a blank cell gives 2. The -1 for a file that is no table tells LoadStudy to skip its
  // comparison with the study file's 'lists'.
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
  // A list column that is there but blank in each row counts as one list, the same as having no
  // such column, so 0 is never returned.
  return lists.empty() ? 1 : static_cast<int>(lists.size());
}

// The items file's column names and the codes of its condition column, as
// written; false when it cannot be read as a table.
bool ItemsColumnsAndConditions(const std::string& path, std::vector<std::string>& columns,
                               std::set<std::string>& conditions) {
  // On failure neither output is touched. A table without a condition column still gives true with
  // conditions left empty, and CheckAnalysis then reports the condition codes a plan names as
  // absent from the items.
  std::string text, reason;
  if (!ReadWholeFile(path, text, reason)) return false;
  CsvError error;
  std::optional<CsvTable> table = ParseCsv(text, error);
  if (!table) return false;
  columns = table->header;
  if (std::optional<size_t> column = table->Column("condition")) {
    // The codes are kept as text, so "1" and "01" are two different conditions here and must be
    // written in the plan just as the items file has them.
    for (const std::vector<std::string>& row : table->rows) conditions.insert(row[*column]);
  }
  return true;
}

// A path from the study file, relative to the study's folder.
std::string InStudy(const Study& study, const std::string& path) {
  // The path is only joined, not normalised: "items.csv" in folder /data/s1 gives
  // /data/s1/items.csv, and a ".." stays as written. Whether a path leaves the study is asked
  // separately, through PathLeavingStudy in LoadStudy.
  if (!path.empty() && path[0] == '/') return path;
  return study.folder + "/" + path;
}

// Typed access to the parsed TOML that turns mistakes into findings instead of stopping, so that
// one load can report many of them. The getters accept a null table, which stands for an optional
// section that is absent. When a key is absent or has the wrong type they return false; the scalar
// getters then leave out as it was, so defaults set beforehand survive. It holds only a reference
// to the caller's findings, which must outlive it.
struct Checker {
  std::vector<StudyFinding>& findings;

  // toml++ counts lines and columns from 1, so the 0, 0 used elsewhere for a finding can stand for
  // "no place in the file".
  void Add(const toml::source_region& at, const std::string& message, const std::string& code) {
    findings.push_back({static_cast<int>(at.begin.line), static_cast<int>(at.begin.column), message, code});
  }

  // Every key of table must be one of allowed.
  void KnownKeys(const toml::table& table, const std::string& tableName, std::initializer_list<const char*> allowed) {
    // An unknown key is reported at its own position and loading goes on, so a misspelt optional
    // key does not silently leave its default in force. A key newly read anywhere must also be
    // added to the allowed list of its table, or studies that use it are refused.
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

  // Null means either that the table is absent or that the name holds something else, such as
  // study = "x". The second case is reported even for an optional table. Callers pass the null on
  // to the getters, which then do nothing.
  const toml::table* Table(const toml::table& root, const char* name, bool required) {
    const toml::node* node = root.get(name);
    if (node == nullptr) {
      // There is no node to take a position from when the table is missing, hence the finding at
      // 0, 0 without Add.
      if (required) findings.push_back({0, 0, "missing table [" + std::string(name) + "]", "missing-key"});
      return nullptr;
    }
    if (!node->is_table()) {
      Add(node->source(), "[" + std::string(name) + "] must be a table", "wrong-type");
      return nullptr;
    }
    return node->as_table();
  }

  // The only getter that can demand its key. A missing required key is reported at the table it
  // should be in. An empty string counts as present and gives true, so callers that need some text
  // test for that themselves.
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

  // An absent key gives false without a finding. A float such as 3.0 is refused, since TOML keeps
  // integers and floats apart. Ranges are the caller's business, and the value comes as 64 bits,
  // so it has to be checked before it is narrowed.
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

  // Takes integers and floats alike, so alpha = 0 and alpha = 0.05 both arrive as a double. TOML
  // also allows nan and inf, which pass here; callers therefore have to test the range.
  bool Number(const toml::table* table, const char* key, double& out) {
    if (table == nullptr) return false;
    const toml::node* node = table->get(key);
    if (node == nullptr) return false;
    if (!node->is_number()) {
      Add(node->source(), "'" + std::string(key) + "' must be a number", "wrong-type");
      return false;
    }
    out = node->value<double>().value_or(0);
    return true;
  }

  // Only TOML's true and false are taken; 1 or "true" is a wrong type. Callers that ignore the
  // result rely on out keeping its default in that case.
  bool Boolean(const toml::table* table, const char* key, bool& out) {
    if (table == nullptr) return false;
    const toml::node* node = table->get(key);
    if (node == nullptr) return false;
    if (!node->is_boolean()) {
      Add(node->source(), "'" + std::string(key) + "' must be true or false", "wrong-type");
      return false;
    }
    out = node->as_boolean()->get();
    return true;
  }

  // An array of strings; a single string is taken as an array of one.
  bool Strings(const toml::table* table, const char* key, std::vector<std::string>& out,
               const toml::source_region** at = nullptr) {
    if (table == nullptr) return false;
    const toml::node* node = table->get(key);
    if (node == nullptr) return false;
    // Set before the type is checked, so the caller can place later findings about single strings
    // at the key. The pointer leads into the parsed document and is good only while that lives. It
    // stays null when the key is absent, so it may be followed only after true was returned.
    if (at != nullptr) *at = &node->source();
    if (node->is_string()) {
      out.push_back(node->as_string()->get());
      return true;
    }
    if (!node->is_array()) {
      Add(node->source(), "'" + std::string(key) + "' must be an array of strings", "wrong-type");
      return false;
    }
    // Strings are appended to what out already holds, and those before a wrong element stay in it
    // although the result is false. A caller that wants its default replaced as a whole must read
    // into a list of its own.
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
  // The options are split first because only those recognised as wordrt's can sensibly be tried.
  // The ones left over are reported one by one and kept out of the trial below.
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
  // ModeOptionsRefusal takes no argument: it judges what ApplyModeOptions has just put into shared
  // state, so the two calls must stay in this order. Loading a study thus has an effect beyond the
  // Study it fills.
  ApplyModeOptions(split.wordrt);
  if (std::string refusal = ModeOptionsRefusal(); !refusal.empty()) {
    check.Add(at, "wordrt refuses these options: " + refusal, "refused-option");
  }
}

// The value of an identifier of digits only (not 0), else 0.
int NumericId(const std::string& id) {
  // At most six digits, so atoi cannot overflow. "07" gives 7, while "000", "s7" and the seven
  // digits "1234567" give 0. Callers read 0 as "has no number", so an identifier of zeros is
  // treated like a name.
  bool digits = !id.empty() && id.size() <= 6;
  for (char c : id) digits = digits && c >= '0' && c <= '9';
  return digits ? std::atoi(id.c_str()) : 0;
}

// "COLUMN=N" with N a whole number of at least 1.
bool IsConstraint(const std::string& text) {
  // Both sides must be there: "=3" and "condition=" are refused, as is "condition=0" by the last
  // test. Digits are checked from the first '=' to the end, so "a=b=2" fails on the b. Whether the
  // column exists is not looked at here.
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0 || equals + 1 >= text.size()) return false;
  for (size_t k = equals + 1; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  return std::atoi(text.c_str() + equals + 1) >= 1;
}

// The messages in CheckAnalysis spell these names out by hand, so a new entry needs its message
// changed too. The check for times at or below 0 ms covers the whole model list, so a model that
// can take such times would need to be kept out of that check.
const char* const kModels[] = {"lmer-log", "glmer-gamma-identity", "lmer-inverse"};
const char* const kSimplifications[] = {"correlations", "item-slope", "subject-slope"};

// N is deduced from the array, so adding a name to a list needs no length changed anywhere.
template <size_t N>
bool OneOf(const std::string& value, const char* const (&names)[N]) {
  for (const char* name : names) {
    if (value == name) return true;
  }
  return false;
}

// A label or name the reports show and the script quotes: one line of
// printable text.
bool HasControl(const std::string& text) {
  // The cast matters where char is signed: without it the bytes of a UTF-8 letter such as "é"
  // would be negative, hence below 0x20, and labels with accents would be refused.
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The values of an items column, each once, in the order the file first has
// them; empty values left out.
std::vector<std::string> ColumnValues(const std::string& path, const std::string& name) {
  // An unreadable file, text that is no table and a missing column all give the same empty list.
  // The caller has to know from elsewhere which it was, as CheckFactors does with its items flag.
  std::string text, reason;
  std::vector<std::string> values;
  if (!ReadWholeFile(path, text, reason)) return values;
  CsvError error;
  std::optional<CsvTable> table = ParseCsv(text, error);
  std::optional<size_t> column = table ? table->Column(name) : std::nullopt;
  if (!column) return values;
  std::set<std::string> seen;
  for (const std::vector<std::string>& row : table->rows) {
    const std::string& value = row[*column];
    // insert tells whether the value is new, so the set removes duplicates while the vector keeps
    // the file's order: low, high, low gives low, high. The set alone would sort them.
    if (!value.empty() && seen.insert(value).second) values.push_back(value);
  }
  return values;
}

// A factor's name: an R name the script can use as it is, and none of the
// columns trials.csv has of its own.
bool IsFactorName(const std::string& name) {
  // The set holds the names compared whole and in the case shown, so "Subject" passes where
  // "subject" does not. A column added to trials.csv has to be added here as well, or a factor
  // could take its name.
  static const std::set<std::string> taken = {
      "subject", "item", "list", "session", "condition", "rt", "correct", "excluded", "trimmed", "kept_rt", "place",
      "contrast", "if", "else", "repeat", "while", "function", "for", "in", "next", "break", "TRUE", "FALSE",
      "NULL", "Inf", "NaN", "NA", "T", "F"};
  if (name.empty() || name.size() > 40 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  // rfind with position 0 looks only at the start of the name: "s_prime" is refused, "class_a" is
  // allowed.
  return !taken.count(name) && name.rfind("s_", 0) != 0;
}

// Keys of a TOML table in the order the file gives them (toml++ keeps them sorted).
std::vector<std::pair<const toml::key*, const toml::node*>> InFileOrder(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> pairs;
  // The pairs point into the table and copy nothing, so the table must outlive the result. For
  // {low = [1], high = [2]} plain iteration gives high before low; after the sort low comes first,
  // as written.
  for (auto&& [key, value] : table) pairs.push_back({&key, &value});
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    const toml::source_position &x = a.first->source().begin, &y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  return pairs;
}

// [analysis.factors]: each factor by condition codes (or their labels) or by
// an items column, with two levels or more, no condition in two levels.
void CheckFactors(Checker& check, const toml::table& factors, Study& study, bool items,
                  const std::vector<std::string>& columns, const std::set<std::string>& codes) {
  AnalysisPlan& plan = study.plan;
  // Turns a condition's label into its code, and leaves a name that is no label as it is. With 1 =
  // "related", both "related" and "1" give "1". It reads plan.conditions, so the labels must have
  // been loaded before the factors.
  auto codeOf = [&](const std::string& name) {
    for (const auto& [code, label] : plan.conditions) {
      if (label == name) return code;
    }
    return name;
  };
  for (auto [keyAt, valueAt] : InFileOrder(factors)) {
    PlannedFactor factor;
    factor.name = std::string(keyAt->str());
    if (!IsFactorName(factor.name)) {
      check.Add(keyAt->source(),
                "the factor '" + factor.name + "' needs a name of letters, digits and _ that starts with a letter "
                "and is none of the analysis's own columns (subject, item, condition, rt, ...)", "bad-plan");
      // A factor refused with continue does not reach plan.factors, so a term that names it gets a
      // finding of its own from ParseTerm. The findings further down, on single levels or codes,
      // still let the factor through, which keeps such follow-on findings few.
      continue;
    }
    const std::string column = "item column ";
    if (valueAt->is_string()) {
      const std::string& text = valueAt->as_string()->get();
      // The text must begin with "item column " and have something after it: "item column
      // frequency" names the column "frequency".
      if (text.rfind(column, 0) != 0 || text.size() == column.size()) {
        check.Add(valueAt->source(), "the factor '" + factor.name + "' is a table of levels ({low = [1], high = [2]}) "
                  "or \"item column NAME\"", "bad-plan");
        continue;
      }
      factor.column = text.substr(column.size());
      // Without a readable items file the column cannot be judged, so it is let through; the
      // missing file has its own finding from LoadStudy.
      if (items && std::find(columns.begin(), columns.end(), factor.column) == columns.end()) {
        check.Add(valueAt->source(), "the items file has no column '" + factor.column + "'", "bad-plan");
        continue;
      }
      // The levels of a column factor are the values found in the items, in the order they first
      // appear, and factor.codes stays empty. Later code tells the two kinds of factor apart by
      // whether column is empty.
      factor.levels = ColumnValues(study.items, factor.column);
      for (const std::string& level : factor.levels) {
        if (HasControl(level)) {
          check.Add(valueAt->source(), "a value of the column '" + factor.column + "' holds a control character",
                    "bad-plan");
          break;
        }
      }
    } else if (const toml::table* levels = valueAt->as_table()) {
      // Shared by the levels of this one factor, so a condition can be claimed once per factor,
      // while another factor may use the same condition again. That is what a crossed design
      // needs.
      std::set<std::string> used;
      for (auto [levelAt, codesAt] : InFileOrder(*levels)) {
        std::string level(levelAt->str());
        if (level.empty() || HasControl(level)) {
          check.Add(levelAt->source(), "a level of '" + factor.name + "' needs a name of printable text", "bad-plan");
        }
        std::vector<std::string> ofLevel;
        auto add = [&](const toml::node& node) {
          std::string code;
          // An integer becomes its plain decimal text: 1 matches the code "1" in the items file
          // but not "01". A code with a leading zero has to be given as a string, and a string may
          // also be a label.
          if (node.is_integer()) code = std::to_string(node.as_integer()->get());
          else if (node.is_string()) code = codeOf(node.as_string()->get());
          else {
            check.Add(node.source(), "a level lists condition codes, e.g. [1, 3]", "wrong-type");
            return;
          }
          // The code is put into used only when it is known to the items or the items could not be
          // read, because the else branch does the insert. An unknown code therefore gives one
          // finding, not a second one for its repeat.
          if (items && !codes.count(code)) {
            check.Add(node.source(), "the items file has no condition " + code, "bad-plan");
          } else if (!used.insert(code).second) {
            check.Add(node.source(), "condition " + code + " is in two levels of '" + factor.name + "'", "bad-plan");
          }
          ofLevel.push_back(code);
        };
        if (const toml::array* array = codesAt->as_array()) {
          for (const toml::node& node : *array) add(node);
        } else {
          // A single code may stand without brackets: low = 1 is read as low = [1].
          add(*codesAt);
        }
        // levels and codes grow together, so codes[k] belongs to levels[k]. A level must be added
        // to both or to neither.
        factor.levels.push_back(level);
        factor.codes.push_back(ofLevel);
      }
    } else {
      check.Add(valueAt->source(), "the factor '" + factor.name + "' is a table of levels ({low = [1], high = [2]}) "
                "or \"item column NAME\"", "wrong-type");
      continue;
    }
    // The levels of a column factor come from the items file, so too few of them means something
    // only when that file could be read. Levels written in the study file are counted regardless.
    if (factor.levels.size() < 2 && (!factor.column.empty() ? items : true)) {
      check.Add(valueAt->source(), "the factor '" + factor.name + "' needs two levels or more", "bad-plan");
    }
    plan.factors.push_back(factor);
  }
}

// An effect's term in a factorial plan: "prime", "prime:frequency" or
// "prime at frequency = low". False with why when it names no factor.
bool ParseTerm(const AnalysisPlan& plan, PlannedEffect& effect, std::string& why) {
  auto trim = [](std::string text) {
    size_t start = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start, end - start + 1);
  };
  auto factor = [&](const std::string& name) -> const PlannedFactor* {
    for (const PlannedFactor& f : plan.factors) {
      if (f.name == name) return &f;
    }
    return nullptr;
  };
  std::string text = effect.term;
  // The simple effect's tail is cut off first, so that the loop below sees only factor names.
  // "prime at frequency = low" splits at position 5 into "prime" and "frequency = low", which
  // gives atFactor "frequency", atLevel "low" and the text "prime".
  size_t at = text.find(" at ");
  if (at != std::string::npos) {
    std::string held = text.substr(at + 4);
    size_t equals = held.find('=');
    if (equals == std::string::npos) {
      why = "a simple effect is 'FACTOR at FACTOR = LEVEL'";
      return false;
    }
    // Blanks around the '=' do not matter, but level names are compared exactly after trimming,
    // including their case.
    effect.atFactor = trim(held.substr(0, equals));
    effect.atLevel = trim(held.substr(equals + 1));
    text = text.substr(0, at);
    const PlannedFactor* f = factor(effect.atFactor);
    if (f == nullptr) {
      why = "'" + effect.atFactor + "' is no factor of [analysis.factors]";
      return false;
    }
    if (std::find(f->levels.begin(), f->levels.end(), effect.atLevel) == f->levels.end()) {
      why = "the factor '" + f->name + "' has no level '" + effect.atLevel + "'";
      return false;
    }
  }
  std::set<std::string> named;
  size_t start = 0;
  // Takes the names between colons one at a time. An empty piece, as in "prime:" or "a::b", is no
  // factor's name and is refused by the first test, so the loop needs no test of its own for it.
  while (true) {
    size_t colon = text.find(':', start);
    std::string name = trim(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (factor(name) == nullptr) {
      why = "'" + name + "' is no factor of [analysis.factors]";
      return false;
    }
    // Besides "prime:prime" this catches "prime at prime = low", where the effect's factor would
    // be held at one level and so could not vary.
    if (!named.insert(name).second || name == effect.atFactor) {
      why = "the term names the factor '" + name + "' twice";
      return false;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  // "prime:repetition at frequency = low" is refused here: the interaction of two factors within a
  // level is not a form this plan supports.
  if (!effect.atFactor.empty() && named.size() != 1) {
    why = "a simple effect is the effect of one factor at a level of another";
    return false;
  }
  // The factors are listed in the plan's order, not the term's, so "prime:frequency" and
  // "frequency:prime" give the same termFactors.
  for (const PlannedFactor& f : plan.factors) {
    if (named.count(f.name)) effect.termFactors.push_back(f.name);
  }
  return true;
}

// [analysis]: every value checked against the items file and the rest of
// the study, so that a plan that cannot run is found before the first subject.
void CheckAnalysis(Checker& check, const toml::table* analysis, Study& study) {
  if (analysis == nullptr) return;
  AnalysisPlan& plan = study.plan;
  // Set as soon as the table exists, even if its values turn out wrong, so that a plan with faults
  // in it differs from a study that has none.
  plan.given = true;
  check.KnownKeys(*analysis, "analysis",
                  {"item", "trim", "min_subject_accuracy", "exclude_at_chance", "min_item_accuracy", "model",
                   "accuracy", "random", "simplify", "alpha", "subjects", "stopping", "conditions", "effects",
                   "drop_frame_errors", "drop_contended", "sizes", "factors", "min_rt", "correction"});
  std::vector<std::string> columns;
  std::set<std::string> codes;
  // items says whether columns and codes can be trusted for comparison. When it is false the tests
  // against the items are skipped, so a missing items file is not followed by a finding for each
  // column and condition.
  bool items = IsFile(study.items) && ItemsColumnsAndConditions(study.items, columns, codes);
  auto hasColumn = [&](const std::string& name) {
    return std::find(columns.begin(), columns.end(), name) != columns.end();
  };

  plan.item = "";
  if (check.String(analysis, "analysis", "item", plan.item, false)) {
    if (items && !hasColumn(plan.item)) {
      check.Add(analysis->get("item")->source(), "the items file has no column '" + plan.item + "'", "bad-plan");
    }
  } else {
    // Used when the key is absent and also when it has the wrong type. The column "item" is
    // preferred if the items file has it, otherwise "stimulus".
    plan.item = items && hasColumn("item") ? "item" : "stimulus";
  }

  const toml::source_region* trimAt = nullptr;
  if (check.Strings(analysis, "trim", plan.trim, &trimAt)) {
    std::string error;
    // The first word of the parser's message is cut off, since the finding already points at the
    // key. If the message has no blank, find gives npos, npos + 1 wraps to 0 and the whole text is
    // kept.
    if (!ParseTrimRules(plan.trim, error)) check.Add(*trimAt, error.substr(error.find(' ') + 1), "bad-plan");
  }
  for (auto [key, out] : {std::pair{"min_subject_accuracy", &plan.minSubjectAccuracy},
                          {"min_item_accuracy", &plan.minItemAccuracy}}) {
    // The range is written as a negated condition because TOML allows nan, for which each
    // comparison is false: "out < 0 or out > 1" would let it pass, this form refuses it. The other
    // number checks in this function follow the same pattern.
    if (check.Number(analysis, key, *out) && !(*out >= 0 && *out <= 1)) {
      check.Add(analysis->get(key)->source(), "'" + std::string(key) + "' must be a proportion from 0 to 1",
                "bad-plan");
    }
  }
  check.Boolean(analysis, "exclude_at_chance", plan.excludeAtChance);
  check.Boolean(analysis, "accuracy", plan.accuracy);
  check.Boolean(analysis, "drop_frame_errors", plan.dropFrameErrors);
  check.Boolean(analysis, "drop_contended", plan.dropContended);
  if (check.String(analysis, "analysis", "model", plan.model, false) && !OneOf(plan.model, kModels)) {
    check.Add(analysis->get("model")->source(),
              "the model '" + plan.model + "' is none of lmer-log, glmer-gamma-identity, lmer-inverse", "bad-plan");
  }
  if (check.Number(analysis, "min_rt", plan.minRt) && !(plan.minRt > 0 && plan.minRt < 100000)) {
    check.Add(analysis->get("min_rt")->source(), "'min_rt' is a time in ms above 0", "bad-plan");
  }
  // A log, an inverse or a Gamma family cannot take a time at or below 0 ms:
  // the plan must trim them (the window records keys before the onset as
  // negative times).
  if (OneOf(plan.model, kModels) && !(plan.minRt > 0)) {
    std::string error;
    // The rules are parsed again to look at their kinds. A lower bound counts only from an
    // absolute rule with a low end above 0: abs:200:2000 satisfies it, abs:0:2000 does not. When
    // the rules do not parse, rules is empty and the finding made at 'trim' is left to stand
    // alone.
    std::optional<std::vector<TrimRule>> rules = ParseTrimRules(plan.trim, error);
    bool lower = false;
    for (const TrimRule& rule : rules ? *rules : std::vector<TrimRule>{}) {
      lower = lower || (rule.kind == TrimRule::kAbsolute && rule.low > 0);
    }
    if (rules && !lower) {
      // The model may come from the default, with no key in the file to point at; the finding then
      // goes to the [analysis] table itself.
      const toml::node* model = analysis->get("model");
      check.Add(model != nullptr ? model->source() : analysis->source(),
                "the model '" + plan.model + "' cannot take reaction times at or below 0 ms: trim them "
                "(abs:LOW:HIGH with LOW above 0) or give min_rt",
                "bad-plan");
    }
  }
  if (check.String(analysis, "analysis", "correction", plan.correction, false) && plan.correction != "none" &&
      plan.correction != "holm" && plan.correction != "bonferroni") {
    check.Add(analysis->get("correction")->source(), "'correction' is none, holm or bonferroni", "bad-plan");
  }
  if (check.String(analysis, "analysis", "random", plan.random, false) && plan.random != "maximal" &&
      plan.random != "intercepts") {
    check.Add(analysis->get("random")->source(), "'random' is maximal or intercepts", "bad-plan");
  }
  // Read into a list of its own because Strings appends: plan.simplify keeps its default unless
  // the key was read whole, and is then replaced rather than extended. The order of the steps is
  // kept as written.
  std::vector<std::string> simplify;
  const toml::source_region* simplifyAt = nullptr;
  if (check.Strings(analysis, "simplify", simplify, &simplifyAt)) {
    std::set<std::string> seen;
    for (const std::string& step : simplify) {
      if (!OneOf(step, kSimplifications)) {
        check.Add(*simplifyAt, "'" + step + "' is none of correlations, item-slope, subject-slope", "bad-plan");
      } else if (!seen.insert(step).second) {
        check.Add(*simplifyAt, "'" + step + "' is dropped twice", "bad-plan");
      }
    }
    plan.simplify = simplify;
  }
  if (check.Number(analysis, "alpha", plan.alpha) && !(plan.alpha > 0 && plan.alpha < 0.5)) {
    check.Add(analysis->get("alpha")->source(), "'alpha' must lie between 0 and 0.5", "bad-plan");
  }
  int64_t planned = 0;
  if (check.Integer(analysis, "subjects", planned)) {
    // The bound is the number of identifiers LoadStudy accepted, so [subjects] has to be read
    // before this function runs. With ids = ["01-40"], 40 passes and 41 is refused.
    if (planned < 1 || planned > static_cast<int64_t>(study.subjects.size())) {
      check.Add(analysis->get("subjects")->source(),
                "'subjects' must be 1 to the " + std::to_string(study.subjects.size()) +
                    " identifiers [subjects] allows",
                "bad-plan");
    }
    plan.subjects = static_cast<int>(planned);
  }
  check.String(analysis, "analysis", "stopping", plan.stopping, false);

  // Condition labels: code = "label", each label once.
  std::set<std::string> labels;
  if (const toml::table* conditions = check.Table(*analysis, "conditions", false)) {
    // Plain iteration follows the sorted keys, so plan.conditions is in the text order of the
    // codes, where "10" comes before "2", and not in the order of the study file.
    for (auto&& [key, value] : *conditions) {
      std::string code(key.str());
      if (!value.is_string() || value.as_string()->get().empty()) {
        check.Add(value.source(), "the label of condition " + code + " must be a text that is not empty", "bad-plan");
        continue;
      }
      std::string label = value.as_string()->get();
      if (HasControl(label)) {
        check.Add(value.source(), "the label of condition " + code + " holds a line end or control character",
                  "bad-plan");
      }
      if (items && !codes.count(code)) {
        check.Add(key.source(), "the items file has no condition " + code, "bad-plan");
      }
      if (!labels.insert(label).second) check.Add(value.source(), "the label '" + label + "' names two conditions",
                                                  "bad-plan");
      plan.conditions.push_back({code, label});
    }
  }
  // Once a condition has a label, its code no longer names it in compare and against: with 1 =
  // "related", "related" is accepted and "1" is not. A condition without a label goes by its code,
  // and is accepted unchecked when the items could not be read.
  auto knownCondition = [&](const std::string& name) {
    if (labels.count(name)) return true;
    for (const auto& [code, label] : plan.conditions) {
      if (code == name) return false;  // labelled conditions go by their label
    }
    return !items || codes.count(name) > 0;
  };

  // The order of these sections matters: CheckFactors turns labels into codes through
  // plan.conditions, and the effects below look up their terms in plan.factors.
  if (const toml::table* factors = check.Table(*analysis, "factors", false)) {
    CheckFactors(check, *factors, study, items, columns, codes);
  }

  if (const toml::node* effects = analysis->get("effects")) {
    // An empty or mixed array is refused as well. The test also makes as_table in the loop below
    // certain to succeed for each element.
    if (!effects->is_array_of_tables()) {
      check.Add(effects->source(), "write each effect as an [[analysis.effects]] table", "wrong-type");
    } else {
      // Shared by both forms of effect, so a term and a comparison cannot have the same name
      // either.
      std::set<std::string> names;
      for (const toml::node& node : *effects->as_array()) {
        const toml::table& table = *node.as_table();
        check.KnownKeys(table, "analysis.effects", {"name", "compare", "against", "only", "term"});
        PlannedEffect effect;
        // The mere presence of 'term' decides the form. Mixing it with compare, against or only is
        // reported, and the effect is still added, so that a plan whose one effect has a mistake
        // is not also said to name no effect.
        if (table.get("term") != nullptr) {
          // A term of the factorial model.
          if (!check.String(&table, "analysis.effects", "name", effect.name, true) ||
              !check.String(&table, "analysis.effects", "term", effect.term, true)) {
            continue;
          }
          std::string why;
          if (plan.factors.empty()) {
            check.Add(table.get("term")->source(), "a term needs the factors of [analysis.factors]", "bad-plan");
          } else if (!ParseTerm(plan, effect, why)) {
            check.Add(table.get("term")->source(), why, "bad-plan");
          }
          for (const char* key : {"compare", "against", "only"}) {
            if (table.get(key) != nullptr) {
              check.Add(table.get(key)->source(), "an effect names a term or compares two conditions, not both",
                        "bad-plan");
            }
          }
          if (HasControl(effect.name)) {
            check.Add(table.get("name")->source(), "'name' holds a line end or control character", "bad-plan");
          }
          if (!names.insert(effect.name).second) {
            check.Add(table.get("name")->source(), "two effects are named '" + effect.name + "'", "bad-plan");
          }
          plan.effects.push_back(effect);
          continue;
        }
        bool ok = check.String(&table, "analysis.effects", "name", effect.name, true);
        // The call stands before "&& ok" on purpose: the other way round a missing name would stop
        // the later calls, and only the first of several missing keys would be reported.
        ok = check.String(&table, "analysis.effects", "compare", effect.compare, true) && ok;
        ok = check.String(&table, "analysis.effects", "against", effect.against, true) && ok;
        if (!ok) continue;
        for (const char* key : {"name", "compare", "against", "only"}) {
          const toml::node* value = table.get(key);
          if (value != nullptr && value->is_string() && HasControl(value->as_string()->get())) {
            check.Add(value->source(), "'" + std::string(key) + "' holds a line end or control character",
                      "bad-plan");
          }
        }
        if (!names.insert(effect.name).second) {
          check.Add(table.get("name")->source(), "two effects are named '" + effect.name + "'", "bad-plan");
        }
        for (const char* side : {"compare", "against"}) {
          const std::string& condition = side[0] == 'c' ? effect.compare : effect.against;
          if (!knownCondition(condition)) {
            check.Add(table.get(side)->source(),
                      "'" + condition + "' is neither a label of [analysis.conditions] nor a condition of the items",
                      "bad-plan");
          }
        }
        if (effect.compare == effect.against) {
          check.Add(table.get("against")->source(), "an effect compares two different conditions", "bad-plan");
        }
        if (!plan.factors.empty() && table.get("only") != nullptr) {
          check.Add(table.get("only")->source(),
                    "in a factorial plan every effect comes from the one model: 'only' has no place", "bad-plan");
        }
        std::string only;
        if (check.String(&table, "analysis.effects", "only", only, false)) {
          // Split at the first '=', so "answer=a=b" means the column "answer" and the value "a=b".
          // An empty value, as in "answer=", is accepted; an empty column is not.
          size_t equals = only.find('=');
          if (equals == std::string::npos || equals == 0) {
            check.Add(table.get("only")->source(), "'only' is COLUMN=VALUE, e.g. answer=1", "bad-plan");
          } else {
            effect.onlyColumn = only.substr(0, equals);
            effect.onlyValue = only.substr(equals + 1);
            if (items && !hasColumn(effect.onlyColumn)) {
              check.Add(table.get("only")->source(), "the items file has no column '" + effect.onlyColumn + "'",
                        "bad-plan");
            }
          }
        }
        plan.effects.push_back(effect);
      }
    }
  }
  if (plan.effects.empty()) {
    check.Add(analysis->source(), "the plan names no effect: add an [[analysis.effects]] table", "bad-plan");
  }
  // A pairwise contrast of a factorial plan compares two cells of the model:
  // each condition must have a level of every factor of conditions.
  for (const PlannedEffect& e : plan.effects) {
    if (plan.factors.empty() || !e.term.empty()) continue;
    for (const std::string& condition : {e.compare, e.against}) {
      // The factors hold codes while the effect may hold a label, so the label is turned back into
      // its code before the search. A name that is no label is taken as the code itself.
      std::string code = condition;
      for (const auto& [c, label] : plan.conditions) {
        if (label == condition) code = c;
      }
      for (const PlannedFactor& f : plan.factors) {
        // A factor taken from an items column is not tied to conditions, so it counts as satisfied
        // from the start. For example, with prime = {rel = [1], unrel = [2]}, an effect that
        // compares condition 3 is reported because neither level holds it.
        bool in = !f.column.empty();
        for (const std::vector<std::string>& level : f.codes) in = in || std::count(level.begin(), level.end(), code);
        if (!in) {
          check.Add(analysis->source(), "the effect '" + e.name + "' compares condition " + code +
                    ", which no level of the factor '" + f.name + "' holds", "bad-plan");
        }
      }
    }
  }

  if (const toml::table* sizes = check.Table(*analysis, "sizes", false)) {
    check.KnownKeys(*sizes, "analysis.sizes",
                    {"mu", "sigma", "tau", "subject_sd", "item_sd", "subject_slope_sd", "item_slope_sd", "accuracy"});
    PlannedSizes& z = plan.sizes;
    // The names paired with fields must match those given to KnownKeys just above. Sizes that are
    // absent keep the defaults of PlannedSizes, so a study may give just one of them.
    for (auto [key, out] : {std::pair{"mu", &z.muMs}, {"sigma", &z.sigmaMs}, {"tau", &z.tauMs},
                            {"subject_sd", &z.subjectSdMs}, {"item_sd", &z.itemSdMs},
                            {"subject_slope_sd", &z.subjectSlopeSdMs}, {"item_slope_sd", &z.itemSlopeSdMs},
                            {"accuracy", &z.accuracy}}) {
      if (check.Number(sizes, key, *out) && !(*out >= 0) ) {
        check.Add(sizes->get(key)->source(), "'" + std::string(key) + "' must not be negative", "bad-plan");
      }
    }
    // If z.accuracy is above 1 here it is taken to come from the file, since the position is read
    // from that key. The default in PlannedSizes must therefore stay at or below 1.
    if (z.accuracy > 1) check.Add(sizes->get("accuracy")->source(), "'accuracy' is a proportion up to 1", "bad-plan");
  }
}

// [web]: the page `wordrt-kit web` makes. The POST address is the page's
// own server's path or an http(s) URL; the study server is one the page
// knows the API of.
void CheckWeb(Checker& check, const toml::table* web, Study& study) {
  if (web == nullptr) return;
  check.KnownKeys(*web, "web", {"title", "instructions", "post", "server"});
  check.String(web, "web", "title", study.web.title, false);
  check.String(web, "web", "instructions", study.web.instructions, false);
  if (check.String(web, "web", "post", study.web.post, false)) {
    const std::string& post = study.web.post;
    const bool url = post.rfind("https://", 0) == 0 || post.rfind("http://", 0) == 0 || post.rfind("/", 0) == 0;
    bool plain = true;
    for (char c : post) plain = plain && static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F;
    if (!url || !plain) {
      check.Add(web->get("post")->source(), "'post' must be an http:// or https:// URL, or a path beginning with /",
                "bad-web");
    }
  }
  if (check.String(web, "web", "server", study.web.server, false) && study.web.server != "jatos") {
    check.Add(web->get("server")->source(), "'server' must be \"jatos\" (the study server whose API the page knows)",
              "bad-web");
  }
}

// [stations]: each key a station's name, each value the subjects it may take
// offline, as [subjects] writes ranges; every one allowed, none in two blocks.
void CheckStations(Checker& check, const toml::table* stations, Study& study) {
  // A study without [stations] keeps stationBlocks empty; BlockOf and BlockOwner then find
  // nothing. CanonicalSubject is used below, so study.subjects must be filled before this runs.
  if (stations == nullptr) return;
  std::map<std::string, std::string> owner;  // subject -> the station whose block holds it
  // In the file's order (the table keeps its keys sorted), so that an
  // overlap is found at the later block.
  std::vector<std::pair<const toml::key*, const toml::node*>> pairs;
  for (auto&& [key, value] : *stations) pairs.push_back({&key, &value});
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    const toml::source_position &x = a.first->source().begin, &y = b.first->source().begin;
    return x.line != y.line ? x.line < y.line : x.column < y.column;
  });
  for (auto [keyAt, valueAt] : pairs) {
    const toml::key& key = *keyAt;
    const toml::node& value = *valueAt;
    StationBlock block;
    block.station = std::string(key.str());
    std::string reason;
    if (!ValidStationName(block.station, reason)) {
      check.Add(key.source(), "'" + block.station + "' cannot name a station: " + reason, "bad-station");
      continue;
    }
    // A single string and an array are brought into one form, so that "21-40" and ["21-40"] take
    // the same path below.
    std::vector<const toml::node*> entries;
    if (value.is_string()) {
      entries.push_back(&value);
    } else if (value.is_array()) {
      for (const toml::node& element : *value.as_array()) entries.push_back(&element);
    } else {
      check.Add(value.source(), "station " + block.station + "'s block must be an array of subjects, e.g. [\"21-40\"]",
                "wrong-type");
      continue;
    }
    for (const toml::node* entry : entries) {
      if (!entry->is_string()) {
        check.Add(entry->source(), "station " + block.station + "'s block must hold only strings", "wrong-type");
        continue;
      }
      const std::string text = entry->as_string()->get();
      std::vector<std::string> ids;
      if (!ExpandSubjectIds(text, ids)) {
        check.Add(entry->source(), "'" + text + "' is not a subject identifier or a range such as 21-40", "bad-block");
        continue;
      }
      for (const std::string& id : ids) {
        // Ownership is kept under the spelling of [subjects]. If that allows "01", a block with
        // "1" and another with "01" meet at the same key and the overlap is seen; the raw texts
        // would look like two subjects.
        const std::string subject = CanonicalSubject(study, id);
        if (subject.empty()) {
          check.Add(entry->source(), "subject '" + id + "' of station " + block.station +
                                         "'s block is not one that [subjects] allows", "bad-block");
          // Stops at the first identifier that is not allowed, so a range far outside [subjects]
          // gives one finding and not one per subject. The station's other entries are still
          // checked.
          break;
        }
        // emplace leaves an existing owner in place, so at->second names the station that came
        // first in the file and the finding falls on the later one.
        auto [at, fresh] = owner.emplace(subject, block.station);
        if (!fresh) {
          check.Add(entry->source(), "subject " + subject + " is in the blocks of both " + at->second + " and " +
                                         block.station + "; offline stations could run it twice", "blocks-overlap");
          break;
        }
        block.subjects.push_back(subject);
      }
    }
    study.stationBlocks.push_back(block);
  }
}

}  // namespace

// Adds to ids and leaves what is there. An entry without '-' is taken as it is, letters included.
// With a '-' it must be a range of numbers, so a name such as "pilot-1" is refused. On failure
// nothing has been added.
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
    // Six digits keep atoi within an int and limit the largest range, 0-999999, to a million
    // identifiers.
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
    // The width of the first number sets the padding: "08-11" gives 08, 09, 10, 11 and "8-11"
    // gives 8, 9, 10, 11. Numbers that are already wider stay as they are, so "8-100" ends in 100.
    std::string id = std::to_string(n);
    while (id.size() < from.size()) id = "0" + id;
    ids.push_back(id);
  }
  return true;
}

namespace {

// A finding made more than kRepeatsShown times (the same words at the same
// place: a subject listed thousands of times) is kept that many times, then
// said once with the count of the others.
constexpr size_t kRepeatsShown = 10;

// Works only on the findings from index from onwards; those the caller already had are copied
// unchanged. The first pass keeps up to ten of each and counts them all, the second adds the
// summaries at the end, ordered by position.
void SummariseRepeats(std::vector<StudyFinding>& findings, size_t from) {
  std::map<std::tuple<int, int, std::string, std::string>, size_t> seen;  // the count so far
  std::vector<StudyFinding> kept(findings.begin(), findings.begin() + static_cast<long>(from));
  for (size_t k = from; k < findings.size(); ++k) {
    const StudyFinding& f = findings[k];
    if (++seen[{f.line, f.column, f.message, f.code}] <= kRepeatsShown) kept.push_back(f);
  }
  for (auto& [key, count] : seen) {
    if (count <= kRepeatsShown) continue;
    const auto& [line, column, message, code] = key;
    // With 4000 equal findings ten are kept and an eleventh says "(3990 more times, 4000 in all)".
    // At least one of each kind remains, which LoadStudy needs because it judges success by the
    // number of findings.
    kept.push_back({line, column, message + " (" + std::to_string(count - kRepeatsShown) + " more times, " +
                                      std::to_string(count) + " in all)", code});
  }
  findings = std::move(kept);
}

}  // namespace

bool LoadStudy(const std::string& studyPath, Study& study, std::vector<StudyFinding>& findings) {
  // study is reset, so nothing of an earlier load survives, but findings is only added to. When
  // loading fails after the parse, study holds what could be read and must not be taken as
  // complete.
  study = Study{};
  std::string failure;
  // IsFolder's failure text separates "is no folder" from "could not be looked at". If it is set,
  // the file is not even tried, so that a path that cannot be reached is reported as unreadable
  // and not as missing.
  std::string file = IsFolder(studyPath, &failure) ? studyPath + "/study.toml" : studyPath;
  study.file = file;
  if (!failure.empty() || !IsFile(file, &failure)) {
    if (!failure.empty()) {
      findings.push_back({0, 0, "cannot read it: " + failure, "unreadable"});
    } else {
      findings.push_back({0, 0, "no study file here (give study.toml or the folder that holds it)", "no-study"});
    }
    return false;
  }
  // The path is made absolute first, so that a bare "study.toml" has a '/' to cut at and the
  // folder does not depend on later changes of the working directory.
  std::string absolute = AbsolutePath(file);
  study.folder = absolute.substr(0, absolute.rfind('/'));

  // In a shared study the study file is one other stations send.
  std::string text, reason;
  if (IsStudyRepository(study.folder) ? !ReadPulledFile(file, kMostStudyFileBytes, text, reason)
                                      : !ReadWholeFile(file, text, reason)) {
    findings.push_back({0, 0, "cannot read it: " + reason, "unreadable"});
    return false;
  }
  toml::table root;
  try {
    root = toml::parse(text, file);
  } catch (const toml::parse_error& error) {
    // toml++ throws at the first syntax error, so there is one such finding at most, and without a
    // parsed document none of the checks below can run.
    findings.push_back({static_cast<int>(error.source().begin.line), static_cast<int>(error.source().begin.column),
                        std::string(error.description()), "syntax"});
    return false;
  }

  // Marks where this load's findings begin. Both SummariseRepeats and the result at the end
  // compare against it, so findings the caller had before do not make a good study fail.
  size_t before = findings.size();
  Checker check{findings};
  check.KnownKeys(root, "", {"study", "run", "lists", "subjects", "folders", "analysis", "stations", "web"});

  const toml::table* studyTable = check.Table(root, "study", true);
  const toml::table* run = check.Table(root, "run", false);
  const toml::table* lists = check.Table(root, "lists", false);
  const toml::table* subjects = check.Table(root, "subjects", true);
  const toml::table* folders = check.Table(root, "folders", false);
  if (studyTable) check.KnownKeys(*studyTable, "study", {"name", "items"});
  if (run) check.KnownKeys(*run, "run", {"options", "wordrt", "timing"});
  if (lists) check.KnownKeys(*lists, "lists", {"seed", "lists", "max_run", "min_gap"});
  if (subjects) check.KnownKeys(*subjects, "subjects", {"ids", "keep_stopped", "reservation_hours"});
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
      // The unsigned cast brings the bytes of non-ASCII letters above 0x7E, where they are
      // refused. '/' is refused because the name becomes part of file names. One finding is
      // enough, hence the break.
      if (c == '/' || static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
        check.Add(at, "the experiment name must be printable ASCII without blanks or '/'", "bad-name");
        break;
      }
    }
  }
  std::string items;
  if (check.String(studyTable, "study", "items", items, true)) {
    study.items = InStudy(study, items);
    std::string unreadable;
    if (std::string out = PathLeavingStudy(study.folder, "items", items); !out.empty()) {
      check.Add(studyTable->get("items")->source(), out, "outside-study");
      study.items.clear();  // never read
    } else if (!IsFile(study.items, &unreadable)) {
      check.Add(studyTable->get("items")->source(),
                unreadable.empty() ? "items file '" + items + "' not found"
                                   : "items file '" + items + "' cannot be read: " + unreadable,
                "missing-items");
    }
  }

  const toml::source_region* optionsAt = nullptr;
  if (check.Strings(run, "options", study.wordrtOptions, &optionsAt)) {
    // Following optionsAt is allowed because Strings gave true, and that happens only after the
    // position was set.
    CheckWordrtOptions(check, *optionsAt, study.wordrtOptions);
  }
  if (check.String(run, "run", "wordrt", study.wordrt, false)) {
    study.wordrtLine = static_cast<int>(run->get("wordrt")->source().begin.line);
    study.wordrtColumn = static_cast<int>(run->get("wordrt")->source().begin.column);
  }
  if (run != nullptr && run->get("timing") != nullptr) {
    const toml::node* node = run->get("timing");
    if (!node->is_boolean()) {
      check.Add(node->source(), "'timing' must be true or false", "wrong-type");
    } else {
      study.timingLogs = node->as_boolean()->get();
    }
  }

  int64_t number = 0;
  if (check.Integer(lists, "seed", number)) {
    if (number < 0) check.Add(lists->get("seed")->source(), "'seed' must not be negative", "wrong-type");
    study.seed = static_cast<uint64_t>(number);
  }
  if (check.Integer(lists, "lists", number)) {
    const toml::source_region& at = lists->get("lists")->source();
    if (number < 1 || number > 1000) check.Add(at, "'lists' must be 1 to 1000", "wrong-type");
    study.lists = static_cast<int>(number);
    // Items that cannot be read give -1, and the comparison is then left out. Otherwise both must
    // agree: an items file with lists 1 to 4 and lists = 2 is reported, as is lists = 2 for a file
    // without a list column.
    int found = IsFile(study.items) ? ListsInItems(study.items) : -1;
    if (found > 0 && found != study.lists) {
      check.Add(at, "the items file has " + std::to_string(found) + " list" + (found == 1 ? "" : "s") +
                        " in its list column, the study file says " + std::to_string(study.lists),
                "lists-mismatch");
    }
  }
  for (const char* key : {"max_run", "min_gap"}) {
    // The second letter picks the target: 'a' for max_run, 'i' for min_gap. A further key in this
    // loop would need a better test.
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
  // Strings does not report a missing key, so it is done here. If the whole [subjects] table is
  // missing, Table has already said so.
  if (subjects != nullptr && subjects->get("ids") == nullptr) {
    check.Add(subjects->source(), "missing key 'ids' in [subjects]", "missing-key");
  }
  if (check.Strings(subjects, "ids", entries, &idsAt)) {
    std::set<std::string> seen;
    // Keyed by number, to catch identifiers that seen, which compares texts, takes for different.
    // Identifiers whose NumericId is 0 are left out, or names such as "anna" and "ben" would
    // collide.
    std::map<int, std::string> values;  // "2" and "02" are one subject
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
          // The first bad identifier ends its entry, so a long range that overlaps another gives
          // one finding. Those before it in the range stay accepted, and the next entry is still
          // read.
          break;
        }
        if (!seen.insert(id).second) {
          check.Add(*idsAt, "subject '" + id + "' is allowed twice", "bad-subjects");
          break;
        }
        if (int value = NumericId(id); value > 0 && !values.emplace(value, id).second) {
          check.Add(*idsAt, "subjects '" + values[value] + "' and '" + id + "' are the same subject", "bad-subjects");
          break;
        }
        study.subjects.push_back(id);
      }
    }
  }

  check.Boolean(subjects, "keep_stopped", study.keepStopped);
  // The upper limit of 24 * 366 = 8784 hours is a leap year. The negated form refuses nan too.
  if (check.Number(subjects, "reservation_hours", study.reservationHours) &&
      !(study.reservationHours > 0 && study.reservationHours <= 24 * 366)) {
    check.Add(subjects->get("reservation_hours")->source(), "'reservation_hours' must be more than 0 and at most a year",
              "wrong-type");
  }
  // Needs the finished list of subjects, since each block is checked against it.
  CheckStations(check, check.Table(root, "stations", false), study);

  std::string stimuli = "stimuli", results = "results", analysis = "analysis";
  check.String(folders, "folders", "stimuli", stimuli, false);
  check.String(folders, "folders", "results", results, false);
  check.String(folders, "folders", "analysis", analysis, false);
  // The defaults are checked like given paths. When a default is refused there is no key to point
  // at, so the finding is placed at 0, 0.
  for (auto [key, value] : {std::pair{"stimuli", &stimuli}, {"results", &results}, {"analysis", &analysis}}) {
    std::string out = PathLeavingStudy(study.folder, key, *value);
    if (out.empty()) continue;
    const toml::node* node = folders != nullptr ? folders->get(key) : nullptr;
    if (node != nullptr) {
      check.Add(node->source(), out, "outside-study");
    } else {
      findings.push_back({0, 0, out, "outside-study"});
    }
  }
  study.stimuliFolder = InStudy(study, stimuli);
  study.resultsFolder = InStudy(study, results);
  study.analysisFolder = InStudy(study, analysis);
  // Comes after the items path and the subjects, both of which it reads.
  CheckAnalysis(check, check.Table(root, "analysis", false), study);
  CheckWeb(check, check.Table(root, "web", false), study);
  SummariseRepeats(findings, before);
  // Any finding made during this load gives false; there are no mere warnings. A new check that
  // should not stop a study would need another way to report.
  return findings.size() == before;
}

// The pointer leads into study.stationBlocks and is good only while the study lives and that list
// is unchanged. Null means the station has no block.
const StationBlock* BlockOf(const Study& study, const std::string& station) {
  for (const StationBlock& block : study.stationBlocks) {
    if (block.station == station) return &block;
  }
  return nullptr;
}

// Compares exact texts, and the blocks hold the spelling of [subjects], so a typed identifier
// should go through CanonicalSubject first. CheckStations refuses overlaps, so in a study that
// loaded there is at most one owner.
std::string BlockOwner(const Study& study, const std::string& subject) {
  for (const StationBlock& block : study.stationBlocks) {
    for (const std::string& s : block.subjects) {
      if (s == subject) return block.station;
    }
  }
  return "";
}

std::string ResultsFileFor(const Study& study, const std::string& subject) {
  return study.resultsFolder + "/" + ResultsFileName(study.name, subject);
}

// An exact match is sought first through the whole list, then one by number: if "02" is allowed,
// "2" gives "02". Names match only exactly, since their NumericId is 0. An empty result means the
// subject is not allowed.
std::string CanonicalSubject(const Study& study, const std::string& typed) {
  for (const std::string& id : study.subjects) {
    if (id == typed) return id;
  }
  int value = NumericId(typed);
  for (const std::string& id : study.subjects) {
    if (value > 0 && NumericId(id) == value) return id;
  }
  return "";
}

// 0 means the subject is not allowed; the spelling has to be that of [subjects], as no match by
// number is made here.
int SubjectNumber(const Study& study, const std::string& subject) {
  bool allowed = false;
  for (const std::string& id : study.subjects) allowed = allowed || id == subject;
  if (!allowed) return 0;
  if (int value = NumericId(subject); value > 0) return value;
  // Other identifiers are numbered on after the largest number, in the
  // study's order, so that no two subjects share a number (and with it a
  // stimulus file, a list and an order).
  int largest = 0, place = 0;
  // With the subjects 01, 02, anna, ben the largest is 2, so anna becomes 3 and ben 4. These
  // numbers depend on the whole list: allowing 03 as well moves anna to 4, and with her number the
  // name of her stimulus file.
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
  // Padded to two digits at least: subject 3 of the study "prime" gets prime-s03.dat and subject
  // 123 gets prime-s123.dat. The name follows the number and not the identifier, so "3" and "03"
  // lead to the same file.
  std::snprintf(number, sizeof number, "%02d", SubjectNumber(study, subject));
  return study.stimuliFolder + "/" + study.name + "-s" + number + ".dat";
}

std::string ManifestBesideResultsFor(const Study& study, const std::string& subject) {
  // An identifier of digits shares the name of its stimulus file's manifest, padding included. Any
  // other identifier appears in the name itself, where the stimulus file would show only its
  // number.
  const bool digits = !subject.empty() && subject.find_first_not_of("0123456789") == std::string::npos;
  if (digits) return ManifestNameFor(BaseName(StimulusFileFor(study, subject)));
  return study.name + "-s" + subject + kManifestSuffix;
}

std::string RunLogFor(const Study& study) {
  // In a shared study the log's name carries the station's, so stations add to files of their own
  // instead of to one common log. Readers of a shared study must therefore look at the whole
  // runlogs folder for the runs of other stations.
  if (!IsStudyRepository(study.folder)) return study.folder + "/runlog.csv";
  return study.folder + "/runlogs/" + StationName(study.folder) + ".csv";
}
