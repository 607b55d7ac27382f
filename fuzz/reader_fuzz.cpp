// Fuzz target: the stimulus reader, in every stimulus-set mode, over the
// tests' file platform (a real file in a scratch folder; short reads and a
// failed read armed by the input).
//
// Input: three option bytes, then the stimulus file.
//   byte 0  bit 0 pairs mode, bit 1 compound mode, bit 2 single-word centring
//   byte 1  each read gives at most byte % 129 characters (0: no limit)
//   byte 2  bit 7 set: read number (byte & 7) + 1 fails with EIO
//
// Besides the sanitizers, three oracles: every record keeps the grammar's
// bounds; the trials and the stop do not depend on how the reads were cut;
// and an end marker followed by more text reads exactly like the end.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fakes/fake_sysfile.h"
#include "fuzz/fuzzstops.h"
#include "platform/dosfile.h"
#include "platform/stops.h"
#include "trialfiles/experimentsettings.h"
#include "trialfiles/stimulusreader.h"

namespace {

std::string scratchFile;

struct Record {
  std::string stimulus;
  std::string secondWord;
  int16_t compoundType;
  int16_t splitPosition;
  int16_t answerCode;
  int16_t conditionCode;
  int16_t tagCode;
  int16_t displayLength;
  bool operator==(const Record&) const = default;
};

struct Outcome {
  std::vector<Record> trials;
  bool stopped = false;  // an error stop ended the reading
  StopTaken stop;
};

bool SameOutcome(const Outcome& a, const Outcome& b) {
  if (!(a.trials == b.trials) || a.stopped != b.stopped) return false;
  return !a.stopped || (a.stop.errorNumber == b.stop.errorNumber && a.stop.place == b.stop.place);
}

struct Options {
  bool pairs = false;
  bool compound = false;
  bool centring = false;
  int shortReads = 0;  // 0: no limit
  int failRead = 0;    // 0: no failure armed
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "reader_fuzz: %s\n", what);
  std::abort();
}

std::string AsString(const Text& text) {
  return std::string(reinterpret_cast<const char*>(text.chars), static_cast<size_t>(text.length));
}

void WriteScratch(const uint8_t* data, size_t size) {
  int fd = ::open(scratchFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) Fail("cannot create the scratch file");
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) Fail("cannot write the scratch file");
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// The bounds every trial keeps, whatever the file holds.
void CheckRecord(const Options& o) {
  const TrialRecord& r = trialRecord;
  if (r.stimulus.length < 0 || r.stimulus.length > 255) Fail("stimulus length out of range");
  if (r.secondWord.length < 0 || r.secondWord.length > 255) Fail("second word length out of range");
  if (r.displayLength < 0 || r.displayLength > r.stimulus.length) Fail("display length out of range");
  if (!o.centring && r.displayLength != r.stimulus.length) Fail("display length cut without centring");
  if (!o.compound && r.compoundType != 0) Fail("compound type outside compound mode");
  for (int16_t i = 0; i < r.stimulus.length; ++i) {
    if (r.stimulus.chars[i] == 0x0D || r.stimulus.chars[i] == 0x1A) Fail("CR or end marker in a text line");
  }
}

// Reads the whole scratch file as the trial loop would.
Outcome ReadAll(const Options& o, size_t fileSize) {
  FakeSysfileReset();
  FakeSysfileShortReads(o.shortReads);
  if (o.failRead > 0) FakeSysfileFailCall(SysCall::kRead, o.failRead, EIO);
  settings = ExperimentSettings{};
  settings.pairsMode = o.pairs;
  settings.compoundMode = o.compound;
  settings.singleWordCentring = o.centring;
  trialRecord = TrialRecord{};
  (void)IoResult();

  AssignFile(stimulusFile, reinterpret_cast<const uint8_t*>(scratchFile.data()),
             static_cast<int16_t>(scratchFile.size()));
  ResetFile(stimulusFile);
  if (IoResult() != 0) Fail("cannot open the scratch file");

  Outcome out;
  try {
    while (!StimulusFileAtEnd()) {
      ReadTrial();
      CheckRecord(o);
      const TrialRecord& r = trialRecord;
      out.trials.push_back({AsString(r.stimulus), o.pairs ? AsString(r.secondWord) : "", r.compoundType,
                            o.compound ? r.splitPosition : int16_t{0}, r.answerCode, r.conditionCode, r.tagCode,
                            r.displayLength});
      // Every trial consumes at least one character.
      if (out.trials.size() > fileSize + 1) Fail("the reader does not move forward");
    }
  } catch (const StopTaken& stop) {
    out.stopped = true;
    out.stop = stop;
  }
  CloseFile(stimulusFile);
  (void)IoResult();
  FakeSysfileReset();
  return out;
}

bool IsReadPlace(uint32_t place) {
  return place == kPlaceStimulusAtEnd || place == kPlaceReadTextLine || place == kPlaceReadNumberLine;
}

}  // namespace

// A scratch folder on the memory file system when there is one (each input
// writes the file three times), removed again when the fuzzer ends.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char folder[64];
  std::strcpy(folder, access("/dev/shm", W_OK) == 0 ? "/dev/shm/wordrt-fuzz-XXXXXX" : "/tmp/wordrt-fuzz-XXXXXX");
  if (mkdtemp(folder) == nullptr) Fail("cannot make a scratch folder");
  scratchFile = std::string(folder) + "/s.dat";
  std::atexit([] {
    ::unlink(scratchFile.c_str());
    ::rmdir(folder);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return -1;  // not kept in the corpus
  Options o;
  o.pairs = (data[0] & 1) != 0;
  o.compound = (data[0] & 2) != 0;
  o.centring = (data[0] & 4) != 0;
  o.shortReads = data[1] % 129;
  if ((data[2] & 0x80) != 0) o.failRead = (data[2] & 7) + 1;
  const uint8_t* file = data + 3;
  const size_t fileSize = size - 3;

  WriteScratch(file, fileSize);
  const Outcome cut = ReadAll(o, fileSize);
  Options plain = o;
  plain.shortReads = 0;
  plain.failRead = 0;
  const Outcome whole = ReadAll(plain, fileSize);

  if (whole.stopped) {
    if (whole.stop.errorNumber != kInvalidNumberError || whole.stop.place != kPlaceReadNumberLine) {
      Fail("a stop other than the invalid-number error without a failed read");
    }
  }
  if (o.failRead == 0) {
    if (!SameOutcome(cut, whole)) Fail("short reads changed the trials");
  } else if (cut.stopped && cut.stop.errorNumber == 161) {
    // The failed read stops the run at a read; the trials before it are kept.
    if (!IsReadPlace(cut.stop.place)) Fail("a failed read reported at no read place");
    if (cut.trials.size() > whole.trials.size()) Fail("more trials before a failure than without one");
    for (size_t i = 0; i < cut.trials.size(); ++i) {
      if (!(cut.trials[i] == whole.trials[i])) Fail("a failed read changed an earlier trial");
    }
  } else if (!SameOutcome(cut, whole)) {
    Fail("a failure armed beyond the reads changed the trials");
  }

  // An end marker and more text after the file read exactly as the end.
  std::vector<uint8_t> marked(file, file + fileSize);
  static const char kAfterMarker[] = "\x1a" "after\r\n1\r\n2\r\n3\r\n";
  marked.insert(marked.end(), kAfterMarker, kAfterMarker + sizeof kAfterMarker - 1);
  WriteScratch(marked.data(), marked.size());
  const Outcome withMarker = ReadAll(plain, marked.size());
  if (!SameOutcome(withMarker, whole)) {
    Fail("text after the end marker changed the trials");
  }
  return 0;
}
