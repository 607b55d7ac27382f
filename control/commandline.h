// The command line: option table, value conversions, and the usage screen.
#pragma once

// Hands the process's arguments (argv[1..argc-1]) to ParseCommandLine.
// The platform splits them already, so no splitting rule is applied here.
void SetCommandLineArguments(int argc, char** argv);
int ArgumentCount();
// Argument i, counted from 1; "" beyond the last.
const char* Argument(int i);

// Reads the arguments into settings through the option table, in matching
// order, left to right. No argument at all: ShowUsage. Mask options that
// cannot be run are not acted on here: see CommandLineRefusal.
void ParseCommandLine();

// What the last ParseCommandLine found that the run cannot take, as the line
// shown below the usage screen; nullptr when nothing. Only options beyond the
// usage screen are refused: a mask option (-mask, -bmask, -maskchar) without
// a prime above 0, a mask time that is not whole msecs from 0 to 32767, a
// mask character that is not one character (with -utf8: not a string of
// them); a font size, viewing distance or screen width that is no size,
// given without -utf8, or a size in degrees without the distance and width.
const char* CommandLineRefusal();

// The code page 437 code whose glyph text is (the printable one where a
// control code shares it); -1 for anything else and for the codes the
// console acts on instead of showing (7, 8, 10, 13).
int MaskCharCode(const char* text);

// The number of values the option called name takes (0, 1 or 2), matched as
// ParseCommandLine matches arguments (whole text, case distinct); -1 when
// name is no option.
int OptionValueCount(const char* name);

// The 19 lines of the usage screen, exactly as they are written.
extern const char* const kUsageLines[19];

// ClearScreen, the usage screen, exit status 1. Does not return.
[[noreturn]] void ShowUsage();
// The usage screen, an empty line and reason, exit status 1. Does not return.
[[noreturn]] void RefuseCommandLine(const char* reason);
