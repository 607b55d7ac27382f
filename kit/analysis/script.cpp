// Writing the analysis script.
#include "kit/analysis/script.h"

#include <cstdint>
#include <cstdio>

#include "kit/analysis/plan.h"
#include "kit/analysis/rcode.h"

const char kRPackagesDebian[] = "r-base-core r-cran-lme4 r-cran-lmertest";

namespace {

// The next code point of UTF-8 text at k (advanced); a byte that starts no
// valid sequence is taken as U+FFFD.
uint32_t NextCodePoint(const std::string& text, size_t& k) {
  unsigned char lead = static_cast<unsigned char>(text[k++]);
  if (lead < 0x80) return lead;
  int more = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
  if (more < 0 || lead >= 0xF5) return 0xFFFD;
  uint32_t point = lead & (0x3F >> more);
  for (int m = 0; m < more; ++m) {
    if (k >= text.size() || (static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) return 0xFFFD;
    point = (point << 6) | (static_cast<unsigned char>(text[k++]) & 0x3F);
  }
  bool shortest = (more == 1 && point >= 0x80) || (more == 2 && point >= 0x800) || (more == 3 && point >= 0x10000);
  if (!shortest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0xFFFD;
  return point;
}

std::string Number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

}  // namespace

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

std::string AnalysisScript(const Study& study) {
  const AnalysisPlan& plan = study.plan;
  std::string r = kRHead;
  r += "\n";
  r += "# The plan this script was written from (its SHA-256, as the run log records it).\n";
  r += "plan_sha256 <- " + RStringLiteral(PlanSha256(study)) + "\n";
  r += "alpha <- " + Number(plan.alpha) + "\n\n";
  r += "# The random effects: the planned structure, then each simplification in order.\n";
  r += "structures <- list(\n";
  std::vector<RandomStructure> structures = RandomStructures(plan);
  for (size_t k = 0; k < structures.size(); ++k) {
    r += "  list(name = " + RStringLiteral(structures[k].name) + ", terms = " + RStringLiteral(structures[k].terms) +
         ")" + (k + 1 < structures.size() ? ",\n" : ")\n");
  }
  r += "\n";
  r += kRFit;
  r += "\n# The planned effects, each fitted on the trials: one row of model_results.csv each.\n";
  r += "planned_effects <- function(trials) rbind(\n";
  std::vector<std::string> calls;
  for (const PlannedEffect& e : plan.effects) {
    std::string only = e.onlyColumn.empty() ? "only_column = NA, only_value = NA"
                                            : "only_column = " + RStringLiteral(e.onlyColumn) +
                                                  ", only_value = " + RStringLiteral(e.onlyValue);
    std::string head = "    analyse_effect(trials, effect = " + RStringLiteral(e.name) +
                       ",\n                   compare = " + RStringLiteral(e.compare) +
                       ", against = " + RStringLiteral(e.against) + ",\n                   " + only +
                       ",\n                   model = ";
    calls.push_back(head + RStringLiteral(plan.model) + ")");
    if (plan.accuracy) calls.push_back(head + RStringLiteral("glmer-binomial") + ")");
  }
  for (size_t k = 0; k < calls.size(); ++k) r += calls[k] + (k + 1 < calls.size() ? ",\n" : ")\n");
  r += "\n";
  r += kRMain;
  return r;
}
