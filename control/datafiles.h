// The two data files: the results file name, the refusal to overwrite an
// existing results file, and the opening of both files.
#pragma once

#include "trialfiles/text.h"

extern Text outputFileName;

// outputFileName := first 5 of experimentName + "dat.s" + first 2 of subjectId.
void BuildOutputFileName();

// Builds the name, refuses an existing results file (exit 1), opens the
// stimulus file and creates the results file (error stop on failure).
void OpenDataFiles();
