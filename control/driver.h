// The experiment driver: start-up, the trial loop, the finish, and the named
// ways the process ends (the error stop and the break stop).
#pragma once
#include <cstdint>

#include "control/text.h"

extern int16_t trialNumber;  // the trial under way, counted from 1
extern Text breakMessage;    // "** You will now receive a short break **"

// The error number of a stimulus number line that holds no number.
constexpr int kInvalidNumberError = 106;

// Places that test a file operation, written in the I/O error report as
// segment:offset (high and low 16 bits).
constexpr uint32_t kPlaceStimulusAtEnd = 0x00010001;   // trial loop's end test
constexpr uint32_t kPlaceOpenStimulus = 0x00010003;    // open stimulus file
constexpr uint32_t kPlaceCreateResults = 0x00010004;   // create results file
constexpr uint32_t kPlaceCloseStimulus = 0x00010005;   // finish: close stimulus
constexpr uint32_t kPlaceCloseResults = 0x00010006;    // finish: close results
constexpr uint32_t kPlaceReadTextLine = 0x00020001;    // stimulus text line
constexpr uint32_t kPlaceReadNumberLine = 0x00020002;  // stimulus number line
constexpr uint32_t kPlaceWriteResult = 0x00030001;     // results record line

// Start-up, trial loop, finish. Never returns.
[[noreturn]] void RunExperiment();

// "Runtime error NNN at SSSS:OOOO." CR LF into out (at least 40 bytes);
// returns its length.
int FormatIoErrorReport(char* out, int errorNumber, uint32_t place);

// The error stop: the report on standard output, one plain line naming the
// file and the reason on standard error, the results already buffered written
// out (unless that write is what failed), exit status errorNumber.
[[noreturn]] void IoErrorStop(int errorNumber, uint32_t place);

// The break stop, after the console has written "^C": writes out the results
// already buffered and ends the process with status 255.
[[noreturn]] void BreakStop();
