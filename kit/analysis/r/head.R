# The confirmatory analysis of a wordrt study, written by wordrt-kit from the
# plan in the study file. Run it in this folder:
#
#     Rscript analysis.R
#
# It reads trials.csv (every trial of the study table, each marked by the kit:
# its item, list and session, and whether it is excluded, an error or trimmed
# by the plan's rules) and writes model_results.csv, one row per effect and
# model, and r_cell_means.csv, each subject's mean kept time per condition.
#
# Needs R with the packages lme4 and lmerTest, and emmeans for a factorial
# plan (Debian: r-base-core r-cran-lme4 r-cran-lmertest r-cran-emmeans).
