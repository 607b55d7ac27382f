// The process's implementation of the two stops: the I/O error report on
// standard output, the plain line on standard error, the buffered results
// written out, and the exit status.
#include "platform/stops.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/driver.h"
#include "devices/console.h"
#include "platform/dosfile.h"
#include "platform/shownname.h"
#include "platform/signals.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/stimulusreader.h"
#include "trialfiles/timinglog.h"

namespace {

constexpr int kReportLength = 33;  // "Runtime error NNN at SSSS:OOOO." CR LF
constexpr int64_t kRecordLines = 7;  // the lines of one results record
// A file name shown safely: at most 79 bytes, each at most 4 characters.
constexpr size_t kShownNameSize = 4 * sizeof(DosFile{}.name) + 1;

// Copies the bound name of file into out ("(standard input)" for the empty
// name) with every byte that could steer the experimenter's terminal shown
// as \xHH: the C0 controls, DEL, the C1 controls, and any byte that is not
// part of valid UTF-8. Printable ASCII and valid UTF-8 stay as they are.
void ShowFileName(const DosFile& file, char* out) {
  if (file.name[0] == '\0') {
    std::snprintf(out, kShownNameSize, "(standard input)");
    return;
  }
  ShowName(reinterpret_cast<const unsigned char*>(file.name), std::strlen(file.name), out);
}

// True for the places that read the stimulus file.
bool ReadsStimulus(uint32_t place) {
  return place == kPlaceStimulusAtEnd || place == kPlaceReadTextLine || place == kPlaceReadNumberLine;
}

// The operation of place and the file it works on, for the stderr line;
// nullptr for a place the table does not know.
const char* OperationAt(uint32_t place, const DosFile*& file) {
  file = &stimulusFile;
  if (ReadsStimulus(place)) return "cannot read stimulus file";
  switch (place) {
    case kPlaceOpenStimulus: return "cannot open stimulus file";
    case kPlaceCloseStimulus: return "cannot close stimulus file";
    default: break;
  }
  file = &timingFile;
  switch (place) {
    case kPlaceCreateTiming: return "cannot create timing log";
    case kPlaceWriteTiming: return "cannot write timing log";
    case kPlaceCloseTiming: return "cannot close timing log";
    default: break;
  }
  file = &resultsFile;
  switch (place) {
    case kPlaceCreateResults: return "cannot create results file";
    case kPlaceWriteResult: return "cannot write results file";
    case kPlaceCloseResults: return "cannot close results file";
    default: return nullptr;
  }
}

// True for the places that write or close the timing log.
bool WritesTiming(uint32_t place) { return place == kPlaceWriteTiming || place == kPlaceCloseTiming; }

// The plain line for standard error: which file, which operation, and the
// system's reason (or, for the invalid-number error, the trial). Cut to fit
// out, which always ends with a line end. Returns its length.
int BuildReasonLine(char* out, size_t size, int errorNumber, uint32_t place, const char* reason) {
  const DosFile* file = nullptr;
  const char* operation = OperationAt(place, file);
  char name[kShownNameSize];
  if (operation != nullptr) ShowFileName(*file, name);
  int length = 0;
  if (operation == nullptr) {
    length = std::snprintf(out, size, "wordrt: I/O error %d: %s\n", errorNumber, reason);
  } else if (errorNumber == kInvalidNumberError && ReadsStimulus(place)) {
    length = std::snprintf(out, size, "wordrt: invalid number in stimulus file %s (trial %d)\n", name,
                           static_cast<int>(trialNumber));
  } else if (errorNumber == kInvalidTextError && ReadsStimulus(place)) {
    const StimulusTextPlace at = StimulusTextFault();
    length = std::snprintf(out, size, "wordrt: stimulus file %s is not UTF-8 at line %d, column %d (trial %d)\n",
                           name, static_cast<int>(at.line), static_cast<int>(at.column),
                           static_cast<int>(trialNumber));
  } else {
    length = std::snprintf(out, size, "wordrt: %s %s: %s\n", operation, name, reason);
  }
  if (length < 0) length = 0;
  if (static_cast<size_t>(length) >= size) {  // cut: keep the line end
    length = static_cast<int>(size) - 1;
    out[length - 1] = '\n';
  }
  return length;
}

// Writes the line to fd in one write(2), continuing only after a partial
// write or an interruption; gives up silently on any other failure. False
// when a break request interrupted it: the rest is left unwritten, since a
// pipe that nobody reads would hold the stop for ever.
bool WriteWhole(int fd, const char* chars, int count) {
  while (count > 0) {
    ssize_t written = write(fd, chars, static_cast<size_t>(count));
    if (written < 0) {
      if (errno != EINTR) return true;
      if (BreakRequested()) return false;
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
int BuildNotWrittenLine(char* out, size_t size, const char* reason) {
  const int64_t recordsKept = resultsFile.lineEndsWritten / kRecordLines;
  const int first = static_cast<int16_t>(recordsKept + 1);  // trial numbers are 16-bit
  const int last = trialResult.trialNumber;
  char name[kShownNameSize];
  ShowFileName(resultsFile, name);
  int length = first == last
                   ? std::snprintf(out, size, "wordrt: cannot write results file %s: trial %d not written: %s\n",
                                   name, first, reason)
                   : std::snprintf(out, size, "wordrt: cannot write results file %s: trials %d to %d not written: %s\n",
                                   name, first, last, reason);
  if (length < 0) length = 0;
  if (static_cast<size_t>(length) >= size) {  // cut: keep the line end
    length = static_cast<int>(size) - 1;
    out[length - 1] = '\n';
  }
  return length;
}

// Writes out the results still buffered, so that completed trials are kept.
// When they cannot all be written, the plain line on standard error says
// which trials are missing and why. The stop's exit status stays as it is.
void WriteOutResults() {
  WriteOutFileBuffer(resultsFile);
  if (IoResult() == 0) return;
  char line[512];
  int length = BuildNotWrittenLine(line, sizeof line, IoErrorReason());
  WriteWhole(STDERR_FILENO, line, length);
}

// Writes out the timing log's lines still buffered (nothing when no log is
// kept); a line on standard error when they cannot be written.
void WriteOutTiming() {
  WriteOutFileBuffer(timingFile);
  if (IoResult() == 0) return;
  char name[kShownNameSize];
  ShowFileName(timingFile, name);
  char line[512];
  int length = std::snprintf(line, sizeof line, "wordrt: cannot write timing log %s: %s\n", name, IoErrorReason());
  if (length < 0) return;
  if (static_cast<size_t>(length) >= sizeof line) {  // cut: keep the line end
    length = static_cast<int>(sizeof line) - 1;
    line[length - 1] = '\n';
  }
  WriteWhole(STDERR_FILENO, line, length);
}

}  // namespace

// "Runtime error NNN at SSSS:OOOO." CR LF: the error number as three decimal
// digits (taken modulo 1000), place as its high and low 16 bits in four
// upper-case hexadecimal digits each. out needs 33 bytes and gets no NUL;
// returns the length, 33.
int FormatIoErrorReport(char* out, int errorNumber, uint32_t place) {
  char report[kReportLength + 1];
  unsigned number = static_cast<unsigned>(errorNumber < 0 ? 0 : errorNumber) % 1000;
  std::snprintf(report, sizeof report, "Runtime error %03u at %04X:%04X.\r\n", number,
                static_cast<unsigned>(place >> 16), static_cast<unsigned>(place & 0xFFFFu));
  std::memcpy(out, report, kReportLength);
  return kReportLength;
}

// The error stop. Places (segment:offset in the report):
//   0001:0001 kPlaceStimulusAtEnd    the trial loop's end test
//   0001:0003 kPlaceOpenStimulus     opening the stimulus file
//   0001:0004 kPlaceCreateResults    creating the results file
//   0001:0005 kPlaceCloseStimulus    the finish: closing the stimulus file
//   0001:0006 kPlaceCloseResults     the finish: closing the results file
//   0001:0007 kPlaceCreateTiming     creating the timing log
//   0001:0008 kPlaceCloseTiming      the finish: closing the timing log
//   0002:0001 kPlaceReadTextLine     a text line of the stimulus file
//   0002:0002 kPlaceReadNumberLine   a number line of the stimulus file
//   0003:0001 kPlaceWriteResult      a line of a results record
//   0003:0002 kPlaceWriteTiming      a line of the timing log
// Writes the report to standard output with write(2), not through the
// console, then one plain line on standard error naming the file and the
// reason; writes out the results already buffered unless the failure is the
// results write itself, so that completed trials are kept (a line on standard
// error when they cannot all be written), and the timing log's lines unless
// the failure is the log's own; ends the process with errorNumber
// as its status. A break request that interrupts the report or the line (a
// pipe that nobody reads) skips what is left of both and ends the process as
// the break stop, status 255. Never returns.
void IoErrorStop(int errorNumber, uint32_t place) {
  char report[kReportLength];
  int reportLength = FormatIoErrorReport(report, errorNumber, place);
  char reasonLine[512];
  int reasonLength = BuildReasonLine(reasonLine, sizeof reasonLine, errorNumber, place, IoErrorReason());

  bool broken = !WriteWhole(STDOUT_FILENO, report, reportLength);
  if (!broken) broken = !WriteWhole(STDERR_FILENO, reasonLine, reasonLength);
  if (broken) FileBreakStop();

  // The timing log's first lines failing ends the run before its first
  // trial, as a log that cannot be created does: the results file, still
  // empty, goes too, or it would refuse the subject's next run.
  if (place == kPlaceWriteTiming && trialNumber == 0) EraseNewFile(resultsFile);
  if (place != kPlaceWriteResult && place != kPlaceCloseResults) WriteOutResults();
  if (!WritesTiming(place)) WriteOutTiming();
  std::exit(errorNumber);
}

// The break stop, after the console has written "^C": writes out the results
// and the timing log's lines already buffered (a line on standard error when
// they cannot all be written), then ends the process with status 255. Never returns.
void BreakStop() {
  WriteOutResults();
  WriteOutTiming();
  std::exit(255);
}

// A break request found by a file operation: an empty screen write makes the
// console act on it ("^C", the keys thrown away, then BreakStop). Should the
// request have been taken meanwhile, the break stop follows all the same.
void FileBreakStop() {
  WriteText("");
  BreakStop();
}
