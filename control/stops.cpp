// The process implementation of the two stops: the I/O error report on
// standard output, the plain line on standard error, the buffered results
// written out, and the exit status.
#include "platform/stops.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "control/driver.h"
#include "devices/console.h"
#include "platform/dosfile.h"
#include "platform/terminal.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/stimulusreader.h"

namespace {

constexpr int64_t kRecordLines = 7;  // the lines of one results record

// One line of text built in place, cut at its capacity.
struct LineBuffer {
  char chars[400] = {};
  int length = 0;
};

void Append(LineBuffer& line, const char* from, size_t count) {
  for (size_t k = 0; k < count && line.length < static_cast<int>(sizeof line.chars); ++k) {
    line.chars[line.length++] = from[k];
  }
}

void Append(LineBuffer& line, const char* cstring) { Append(line, cstring, std::strlen(cstring)); }

void AppendDecimal(LineBuffer& line, int value) {
  char digits[12];
  int count = 0;
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) Append(line, "-");
  while (count > 0) Append(line, &digits[--count], 1);
}

// The bound name of a file, or "(standard input)" for the empty name.
void AppendFileName(LineBuffer& line, const DosFile& file) {
  if (file.name[0] == '\0') Append(line, "(standard input)");
  else Append(line, file.name);
}

// Writes all of chars to fd with write(2), through partial writes and
// interruptions; gives up silently on any other failure. False when a break
// request interrupted it: the rest is left unwritten, since a pipe that nobody
// reads would hold the stop for ever.
bool WriteAll(int fd, const char* chars, int count) {
  while (count > 0) {
    ssize_t written = write(fd, chars, static_cast<size_t>(count));
    if (written < 0) {
      if (errno != EINTR) return true;
      if (TerminalBreakRequested()) return false;
      continue;
    }
    chars += written;
    count -= static_cast<int>(written);
  }
  return true;
}

// The plain line for results that a stop could not write out: the file, the
// trials whose records are not whole in it and the system's reason. The
// records in the file are its line ends over seven; every record after them,
// up to the last one begun (trialResult's), is missing in part or in full.
void BuildNotWrittenLine(LineBuffer& line, const char* reason) {
  const int64_t recordsKept = resultsFile.lineEndsWritten / kRecordLines;
  const int16_t first = static_cast<int16_t>(recordsKept + 1);  // trial numbers are 16-bit
  const int16_t last = trialResult.trialNumber;
  Append(line, "wordrt: cannot write results file ");
  AppendFileName(line, resultsFile);
  if (first == last) {
    Append(line, ": trial ");
    AppendDecimal(line, first);
  } else {
    Append(line, ": trials ");
    AppendDecimal(line, first);
    Append(line, " to ");
    AppendDecimal(line, last);
  }
  Append(line, " not written: ");
  Append(line, reason);
  Append(line, "\n");
}

// Writes out the results still buffered, so that completed trials are kept.
// When they cannot all be written, the plain line on standard error says which
// trials are missing and why. The stop's exit status stays as it is.
void WriteOutResults() {
  WriteOutFileBuffer(resultsFile);
  if (IoResult() == 0) return;
  LineBuffer line;
  BuildNotWrittenLine(line, IoErrorReason());
  WriteAll(STDERR_FILENO, line.chars, line.length);
}

// The plain line for standard error: which file, which operation, and the
// system's reason (or, for the invalid-number error, the trial).
void BuildReasonLine(LineBuffer& line, int errorNumber, uint32_t place, const char* reason) {
  Append(line, "wordrt: ");
  switch (place) {
    case kPlaceStimulusAtEnd:
    case kPlaceReadTextLine:
    case kPlaceReadNumberLine:
      if (errorNumber == kInvalidNumberError) {
        Append(line, "invalid number in stimulus file ");
        AppendFileName(line, stimulusFile);
        Append(line, " (trial ");
        AppendDecimal(line, trialNumber);
        Append(line, ")\n");
        return;
      }
      Append(line, "cannot read stimulus file ");
      AppendFileName(line, stimulusFile);
      break;
    case kPlaceOpenStimulus:
      Append(line, "cannot open stimulus file ");
      AppendFileName(line, stimulusFile);
      break;
    case kPlaceCloseStimulus:
      Append(line, "cannot close stimulus file ");
      AppendFileName(line, stimulusFile);
      break;
    case kPlaceCreateResults:
      Append(line, "cannot create results file ");
      AppendFileName(line, resultsFile);
      break;
    case kPlaceWriteResult:
      Append(line, "cannot write results file ");
      AppendFileName(line, resultsFile);
      break;
    case kPlaceCloseResults:
      Append(line, "cannot close results file ");
      AppendFileName(line, resultsFile);
      break;
    default:
      Append(line, "I/O error ");
      AppendDecimal(line, errorNumber);
      break;
  }
  Append(line, ": ");
  Append(line, reason);
  Append(line, "\n");
}

}  // namespace

// "Runtime error NNN at SSSS:OOOO." CR LF: the error number as three decimal
// digits (taken modulo 1000), place as its high and low 16 bits in four
// upper-case hexadecimal digits each. out needs 33 bytes and gets no NUL;
// returns the length, 33.
int FormatIoErrorReport(char* out, int errorNumber, uint32_t place) {
  static const char kHex[] = "0123456789ABCDEF";
  int length = 0;
  for (const char* p = "Runtime error "; *p != '\0'; ++p) out[length++] = *p;
  unsigned number = static_cast<unsigned>(errorNumber < 0 ? 0 : errorNumber) % 1000;
  out[length++] = static_cast<char>('0' + number / 100);
  out[length++] = static_cast<char>('0' + number / 10 % 10);
  out[length++] = static_cast<char>('0' + number % 10);
  for (const char* p = " at "; *p != '\0'; ++p) out[length++] = *p;
  for (int shift = 28; shift >= 0; shift -= 4) {
    out[length++] = kHex[(place >> shift) & 0xFu];
    if (shift == 16) out[length++] = ':';
  }
  out[length++] = '.';
  out[length++] = '\r';
  out[length++] = '\n';
  return length;
}

// The error stop. Places (segment:offset in the report):
//   0001:0001 kPlaceStimulusAtEnd    the trial loop's end test
//   0001:0003 kPlaceOpenStimulus     opening the stimulus file
//   0001:0004 kPlaceCreateResults    creating the results file
//   0001:0005 kPlaceCloseStimulus    the finish: closing the stimulus file
//   0001:0006 kPlaceCloseResults     the finish: closing the results file
//   0002:0001 kPlaceReadTextLine     a text line of the stimulus file
//   0002:0002 kPlaceReadNumberLine   a number line of the stimulus file
//   0003:0001 kPlaceWriteResult      a line of a results record
// Writes the report to standard output with write(2), not through the
// console, then one plain line on standard error naming the file and the
// reason; writes out the results already buffered unless the failure is the
// results write itself, so that completed trials are kept (a line on standard
// error when they cannot all be written); ends the process with errorNumber
// as its status. A break request that interrupts the report or the line (a
// pipe that nobody reads) skips what is left of both and ends the process as
// the break stop, status 255. Never returns.
void IoErrorStop(int errorNumber, uint32_t place) {
  char report[40];
  int reportLength = FormatIoErrorReport(report, errorNumber, place);
  LineBuffer reasonLine;
  BuildReasonLine(reasonLine, errorNumber, place, IoErrorReason());

  bool broken = !WriteAll(STDOUT_FILENO, report, reportLength);
  if (!broken) broken = !WriteAll(STDERR_FILENO, reasonLine.chars, reasonLine.length);
  if (broken) FileBreakStop();

  if (place != kPlaceWriteResult && place != kPlaceCloseResults) WriteOutResults();
  std::exit(errorNumber);
}

// The break stop, after the console has written "^C": writes out the results
// already buffered (a line on standard error when they cannot all be
// written), then ends the process with status 255. Never returns.
void BreakStop() {
  WriteOutResults();
  std::exit(255);
}

// A break request found by a file operation: an empty screen write makes the
// console act on it ("^C", the keys thrown away, then BreakStop). Should the
// request have been taken meanwhile, the break stop follows all the same.
void FileBreakStop() {
  WriteText("");
  BreakStop();
}
