// Writing the analysis script.
#include "kit/analysis/script.h"

#include <cstdint>
#include <cstdio>

#include "kit/analysis/plan.h"
#include "kit/analysis/rcode.h"

// Turns a study's analysis plan into the full text of one R script. AnalysisScript joins fixed
// blocks of R code with assignments generated from the plan, in the order R will run them. A plan
// with factors also gets its factors, design and terms from FactorialPart, while a plan without
// them gets one analyse_effect call per effect and model. The helpers return pieces of R source
// and keep no state between calls; string values pass through RStringLiteral, which decodes UTF-8
// and escapes whatever R's parser could misread.
const char kRPackagesDebian[] = "r-base-core r-cran-lme4 r-cran-lmertest r-cran-emmeans";

namespace {

// The next code point of UTF-8 text at k (advanced); a byte that starts no
// valid sequence is taken as U+FFFD.
uint32_t NextCodePoint(const std::string& text, size_t& k) {
  // The lead byte gives the number of continuation bytes, and each of those adds six bits. For C3
  // A9, more is 1, the lead leaves 3, and 3 * 64 + 0x29 is 0xE9.
  unsigned char lead = static_cast<unsigned char>(text[k++]);
  if (lead < 0x80) return lead;
  int more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (more < 0 || lead >= 0xF5) return 0xFFFD;
  uint32_t point = lead & (0x3F >> more);
  for (int m = 0; m < more; ++m) {
    // k stays on the byte that broke the sequence, so that byte is decoded on its own next and a
    // valid character after a cut-off one is kept.
    if (k >= text.size() || (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0xFFFD;
    point = (point << 6) | (static_cast<unsigned char>(text[k++]) & 0x3F);
  }
  // A code point must use its shortest form: E0 80 80 would decode to 0 in three bytes and becomes
  // U+FFFD, as do surrogates and values above 10FFFF.
  bool shortest = (more == 1 && point >= 0x80) || (more == 2 && point >= 0x800) || (more == 3 && point >= 0x10000);
  if (!shortest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0xFFFD;
  return point;
}

// Ten significant digits without trailing zeros, so 0.05 is written as 0.05.
std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

// Returns a quoted R string in pure ASCII, so the script reads the same whatever encoding R runs
// in.
std::string RStringLiteral(const std::string& text) {
  std::string out = "\"";
  for (size_t k = 0; k < text.size();) {
    uint32_t c = NextCodePoint(text, k);
    char escape[16];
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == 0) {
      out += "\\uFFFD";  // R strings cannot hold a NUL
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(c));
      out += escape;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x10000) {
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
    } else {
      std::snprintf(escape, sizeof escape, "\\U%08X", static_cast<unsigned>(c));
      out += escape;
    }
  }
  return out + "\"";
}

namespace {

// An R character vector such as c("a", "b"); an empty list gives c(), which is NULL in R.
std::string Strings(const std::vector<std::string>& texts) {
  std::string r = "c(";
  for (size_t k = 0; k < texts.size(); ++k) r += (k ? ", " : "") + RStringLiteral(texts[k]);
  return r + ")";
}

std::string Bool(bool value) { return value ? "TRUE" : "FALSE"; }

// The levels a condition has, as an R list (factor = level), for a pairwise
// contrast of two cells: of each factor of conditions, and of each factor of
// an items column whose level all the condition's items share; the others
// are averaged over.
std::string CellOf(const AnalysisPlan& plan, const FactorDesign& design, const std::string& condition) {
  // The plan may name a condition by its label or its code. A matching label is replaced by its
  // code, since the lookups below use codes; other text is taken to be a code already.
  std::string code = condition;
  for (const auto& [c, label] : plan.conditions) {
    if (label == condition) code = c;
  }
  std::string r = "list(";
  bool first = true;
  for (const PlannedFactor& f : plan.factors) {
    std::string level = LevelOf(f, code, [](const std::string&) { return std::string(); });
    if (!f.column.empty()) {
      // A factor of the items: the condition's one level, when its items share it.
      auto ofCondition = design.conditionLevels.find(code);
      if (ofCondition == design.conditionLevels.end() || !ofCondition->second.count(f.name)) continue;
      level = ofCondition->second.at(f.name);
    }
    // Factors can be skipped above, so the comma depends on whether one was written, not on the
    // loop's position.
    r += (first ? "" : ", ") + f.name + " = " + RStringLiteral(level);
    first = false;
  }
  return r + ")";
}

// The pointer is into plan.factors and lasts as long as the plan. Callers use it directly, so the
// names in termFactors must be factors of the plan.
const PlannedFactor* FactorNamed(const AnalysisPlan& plan, const std::string& name) {
  for (const PlannedFactor& f : plan.factors) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// A factorial plan's factors, their design and its planned terms.
std::string FactorialPart(const Study& study, const FactorDesign& design) {
  const AnalysisPlan& plan = study.plan;
  std::string r = "# The factors, each level in the planned order; those that vary within\n"
                  "# subjects and within items (found from the lists) have random slopes.\n";
  r += "factors <- list(\n";
  for (size_t k = 0; k < plan.factors.size(); ++k) {
    r += "  list(name = " + RStringLiteral(plan.factors[k].name) + ", levels = " + Strings(plan.factors[k].levels) +
         ")" + (k + 1 < plan.factors.size() ? ",\n" : ")\n");
  }
  r += "subject_factors <- " + Strings(design.subjectFactors) + "\n";
  r += "item_factors <- " + Strings(design.itemFactors) + "\n";
  r += "correction <- " + RStringLiteral(plan.correction) + "\n";
  std::vector<std::string> outcomes = {plan.model};
  if (plan.accuracy) outcomes.push_back("glmer-binomial");
  r += "outcomes <- " + Strings(outcomes) + "\n\n";
  r += "# The planned effects: terms of the model (F or chi-square tests), simple\n"
       "# effects and pairwise contrasts (differences of cells, from emmeans).\n";
  r += "planned_terms <- list(\n";
  for (size_t k = 0; k < plan.effects.size(); ++k) {
    const PlannedEffect& e = plan.effects[k];
    r += "  list(name = " + RStringLiteral(e.name) + ", ";
    // An effect takes one of three forms: without a term it contrasts two cells, with a term alone
    // it tests that term, and with atFactor too it tests a factor at one level of another.
    if (e.term.empty()) {
      r += "kind = \"difference\", plus = " + CellOf(plan, design, e.compare) + ", minus = " + CellOf(plan, design, e.against) +
           ", compared = " + RStringLiteral(e.compare + " - " + e.against) + ")";
    } else if (e.atFactor.empty()) {
      // Stays empty when a factor of the term has other than two levels, as no single difference
      // then describes the test. For levels "related", "unrelated" it becomes "unrelated -
      // related", second minus first.
      std::string compared;
      bool twoLevels = true;
      for (const std::string& name : e.termFactors) twoLevels = twoLevels && FactorNamed(plan, name)->levels.size() == 2;
      if (twoLevels && e.termFactors.size() == 1) {
        const PlannedFactor* f = FactorNamed(plan, e.termFactors[0]);
        compared = f->levels[1] + " - " + f->levels[0];
      } else if (twoLevels) {
        compared = "difference of differences, second level minus first";
      }
      r += "kind = \"term\", factors = " + Strings(e.termFactors) + ", compared = " + RStringLiteral(compared) + ")";
    } else {
      const PlannedFactor* f = FactorNamed(plan, e.termFactors[0]);
      // With two levels the simple effect is one difference, both cells held at the same atLevel.
      // With more there is no single difference, so the levels are tested jointly.
      if (f->levels.size() == 2) {
        r += "kind = \"difference\", plus = list(" + f->name + " = " + RStringLiteral(f->levels[1]) + ", " +
             e.atFactor + " = " + RStringLiteral(e.atLevel) + "), minus = list(" + f->name + " = " +
             RStringLiteral(f->levels[0]) + ", " + e.atFactor + " = " + RStringLiteral(e.atLevel) +
             "), compared = " + RStringLiteral(f->levels[1] + " - " + f->levels[0] + " at " + e.atFactor + " = " +
                                               e.atLevel) + ")";
      } else {
        r += "kind = \"joint\", factor = " + RStringLiteral(f->name) + ", at_factor = " + RStringLiteral(e.atFactor) +
             ", at_level = " + RStringLiteral(e.atLevel) + ", compared = " +
             RStringLiteral("every level of " + f->name + " at " + e.atFactor + " = " + e.atLevel) + ")";
      }
    }
    r += k + 1 < plan.effects.size() ? ",\n" : ")\n";
  }
  return r;
}

}  // namespace

std::string AnalysisScript(const Study& study) {
  const AnalysisPlan& plan = study.plan;
  const bool factorial = !plan.factors.empty();
  // Stays empty for a plan without factors, and is passed to RandomStructures either way.
  FactorDesign design;
  if (factorial) {
    std::string error;
    design = FactorDesignOf(study, error).value_or(FactorDesign{});
  }
  std::string r = kRHead;
  // Only a factorial plan's contrasts use emmeans, so other plans run on a machine without it.
  r += "\nneeded <- " + Strings(factorial ? std::vector<std::string>{"lme4", "lmerTest", "emmeans"}
                                          : std::vector<std::string>{"lme4", "lmerTest"}) + "\n";
  r += kRPackages;
  r += "\n";
  r += "# The plan this script was written from (its SHA-256, as the run log records it).\n";
  r += "plan_sha256 <- " + RStringLiteral(PlanSha256(study)) + "\n";
  r += "alpha <- " + Number(plan.alpha) + "\n\n";
  r += "# The random effects: the planned structure, then each simplification in order.\n";
  r += "structures <- list(\n";
  std::vector<RandomStructure> structures = RandomStructures(plan, design);
  for (size_t k = 0; k < structures.size(); ++k) {
    const RandomStructure& s = structures[k];
    r += "  list(name = " + RStringLiteral(s.name) + ", terms = " + RStringLiteral(s.terms);
    // The flags go with the factorial code; a simple plan's structures carry just a name and
    // terms.
    if (factorial) {
      r += ",\n       correlations = " + Bool(s.correlations) + ", subject_slopes = " + Bool(s.subjectSlopes) +
           ", item_slopes = " + Bool(s.itemSlopes);
    }
    r += std::string(")") + (k + 1 < structures.size() ? ",\n" : ")\n");
  }
  r += "\n";
  if (factorial) {
    r += FactorialPart(study, design);
    r += "\n";
  }
  r += kRFit;
  if (factorial) {
    r += "\n";
    r += kRFactorial;
    // Both branches define planned_effects before kRMain is added: here as another name for the
    // factorial function, below as a function written out call by call.
    r += "\nplanned_effects <- analyse_factorial_plan\n";
  } else {
    r += "\n# The planned effects, each fitted on the trials: one row of model_results.csv each.\n";
    r += "planned_effects <- function(trials) rbind(\n";
    std::vector<std::string> calls;
    for (const PlannedEffect& e : plan.effects) {
      std::string only = e.onlyColumn.empty() ? "only_column = NA, only_value = NA"
                                              : "only_column = " + RStringLiteral(e.onlyColumn) +
                                                    ", only_value = " + RStringLiteral(e.onlyValue);
      // The text stops at the model argument so that it can serve both the planned model and the
      // accuracy model. Two effects with accuracy on give four calls, the two for one effect side
      // by side.
      std::string head = "    analyse_effect(trials, effect = " + RStringLiteral(e.name) +
                         ",\n                   compare = " + RStringLiteral(e.compare) +
                         ", against = " + RStringLiteral(e.against) + ",\n                   " + only +
                         ",\n                   model = ";
      calls.push_back(head + RStringLiteral(plan.model) + ")");
      if (plan.accuracy) calls.push_back(head + RStringLiteral("glmer-binomial") + ")");
    }
    // Each call has closed its own parenthesis, so the one after the last call closes rbind.
    for (size_t k = 0; k < calls.size(); ++k) r += calls[k] + (k + 1 < calls.size() ? ",\n" : ")\n");
  }
  r += "\n";
  r += kRMain;
  return r;
}
