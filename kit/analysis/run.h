// Running the analysis script with R: finding Rscript, and what its exit
// status means.
#pragma once
#include <string>
#include <vector>

// The Rscript to run: $WORDRT_RSCRIPT when set (tests use it to stand for a
// machine without R), else Rscript on PATH; "" when there is none.
std::string FindRscript();

// The one message for a machine without R or a package the script needs.
std::string MissingRMessage(const std::string& command, const std::string& what);

// The exit status the script gives when R lacks a package.
constexpr int kScriptMissingPackage = 3;
