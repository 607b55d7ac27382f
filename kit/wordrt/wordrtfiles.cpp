/*
 * Wraps the runner's rule for results file names in std::string, in both directions: building a
 * name from experiment and subject, and splitting one back. The limits come from the runner's own
 * constants, so the kit follows any change to them.
 */
#include "kit/wordrt/wordrtfiles.h"

#include <cstdint>

#include "platform/dosfile.h"
#include "trialfiles/resultsname.h"

const size_t kExperimentNameKept = kResultsNameExperimentChars;
const size_t kSubjectKept = kResultsNameSubjectChars;
// One byte of the 80 is the closing NUL.
const size_t kFileNameKept = sizeof(DosFile{}.name) - 1;

namespace {

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

// The runner's counts are ints; a longer text is cut to the part kept anyway.
int Length(const std::string& text) { return text.size() > 255 ? 255 : static_cast<int>(text.size()); }

}  // namespace

std::string ResultsFileName(const std::string& experiment, const std::string& subject) {
  uint8_t name[kResultsNameMaxChars];
  int n = MakeResultsFileName(Bytes(experiment), Length(experiment), Bytes(subject), Length(subject), name);
  return std::string(reinterpret_cast<const char*>(name), static_cast<size_t>(n));
}

bool ExperimentAndSubjectFromName(const std::string& path, std::string& experiment, std::string& subject) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // Longer names are refused before the split, leaving both outputs untouched.
  if (name.size() > kResultsNameMaxChars) return false;
  int experimentLength = 0;
  if (!SplitResultsFileName(Bytes(name), static_cast<int>(name.size()), experimentLength)) return false;
  experiment = name.substr(0, static_cast<size_t>(experimentLength));
  // For "wordsdat.s12" the experiment length is 5 and the middle takes 5, so the subject starts at
  // 10: "12".
  subject = name.substr(static_cast<size_t>(experimentLength + kResultsNameMiddleChars));
  return true;
}
