// `wordrt-kit fix IN OUT`: writes the file wordrt needs, never over IN or
// over an existing OUT (the new file is created exclusively, as wordrt creates
// its results), and says what it changed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "kit/base/codepage.h"
#include "kit/base/findings.h"
#include "kit/commands/commands.h"
#include "kit/stimuli/stimulusfix.h"

namespace {

struct FixCommandOptions {
  std::string in;
  std::string out;
  bool cp437 = false;
};

// Creates path new (never replacing a file) and writes bytes; on a failure
// removes what it created. False with the system's reason.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::string& reason) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    reason = errno == EEXIST ? "the file exists; fix never writes over a file" : std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? std::strerror(errno) : "no space left";
      close(fd);
      unlink(path.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    reason = std::strerror(errno);
    unlink(path.c_str());
    return false;
  }
  return true;
}

int RunFix(const FixCommandOptions& o) {
  std::ifstream file(o.in, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "wordrt-kit fix: cannot read %s: %s\n", o.in.c_str(), std::strerror(errno));
    return kExitUsage;
  }
  std::string in((std::istreambuf_iterator<char>(file)), {});
  if (file.bad()) {
    std::fprintf(stderr, "wordrt-kit fix: cannot read %s\n", o.in.c_str());
    return kExitUsage;
  }
  FixResult fixed = FixStimulusBytes(in, o.cp437);
  if (!fixed.ok) {
    TextPositions positions(in, true);
    Finding finding{fixed.failOffset, Severity::kError,
                    "'" + fixed.failCharacter + "' has no code page 437 character; nothing written", "no-cp437"};
    std::printf("%s\n", FormatFinding(o.in, positions, finding).c_str());
    return kExitFindings;
  }
  std::string reason;
  if (!WriteNewFile(o.out, fixed.bytes, reason)) {
    std::fprintf(stderr, "wordrt-kit fix: cannot write %s: %s\n", o.out.c_str(), reason.c_str());
    return kExitUsage;
  }
  if (fixed.changes.empty()) std::printf("%s: nothing to change; wrote a copy to %s\n", o.in.c_str(), o.out.c_str());
  else std::printf("%s -> %s:\n", o.in.c_str(), o.out.c_str());
  for (const std::string& change : fixed.changes) std::printf("  %s\n", change.c_str());
  return kExitOk;
}

}  // namespace

CommandRun SetupFixCommand(CLI::App& command) {
  auto o = std::make_shared<FixCommandOptions>();
  command.add_option("IN", o->in, "the stimulus file as it is")->required();
  command.add_option("OUT", o->out, "the new file; it must not exist")->required();
  command.add_flag("--cp437", o->cp437, "the text is code page 437 already, even where it reads as UTF-8");
  command.footer(
      "Writes CR LF line ends, no byte order mark, UTF-8 text as code page 437, and no blank\n"
      "lines after the last trial. Exit status: 0 written, 1 a character code page 437 lacks\n"
      "(nothing written), 2 a usage error, an unreadable IN or an OUT that cannot be created.\n");
  return [o] { return RunFix(*o); };
}
