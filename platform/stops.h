// The two named ends of a run that any module may call: the error stop of a
// failed file operation and the break stop. This header is the bottom of the
// runner: the console, the stimulus reader and the results writer call down
// into it. The process's implementation (control/processstops.cpp, its own
// library) writes the report and ends the process; a program that reuses the
// runner's modules links its own instead (the kit's kit/wordrt/kitstops.cpp,
// the fuzz targets' fuzz/fuzzstops.cpp).
#pragma once
#include <cstdint>

// The error number of a stimulus number line that holds no number.
constexpr int kInvalidNumberError = 106;
// The error number of a stimulus text line that is not UTF-8 in a run that
// reads its stimulus file as UTF-8 (-utf8).
constexpr int kInvalidTextError = 107;

// Places that test a file operation, written in the I/O error report as
// segment:offset (high and low 16 bits).
constexpr uint32_t kPlaceStimulusAtEnd = 0x00010001;   // trial loop's end test
constexpr uint32_t kPlaceOpenStimulus = 0x00010003;    // open stimulus file
constexpr uint32_t kPlaceCreateResults = 0x00010004;   // create results file
constexpr uint32_t kPlaceCloseStimulus = 0x00010005;   // finish: close stimulus
constexpr uint32_t kPlaceCloseResults = 0x00010006;    // finish: close results
constexpr uint32_t kPlaceCreateTiming = 0x00010007;    // create timing log
constexpr uint32_t kPlaceCloseTiming = 0x00010008;     // finish: close timing log
constexpr uint32_t kPlaceReadTextLine = 0x00020001;    // stimulus text line
constexpr uint32_t kPlaceReadNumberLine = 0x00020002;  // stimulus number line
constexpr uint32_t kPlaceWriteResult = 0x00030001;     // results record line
constexpr uint32_t kPlaceWriteTiming = 0x00030002;     // timing log line

// The error stop of a file operation that yielded errorNumber (1 to 255) at
// place. The process implementation writes the report on standard output,
// one plain line naming the file and the reason on standard error, the
// results and the timing log already buffered (each unless its own write is
// what failed), and exits with
// status errorNumber; a break request that interrupts the report or the line
// (a full pipe) ends it as FileBreakStop, status 255. Never returns to its
// caller.
[[noreturn]] void IoErrorStop(int errorNumber, uint32_t place);

// The break stop, after the console has written "^C". The process
// implementation writes out the results and the timing log already
// buffered and exits with
// status 255. Never returns to its caller.
[[noreturn]] void BreakStop();

// The break stop for a break request that a file operation found (a call it
// interrupted, or the look before an open or a block read): the process
// implementation answers the request as the console does at a screen write
// ("^C" and a line end at the cursor), then stops as BreakStop. Never returns
// to its caller.
[[noreturn]] void FileBreakStop();

// "Runtime error NNN at SSSS:OOOO." CR LF into out (at least 40 bytes, no NUL
// written); returns its length, 33. Defined beside the process implementation.
int FormatIoErrorReport(char* out, int errorNumber, uint32_t place);
