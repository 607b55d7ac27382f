// A stimulus file read as wordrt reads it: the runner's settings from the
// mode options, its DosFile, its text and number line readers and its display
// length rule; the kit's stops turn an error stop into a value.
#include "kit/wordrt/trialreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kit/wordrt/kitstops.h"
#include "kit/wordrt/modeoptions.h"
#include "platform/dosfile.h"
#include "platform/stops.h"
#include "presentation/trialdisplay.h"
#include "trialfiles/experimentsettings.h"
#include "trialfiles/stimulusreader.h"

// The extern declarations in the header give these two external linkage; a const defined without
// them would be visible in this file alone.
const int kBadNumberError = kInvalidNumberError;
const int kBadTextError = kInvalidTextError;

namespace {

// Goes by the stored length and looks for no terminator, so a NUL byte inside the text is kept.
std::string TextString(const Text& text) {
  return std::string(reinterpret_cast<const char*>(text.chars), static_cast<size_t>(text.length));
}

// The trial being read and the line its reader is on, for the error value.
struct ReadingState {
  KitTrial trial;
  KitField field = KitField::kStimulus;
  int64_t fieldStart = 0;
};

// The field and its start are noted before the read because the line reader may throw KitStop. The
// span is added after a complete read, so a line that fails shows up in state.field and
// state.fieldStart but not in the trial's fields.
void TextField(ReadingState& state, KitField field, Text& into) {
  state.field = field;
  state.fieldStart = FileReadPosition(stimulusFile);
  ReadStimulusLine(into);
  state.trial.fields.push_back({field, state.fieldStart, FileReadPosition(stimulusFile)});
}

// Keeps the same order as TextField, for the same reason. The line "12" with its line feed,
// starting at offset 10, gives the span [10, 13).
int16_t NumberField(ReadingState& state, KitField field) {
  state.field = field;
  state.fieldStart = FileReadPosition(stimulusFile);
  int16_t value = ReadNumberLine();
  state.trial.fields.push_back({field, state.fieldStart, FileReadPosition(stimulusFile)});
  return value;
}

// One trial in the order of the runner's ReadTrial; fields the mode does not
// read keep their values in trialRecord, compoundType excepted.
void ReadOneTrial(ReadingState& state) {
  TextField(state, KitField::kStimulus, trialRecord.stimulus);
  if (settings.pairsMode) TextField(state, KitField::kSecondWord, trialRecord.secondWord);
  trialRecord.compoundType = 0;
  if (settings.compoundMode) {
    trialRecord.compoundType = NumberField(state, KitField::kCompoundType);
    trialRecord.splitPosition = NumberField(state, KitField::kSplitPosition);
  }
  trialRecord.answerCode = NumberField(state, KitField::kAnswerCode);
  trialRecord.conditionCode = NumberField(state, KitField::kConditionCode);
  trialRecord.tagCode = NumberField(state, KitField::kTagCode);
  // Works on the record just filled, so it follows the reads; CopyRecord then takes displayLength
  // and displayClusters from it.
  DeriveDisplayLength(trialRecord);
}

// trialRecord is one global that the next trial overwrites, so its values are copied out after
// each complete read.
void CopyRecord(KitTrial& trial) {
  trial.stimulus = TextString(trialRecord.stimulus);
  trial.secondWord = TextString(trialRecord.secondWord);
  trial.compoundType = trialRecord.compoundType;
  trial.splitPosition = trialRecord.splitPosition;
  // The offset depends on the condition code, so both lines must have been read by now. A split of
  // 4 with an offset of -1 gives 3.
  trial.effectiveSplit =
      static_cast<int16_t>(trialRecord.splitPosition + ConditionOffset(trialRecord.conditionCode));
  trial.answerCode = trialRecord.answerCode;
  trial.conditionCode = trialRecord.conditionCode;
  trial.tagCode = trialRecord.tagCode;
  trial.displayLength = trialRecord.displayLength;
  trial.displayClusters = trialRecord.displayClusters;
}

// Opens name for the runner's reader through a descriptor of the kit's own,
// so that a name longer than DosFile's 79 characters is opened whole.
// Returns the descriptor, or -1 with the error in result.
int OpenForReader(const std::string& name, KitReadResult& result) {
  int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is saved at once, since the later fstat and close calls may change it.
  int failure = fd < 0 ? errno : 0;
  struct stat st {};
  // Opening a directory with O_RDONLY succeeds, so it takes fstat to find one; the descriptor is
  // then open and has to be closed on the way out.
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) failure = EISDIR;
  if (failure != 0) {
    if (fd >= 0) close(fd);
    result.errorNumber = DosErrorNumber(failure, false);
    if (failure == EISDIR) result.errorNumber = 5;  // access denied, as wordrt refuses a directory
    result.errorPlace = kPlaceOpenStimulus;
    result.errorReason = std::strerror(failure);
    return -1;
  }
  // Descriptor 3 gives the name "/dev/fd/3", which fits DosFile whatever the length of the real
  // name. ResetFile opens that name and gets a descriptor of its own, so two are open afterwards
  // and each needs its own close.
  std::string bound = "/dev/fd/" + std::to_string(fd);
  AssignFile(stimulusFile, reinterpret_cast<const uint8_t*>(bound.data()), static_cast<int16_t>(bound.size()));
  ResetFile(stimulusFile);
  // ResetFile returns nothing and reports through IoResult, which clears the number as it is read;
  // hence the copy in error.
  if (int error = IoResult(); error != 0) {
    close(fd);
    result.errorNumber = error;
    result.errorPlace = kPlaceOpenStimulus;
    result.errorReason = IoErrorReason();
    return -1;
  }
  return fd;
}

}  // namespace

const char* KitFieldName(KitField field) {
  switch (field) {
    case KitField::kStimulus:
      return "stimulus";
    case KitField::kSecondWord:
      return "second word";
    case KitField::kCompoundType:
      return "compound type";
    case KitField::kSplitPosition:
      return "split position";
    case KitField::kAnswerCode:
      return "answer code";
    case KitField::kConditionCode:
      return "condition code";
    case KitField::kTagCode:
      return "tag code";
  }
  // Reached for a value outside the enumerators. The switch has no default, so a compiler can warn
  // when a new field lacks a name.
  return "field";
}

int ShownColumns(const std::string& text, bool utf8) {
  // Code page 437 has one byte per character and one column per character, so the byte count is
  // the width.
  if (!utf8) return static_cast<int>(text.size());
  Text t;
  SetText(t, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  int16_t letters = 0;
  return Utf8DisplayLengthOf(t, false, letters);
}

// With an empty path this changes the global settings, as the options must be applied to learn the
// input name; with a path given they stay untouched.
std::string StimulusFileNameFor(const std::string& path, const std::vector<std::string>& modeOptions) {
  if (!path.empty()) return path;
  ApplyModeOptions(modeOptions);
  return TextString(settings.inputFileName);
}

KitReadResult ReadStimulusFileAsWordrt(const std::string& path, const std::vector<std::string>& modeOptions) {
  KitReadResult result;
  std::string name = StimulusFileNameFor(path, modeOptions);
  // Needed even after StimulusFileNameFor, which applies no options when path is given.
  ApplyModeOptions(modeOptions);
  // The modes are copied before the open, so the caller has them even when the file cannot be
  // opened.
  result.pairsMode = settings.pairsMode;
  result.compoundMode = settings.compoundMode;
  result.singleWordCentring = settings.singleWordCentring;
  result.primeMs = settings.primeMs;
  result.maskMs = settings.maskMs;
  result.backwardMaskMs = settings.backwardMaskMs;
  result.utf8Text = settings.utf8Text;

  int fd = OpenForReader(name, result);
  if (fd < 0) return result;
  result.opened = true;
  // Fields that the mode does not read keep their values from trial to trial, so the record is
  // reset here to keep out those of an earlier file.
  trialRecord = TrialRecord{};

  // Declared outside the try block so that the handler can still see which trial and line were
  // being read.
  ReadingState state;
  int number = 0;
  try {
    // The end test is inside the try block because it can stop too, with kPlaceStimulusAtEnd.
    while (!StimulusFileAtEnd()) {
      state = ReadingState{};
      // Counted before the read, so number already names the failing trial when ReadOneTrial
      // throws.
      state.trial.number = ++number;
      state.trial.startOffset = FileReadPosition(stimulusFile);
      ReadOneTrial(state);
      CopyRecord(state.trial);
      result.trials.push_back(std::move(state.trial));
    }
  } catch (const KitStop& stop) {
    result.errorNumber = stop.errorNumber;
    result.errorPlace = stop.place;
    result.errorOffset = FileReadPosition(stimulusFile);
    // A stop in the end test comes before a new trial has begun: after 3 complete trials the error
    // belongs to trial 4. state still describes the trial before, so the current file position
    // serves for all the offsets.
    if (stop.place == kPlaceStimulusAtEnd) {
      result.errorTrial = number + 1;
      result.errorTrialStart = result.errorOffset;
      result.errorField = KitField::kStimulus;
      result.errorFieldStart = result.errorOffset;
    } else {
      result.errorTrial = number;
      result.errorTrialStart = state.trial.startOffset;
      result.errorField = state.field;
      result.errorFieldStart = state.fieldStart;
    }
    if (stop.errorNumber == kInvalidTextError) {
      result.errorLine = StimulusTextFault().line;
      // Bad numbers and bad text are faults of the file's content with no system error behind
      // them, so the system's words are taken for other errors only.
      result.errorColumn = StimulusTextFault().column;
    } else if (stop.errorNumber != kInvalidNumberError) {
      result.errorReason = IoErrorReason();
    }
  }
  // Both the normal end and a caught stop come through here. Reading IoResult afterwards clears an
  // error of the close, which would otherwise be taken for that of a later operation.
  CloseFile(stimulusFile);
  (void)IoResult();
  // The kit's own descriptor from OpenForReader; CloseFile has released the reader's.
  close(fd);
  return result;
}
