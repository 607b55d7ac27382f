// The R code of the analysis script, as the build embeds it from the files
// kit/analysis/r/*.R (kit/analysis/r/embed.cmake). The script (script.h) is
// these parts with the plan's values written between them.
#pragma once

// head.R: what the script is, how to run it, and the packages it needs.
extern const char kRHead[];
// fit.R: reading trials.csv, fitting an effect through the planned
// structures in order, and its row of model_results.csv.
extern const char kRFit[];
// factorial.R: one model per outcome over every factor of a factorial plan.
extern const char kRFactorial[];
// packages.R: the packages loaded, or the script stops with status 3.
extern const char kRPackages[];
// main.R: one study analysed from its files, and the command line.
extern const char kRMain[];
