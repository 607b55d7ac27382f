// The two data files: the results file name, the refusal to overwrite an
// existing results file, and the opening of both files.
#include "control/datafiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "control/commandline.h"
#include "control/settings.h"
#include "devices/console.h"
#include "devices/timingaudit.h"
#include "platform/dosfile.h"
#include "platform/screen.h"
#include "platform/stops.h"
#include "trialfiles/resultsname.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/stimulusreader.h"
#include "trialfiles/timinglog.h"

Text outputFileName;

namespace {

// The refusal of an existing results file: two lines on a cleared screen,
// exit status 1. Does not return.
[[noreturn]] void RefuseExistingResults() {
  ClearScreen();
  WriteText("The output file, ");
  WriteText(outputFileName.chars, outputFileName.length);
  WriteLine(" already exists!!");
  WriteLine("If you wish to re-run this subject, first erase the file.");
  std::exit(1);
}

// The timing log's name for a line on standard error: printable ASCII as it
// is, every other byte as \xHH, so that no byte can steer the terminal.
void ShowTimingName(char* out, size_t size) {
  size_t length = 0;
  const Text& name = settings.timingFileName;
  for (int16_t i = 0; i < name.length && length + 5 < size; ++i) {
    uint8_t c = name.chars[i];
    if (c >= 0x20 && c < 0x7F) out[length++] = static_cast<char>(c);
    else length += static_cast<size_t>(std::snprintf(out + length, 5, "\\x%02x", c));
  }
  out[length] = '\0';
}

// The refusal of a timing log that already exists (or would be the results
// file): one plain line on standard error, exit status 1. Does not return.
[[noreturn]] void RefuseTimingLog(const char* why) {
  char name[4 * 255 + 1];
  ShowTimingName(name, sizeof name);
  std::fprintf(stderr, "wordrt: timing log %s %s\n", name, why);
  std::exit(1);
}

bool SameText(const Text& a, const Text& b) {
  if (a.length != b.length) return false;
  for (int16_t i = 0; i < a.length; ++i)
    if (a.chars[i] != b.chars[i]) return false;
  return true;
}

// Creates the timing log like the results file (never over an existing
// file), writes its first two lines and turns the audit on. When it cannot be
// created, the results file just created (still empty) is removed first, then
// the refusal (exit status 1) or the error stop.
void CreateTimingLog() {
  AssignFile(timingFile, settings.timingFileName.chars, settings.timingFileName.length);
  RewriteFile(timingFile);
  int error = IoResult();
  if (error != 0) {
    // The run ends before its first trial: the empty results file it just
    // created goes too, or it would refuse the subject's next run.
    EraseNewFile(resultsFile);
    if (error == kDosFileExists) RefuseTimingLog("already exists");
    IoErrorStop(error, kPlaceCreateTiming);
  }
  WriteTimingLogStart(outputFileName);
  timingAuditOn = true;
}

}  // namespace

// The command line is read into the defaults once more, as in
// RefuseTerminalStimulus. The probe opens the name for reading, as the
// results file's probe does; the create refuses what the probe missed.
void RefuseExistingTimingLog() {
  if (ArgumentCount() == 0) return;
  SetDefaultSettings();
  ParseCommandLine();
  if (settings.timingFileName.length == 0) return;
  BuildOutputFileName();
  if (SameText(settings.timingFileName, outputFileName)) RefuseTimingLog("would be the results file");
  DosFile probe;
  AssignFile(probe, settings.timingFileName.chars, settings.timingFileName.length);
  ResetFile(probe);
  if (IoResult() == 0) {
    CloseFile(probe);
    (void)IoResult();
    RefuseTimingLog("already exists");
  }
}

// The command line is read into the defaults here and read again by
// InitExperiment; reading it has no effect but the settings (ParseCommandLine
// shows the usage screen only when there is no argument, which is left to
// InitExperiment). Writes nothing to the terminal, so the refusal comes
// before the screen is first cleared.
void RefuseTerminalStimulus() {
  if (ArgumentCount() == 0) return;
  SetDefaultSettings();
  ParseCommandLine();
  if (settings.inputFileName.length != 0 || !StandardInputIsTerminal()) return;
  std::fputs("wordrt: standard input is a terminal: give a stimulus file or redirect one\n", stderr);
  std::exit(1);
}

// outputFileName := the first 5 characters of experimentName (all of it when
// shorter) + "dat.s" + the first 2 of subjectId: at most 12 characters.
void BuildOutputFileName() {
  outputFileName.length = static_cast<int16_t>(MakeResultsFileName(settings.experimentName.chars,
                                                                   settings.experimentName.length,
                                                                   settings.subjectId.chars, settings.subjectId.length,
                                                                   outputFileName.chars));
}

// Builds outputFileName, refuses an existing results file (exit status 1,
// the stimulus file not looked at), opens the stimulus file for reading and
// creates the results file new and empty. Any failure of those two is an
// error stop. The create never replaces a file: one that appeared after the
// probe, or that the probe could not open because it may not be read, is
// refused the same way. Returns only with both files open.
namespace {

// The words of a -utf8 run in the window, each shaped before anything is
// written: a word the screen cannot show (a character the font lacks, too
// wide, of both directions) is refused with the trial and the field, exit
// status 1, so that no subject starts a run that would end on it. The file
// is then read again from its start. Standard input cannot be read twice:
// its words are shaped as they come.
void CheckShownWords() {
  char why[700];
  while (!StimulusFileAtEnd()) {
    ++trialNumber;  // a fault of the reading names its trial
    ReadTrial();
    const Text* texts[2] = {&trialRecord.stimulus, settings.pairsMode ? &trialRecord.secondWord : nullptr};
    for (int k = 0; k < 2; ++k) {
      if (texts[k] == nullptr || ScreenWordShows(texts[k]->chars, texts[k]->length, why, sizeof why)) continue;
      static char shown[256];
      std::memcpy(shown, texts[k]->chars, static_cast<size_t>(texts[k]->length));
      shown[texts[k]->length] = '\0';
      for (char* c = shown; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F) *c = '?';
      std::fprintf(stderr, "wordrt: the %s of trial %d '%s' %s; nothing was run\n",
                   k == 0 ? "stimulus" : "second word", static_cast<int>(trialNumber), shown, why);
      std::exit(1);
    }
  }
  trialNumber = 0;
  trialRecord = TrialRecord{};
  CloseFile(stimulusFile);
  if (int error = IoResult(); error != 0) IoErrorStop(error, kPlaceCloseStimulus);
  ResetFile(stimulusFile);
  if (int error = IoResult(); error != 0) IoErrorStop(error, kPlaceOpenStimulus);
}

}  // namespace

void OpenDataFiles() {
  BuildOutputFileName();

  // Existence probe: can the name be opened for reading? Its error number is
  // taken here and never stops the process.
  AssignFile(stimulusFile, outputFileName.chars, outputFileName.length);
  ResetFile(stimulusFile);
  if (IoResult() == 0) {
    CloseFile(stimulusFile);  // release the probe's handle
    (void)IoResult();
    RefuseExistingResults();
  }

  AssignFile(stimulusFile, settings.inputFileName.chars, settings.inputFileName.length);
  AssignFile(resultsFile, outputFileName.chars, outputFileName.length);

  ResetFile(stimulusFile);
  if (int error = IoResult(); error != 0) IoErrorStop(error, kPlaceOpenStimulus);
  if (ScreenShapesWords() && stimulusFile.name[0] != '\0') CheckShownWords();

  RewriteFile(resultsFile);
  int error = IoResult();
  if (error == kDosFileExists) RefuseExistingResults();
  if (error != 0) IoErrorStop(error, kPlaceCreateResults);

  if (settings.timingFileName.length != 0) CreateTimingLog();
}
