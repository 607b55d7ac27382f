// Writing the analysis script.
#include "kit/analysis/script.h"

#include <cstdint>
#include <cstdio>

#include "kit/analysis/plan.h"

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

namespace {

const char kScriptHead[] = R"R(# The confirmatory analysis of a wordrt study, written by wordrt-kit from the
# plan in the study file. Run it in this folder:
#
#     Rscript analysis.R
#
# It reads trials.csv (every trial of the study table, each marked by the kit:
# its item, list and session, and whether it is excluded, an error or trimmed
# by the plan's rules) and writes model_results.csv, one row per model, and
# r_cell_means.csv, each subject's mean kept time per condition.
#
# Needs R with the packages lme4 and lmerTest
# (Debian: r-base-core r-cran-lme4 r-cran-lmertest).

needed <- c("lme4", "lmerTest")
missing <- needed[!vapply(needed, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing) > 0) {
  message("analysis.R: R lacks the package(s) ", paste(missing, collapse = ", "))
  quit(save = "no", status = 3)
}
suppressPackageStartupMessages({
  library(lme4)
  library(lmerTest)
})

)R";

const char kScriptBody[] = R"R(
read_trials <- function(data_file) {
  trials <- read.csv(data_file, colClasses = "character", check.names = FALSE,
                     na.strings = character(0), encoding = "UTF-8")
  trials$rt <- as.numeric(trials$rt)
  trials$correct <- as.integer(trials$correct)
  trials$kept_rt <- as.integer(trials$kept_rt)
  trials
}

# Each structure of random effects in the planned order: the next is fitted
# only when a fit fails (an error, or lme4's warning that it did not
# converge). A singular fit is kept and noted.
fit_in_order <- function(response, structures, data, kind) {
  steps <- list()
  for (k in seq_along(structures)) {
    f <- as.formula(paste(response, "~ contrast +", structures[[k]]$terms))
    problems <- character(0)
    fit <- withCallingHandlers(
      tryCatch(
        suppressMessages(switch(kind,
          lmer = lmerTest::lmer(f, data = data, REML = TRUE),
          gamma = glmer(f, data = data, family = Gamma(link = "identity"),
                        control = glmerControl(optimizer = "bobyqa")),
          binomial = glmer(f, data = data, family = binomial,
                           control = glmerControl(optimizer = "bobyqa")))),
        error = function(e) {
          problems <<- c(problems, conditionMessage(e))
          NULL
        }),
      warning = function(w) {
        problems <<- c(problems, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    if (!is.null(fit)) problems <- c(problems, fit@optinfo$conv$lme4$messages)
    # A boundary (singular) fit converged: it is noted, not a reason to go on.
    problems <- unique(gsub("[\r\n]+", " ", problems[!grepl("singular", problems)]))
    singular <- !is.null(fit) && isSingular(fit)
    steps[[k]] <- list(name = structures[[k]]$name, formula = paste(deparse(f, width.cutoff = 500L), collapse = " "),
                       problems = problems, singular = singular)
    if (!is.null(fit) && length(problems) == 0) return(list(fit = fit, steps = steps))
  }
  # Even random intercepts did not converge cleanly: that fit, with its
  # warnings in the steps, or none when it failed outright.
  list(fit = fit, steps = steps)
}

# The two conditions of an effect, coded +1/2 (compare) and -1/2 (against):
# the coefficient of contrast is their difference on the model's scale and
# the intercept lies midway between them.
effect_trials <- function(trials, compare, against, only_column, only_value, reaction_times) {
  d <- trials[trials$excluded == "" & trials$condition %in% c(compare, against), ]
  if (!is.na(only_column)) d <- d[d[[only_column]] == only_value, ]
  if (reaction_times) d <- d[d$kept_rt == 1, ]
  d$contrast <- ifelse(d$condition == compare, 0.5, -0.5)
  d
}

# The difference between the two conditions on the response scale (ms, or
# proportion correct) at the model's intercept, for a coefficient b. Each is
# increasing in b, so the ends of b's interval give the interval in ms.
on_response_scale <- function(model, a, b) {
  switch(model,
    "lmer-log" = exp(a + b / 2) - exp(a - b / 2),
    "lmer-inverse" = -1000 / (a + b / 2) + 1000 / (a - b / 2),
    "glmer-gamma-identity" = b,
    "glmer-binomial" = plogis(a + b / 2) - plogis(a - b / 2))
}

analyse_effect <- function(trials, effect, compare, against, only_column, only_value, model) {
  kind <- switch(model, "lmer-log" = "lmer", "lmer-inverse" = "lmer",
                 "glmer-gamma-identity" = "gamma", "glmer-binomial" = "binomial")
  response <- switch(model, "lmer-log" = "log(rt)", "lmer-inverse" = "I(-1000/rt)",
                     "glmer-gamma-identity" = "rt", "glmer-binomial" = "correct")
  d <- effect_trials(trials, compare, against, only_column, only_value, model != "glmer-binomial")
  row <- data.frame(effect = effect, model = model, trials = nrow(d),
                    subjects = length(unique(d$subject)), items = length(unique(d$item)),
                    estimate = NA_real_, ci_low = NA_real_, ci_high = NA_real_,
                    coefficient = NA_real_, se = NA_real_, statistic_name = "",
                    statistic = NA_real_, df = NA_real_, p = NA_real_, significant = NA,
                    structure = "", fitted = "", singular = NA, steps = "",
                    stringsAsFactors = FALSE)
  if (nrow(d) == 0 || length(unique(d$contrast)) < 2) {
    row$steps <- "no trials of both conditions"
    return(row)
  }
  result <- fit_in_order(response, structures, d, kind)
  row$steps <- paste(vapply(result$steps, function(s)
    paste0(s$name, ": ", if (length(s$problems)) paste(s$problems, collapse = "; ") else "converged",
           if (isTRUE(s$singular)) " (singular)" else ""), character(1)), collapse = " | ")
  fit <- result$fit
  if (is.null(fit)) return(row)
  last <- result$steps[[length(result$steps)]]
  row$structure <- last$name
  row$fitted <- last$formula
  row$singular <- last$singular
  coefs <- summary(fit)$coefficients
  a <- coefs["(Intercept)", "Estimate"]
  b <- coefs["contrast", "Estimate"]
  se <- coefs["contrast", "Std. Error"]
  if (kind == "lmer") {
    df <- coefs["contrast", "df"]
    crit <- qt(1 - alpha / 2, df)
    row$statistic_name <- "t"
    row$df <- df
    row$p <- 2 * pt(-abs(b / se), df)
  } else {
    crit <- qnorm(1 - alpha / 2)
    row$statistic_name <- "z"
    row$p <- 2 * pnorm(-abs(b / se))
  }
  row$coefficient <- b
  row$se <- se
  row$statistic <- b / se
  row$estimate <- on_response_scale(model, a, b)
  row$ci_low <- on_response_scale(model, a, b - crit * se)
  row$ci_high <- on_response_scale(model, a, b + crit * se)
  row$significant <- row$p < alpha
  row
}

)R";

const char kScriptTail[] = R"R(  results$software <- paste0(R.version.string, ", lme4 ", packageVersion("lme4"),
                             ", lmerTest ", packageVersion("lmerTest"))
  write.csv(results, results_file, row.names = FALSE)

  # Each subject's mean kept reaction time per condition, beside the kit's
  # own (cell_means.csv), so that a reader sees both compute the same numbers.
  if (!is.na(cells_file)) {
    kept <- trials[trials$kept_rt == 1, ]
    cells <- aggregate(rt ~ subject + condition, data = kept, FUN = mean)
    cells$mean_rt <- sprintf("%.17g", cells$rt)
    write.csv(cells[, c("subject", "condition", "mean_rt")], cells_file, row.names = FALSE)
  }
}

# Rscript analysis.R: trials.csv in this folder. Rscript analysis.R DATA
# RESULTS [CELLS]: those files. Rscript analysis.R --each DATA RESULTS ...:
# one study after another in one R (as `wordrt-kit power` runs it).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 0) {
  analyse_study("trials.csv", "model_results.csv", "r_cell_means.csv")
} else if (args[1] == "--each") {
  files <- args[-1]
  for (k in seq(1, length(files) - 1, by = 2)) analyse_study(files[k], files[k + 1], NA)
} else {
  analyse_study(args[1], args[2], if (length(args) >= 3) args[3] else NA)
}
)R";

}  // namespace

std::string AnalysisScript(const Study& study) {
  const AnalysisPlan& plan = study.plan;
  std::string r = kScriptHead;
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
  r += kScriptBody;
  r += "# One study: its trials read, each planned effect fitted, the results written.\n";
  r += "analyse_study <- function(data_file, results_file, cells_file) {\n";
  r += "  trials <- read_trials(data_file)\n";
  r += "  results <- rbind(\n";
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
  r += kScriptTail;
  return r;
}
