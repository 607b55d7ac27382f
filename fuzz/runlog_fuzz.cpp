// Fuzz target: the run log's reader, as it reads a station's log, a marker
// and another station's log. The input is a log's bytes. Read strictly and
// leniently, a log must read the same entries whenever the strict read
// succeeds; the entries written out again (RunLogText) must read back to the
// same text; and read as another station's log of a study, every line that
// counts names that station, and the log never makes the study unreadable.
// A difference is a finding, not only a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "runlog_fuzz: %s\n", what);
  std::abort();
}

// A plain study folder of the harness's own, made once: its own log is
// runlog.csv, and runlogs/room9.csv is another station's.
const std::string& Folder() {
  static const std::string folder = [] {
    char path[] = "/tmp/runlog-fuzz-XXXXXX";
    if (mkdtemp(path) == nullptr) Fail("no scratch folder");
    if (mkdir((std::string(path) + "/runlogs").c_str(), 0700) != 0) Fail("no runlogs folder");
    return std::string(path);
  }();
  return folder;
}

// The log's bytes in place, without the kit's syncs (a run a millisecond,
// not a disk's).
void Put(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) || close(fd) != 0) {
    Fail("cannot write the log");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string log = Folder() + "/runlogs/room9.csv";
  Put(log, text);

  std::vector<RunLogEntry> strict, lenient;
  std::vector<std::string> skipped;
  std::string error;
  const bool read = ReadRunLog(log, strict, error);
  const bool readLeniently = ReadRunLog(log, lenient, error, &skipped);
  if (read && (!readLeniently || !skipped.empty() || RunLogText(strict) != RunLogText(lenient))) {
    Fail("a log that reads strictly reads otherwise leniently");
  }
  if (read) {
    // What the kit writes of the entries reads back as itself.
    const std::string once = RunLogText(strict);
    Put(log + ".again", once);
    std::vector<RunLogEntry> again;
    if (!ReadRunLog(log + ".again", again, error) || RunLogText(again) != once) Fail("written entries read otherwise");
  }

  // Another station's log in a study: never the study's failure, and only
  // its station's lines count.
  Study study;
  study.folder = Folder();
  std::vector<RunLogEntry> entries;
  std::vector<std::string> findings;
  if (!ReadStudyRunLog(study, entries, error, &findings)) Fail("another station's log made the study unreadable");
  for (const RunLogEntry& e : entries) {
    if (e.station != "room9") Fail("a line of another station counted in room9's log");
  }
  return 0;
}
