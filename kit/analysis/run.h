// Running the analysis script with R: finding Rscript, and what its exit
// status means.
#pragma once
#include <string>
#include <vector>

// The Rscript to run: $WORDRT_RSCRIPT when set (tests use it to stand for a
// machine without R), else Rscript on PATH; "" when there is none.
std::string FindRscript();

// Makes every R the kit starts from now on give the same numbers for the
// same data: one thread for its numerical libraries (several R side by side
// would otherwise fight over the cores) and the same memory addresses in
// every run. A fit's vectorised sums start where their vectors happen to be
// aligned, so with addresses randomised the same fit differs between runs in
// its ninth digit, and a fit near a boundary (a singular GLMM) by far more.
void MakeRRunsRepeatable();

// The one message for a machine without R or a package the script needs.
std::string MissingRMessage(const std::string& command, const std::string& what);

// The exit status the script gives when R lacks a package.
constexpr int kScriptMissingPackage = 3;
// The exit status the script gives when its data break a rule a model needs
// (a time at or below 0 ms in a model of times), after its own message.
constexpr int kScriptStoppedByPlan = 4;
