// The analysis script: R code the kit writes from the plan. Names, labels and
// values from the study file reach it only as R string literals written by
// RStringLiteral; the trials reach it only through the files it reads. So a
// label such as `"); system("...")` stays a label.
#pragma once
#include <string>

#include "kit/study/study.h"

// text as an R string literal: in double quotes, with backslash, quote and
// every control character escaped, and every character beyond ASCII as
// \uXXXX or \UXXXXXXXX, so the script is plain ASCII and reads the same in
// any locale.
std::string RStringLiteral(const std::string& text);

// The Debian packages the script needs, for the message when R lacks one.
extern const char kRPackagesDebian[];

// The whole script (analysis.R). Run in the analysis folder, it reads
// trials.csv and writes model_results.csv and r_cell_means.csv; given
// arguments DATA RESULTS [CELLS], it reads and writes those instead (`power`
// runs it so on each simulated study). It exits with status 3 when R lacks a
// package it needs.
std::string AnalysisScript(const Study& study);
