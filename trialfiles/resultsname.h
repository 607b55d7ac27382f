// The results file's name, the one rule for it: the first 5 characters of
// the experiment name (all of it when shorter), "dat.s", the first 2 of the
// subject, so at most 12 characters ("lexdcdat.s07"). A drive or folder part
// in the experiment name is carried into the name as it stands.
#pragma once
#include <cstdint>

constexpr int kResultsNameExperimentChars = 5;  // characters of the experiment name kept
constexpr int kResultsNameSubjectChars = 2;     // characters of the subject kept
constexpr int kResultsNameMiddleChars = 5;      // "dat.s"
constexpr int kResultsNameMaxChars = kResultsNameExperimentChars + kResultsNameMiddleChars + kResultsNameSubjectChars;

// Writes the name for experiment and subject (bytes and counts) into out,
// which has room for kResultsNameMaxChars; returns its length.
int MakeResultsFileName(const uint8_t* experiment, int experimentLength, const uint8_t* subject, int subjectLength,
                        uint8_t* out);

// Reads a name back (its last path part only, no folder): true when it is of
// the form above, with the experiment part's length (0 to 5) in
// experimentLength; the subject part (0 to 2 characters) follows "dat.s".
// Within those bounds "dat.s" can stand at one place only.
bool SplitResultsFileName(const uint8_t* name, int length, int& experimentLength);
