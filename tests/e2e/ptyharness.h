// End-to-end harness: the shared pseudo-terminal session (kit/pty) with
// wordrt under test as its default program, and the steps and files of a
// wordrt run at the keyboard.
#pragma once
#include <string>
#include <vector>

#include "kit/pty/session.h"

// ---- wordrt at the keyboard: stimulus files, results records, trial steps ----

// Options for the wordrt under test with these arguments and files.
SessionOptions Wordrt(const std::vector<std::string>& args, const std::vector<SessionFile>& files = {});

// One trial of a stimulus file, its lines in file order (for a normal set:
// stimulus, answer code, condition code, tag code).
using TrialLines = std::vector<std::string>;
// The trials as a DOS text file.
std::string StimulusFile(const std::vector<TrialLines>& trials);

// The seven lines of one record as the results file holds them, with the
// reaction time line given as the placeholder "<rt>".
std::string Record(int trial, int correct, int answer, int condition, int tag);
// The results file with every reaction time line that has the right form
// (right-aligned in 6, one decimal, no leading zeros) replaced by "<rt>";
// a line of the wrong form is left in place, so the comparison shows it.
std::string MaskReactionTimes(const std::string& results);

// Waits for the fixation star at (column, row), types the keys given (which
// the fixation must consume) and then the space bar. False with nothing
// typed when the star does not come.
bool PassFixation(PtySession& s, int column, int row, const std::string& keysBefore = "");
// Waits until row holds text, then types the response key. False with
// nothing typed when the text does not come.
bool Respond(PtySession& s, int row, const std::string& text, const std::string& key);
