// The two data files: the results file name, the refusal to overwrite an
// existing results file, and the opening of both files.
#pragma once

#include "trialfiles/text.h"

extern Text outputFileName;

// outputFileName := first 5 of experimentName + "dat.s" + first 2 of subjectId.
void BuildOutputFileName();

// Ends the process before anything is shown when the trials would be read
// from the terminal itself ("-input" with no name while standard input is a
// terminal): one plain line on standard error, exit status 1. Reads the
// command line on its own for that; with no argument at all it returns (the
// usage screen follows).
void RefuseTerminalStimulus();

// Ends the process before anything is shown when the timing log that
// "-timing" names already exists or would be the results file: one plain
// line on standard error, exit status 1. Reads the command line on its own,
// as RefuseTerminalStimulus does; returns when there is no argument or no
// timing log.
void RefuseExistingTimingLog();

// Builds the name, refuses an existing results file (exit 1), opens the
// stimulus file and creates the results file (error stop on failure); with
// "-timing", then creates the timing log the same way, writes its first two
// lines and turns the timing audit on.
void OpenDataFiles();
