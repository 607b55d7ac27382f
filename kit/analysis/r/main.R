# The columns model_results.csv has always had, in their order; the newer
# ones follow software.
first_columns <- c("effect", "model", "trials", "subjects", "items", "estimate", "ci_low", "ci_high",
                   "coefficient", "se", "statistic_name", "statistic", "df", "p", "significant",
                   "structure", "fitted", "singular", "steps")

# One study: its trials read, each planned effect fitted (planned_effects,
# written by the kit from the plan), the results written. each: one of many
# simulated studies (power), whose fits are not checked for stability.
analyse_study <- function(data_file, results_file, cells_file, each = FALSE) {
  check_stability <<- !each
  model_cells <<- NULL
  trials <- read_trials(data_file)
  results <- planned_effects(trials)
  software <- paste0(R.version.string, ", lme4 ", packageVersion("lme4"), ", lmerTest ", packageVersion("lmerTest"),
                     if ("emmeans" %in% needed) paste0(", emmeans ", packageVersion("emmeans")) else "")
  results <- cbind(results[first_columns], software = software,
                   results[setdiff(names(results), first_columns)], stringsAsFactors = FALSE)
  write.csv(results, results_file, row.names = FALSE)

  # Each subject's mean kept reaction time per condition, beside the kit's
  # own (cell_means.csv), so that a reader sees both compute the same numbers.
  if (!is.na(cells_file)) {
    kept <- trials[trials$kept_rt == 1, ]
    cells <- aggregate(rt ~ subject + condition, data = kept, FUN = mean)
    cells$mean_rt <- sprintf("%.17g", cells$rt)
    write.csv(cells[, c("subject", "condition", "mean_rt")], cells_file, row.names = FALSE)
    if (!is.null(model_cells)) write.csv(model_cells, "model_cells.csv", row.names = FALSE)
  }
}

# Rscript analysis.R: trials.csv in this folder. Rscript analysis.R DATA
# RESULTS [CELLS]: those files. Rscript analysis.R --each DATA RESULTS ...:
# one study after another in one R. Rscript analysis.R --serve: the pairs
# DATA RESULTS read from standard input one line at a time, each answered on
# standard output by "done RESULTS" once written (as `wordrt-kit power`
# hands out its simulated studies).
args <- commandArgs(trailingOnly = TRUE)
if (length(args) == 0) {
  analyse_study("trials.csv", "model_results.csv", "r_cell_means.csv")
} else if (args[1] == "--each") {
  files <- args[-1]
  for (k in seq(1, length(files) - 1, by = 2)) analyse_study(files[k], files[k + 1], NA, each = TRUE)
} else if (args[1] == "--serve") {
  input <- file("stdin", open = "r")
  repeat {
    line <- readLines(input, n = 1)
    if (length(line) == 0) break
    pair <- strsplit(line, "\t", fixed = TRUE)[[1]]
    analyse_study(pair[1], pair[2], NA, each = TRUE)
    cat("done ", pair[2], "\n", sep = "")
    flush(stdout())
  }
} else {
  analyse_study(args[1], args[2], if (length(args) >= 3) args[3] else NA)
}
