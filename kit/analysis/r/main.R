# One study: its trials read, each planned effect fitted (planned_effects,
# written by the kit from the plan), the results written.
analyse_study <- function(data_file, results_file, cells_file) {
  trials <- read_trials(data_file)
  results <- planned_effects(trials)
  results$software <- paste0(R.version.string, ", lme4 ", packageVersion("lme4"),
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
