// `wordrt-kit fix [MODE OPTIONS] IN OUT`: writes the file wordrt needs, never
// over IN or over an existing OUT (the new file is created exclusively, as
// wordrt creates its results), and only when wordrt with those mode options
// can run it; says what it changed, or what it could not mend.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "kit/base/file.h"
#include "kit/commands/commands.h"
#include "kit/stimuli/check.h"
#include "kit/stimuli/fix.h"
#include "kit/wordrt/codepage.h"
#include "kit/wordrt/findings.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/trialreader.h"

namespace {

struct FixCommandOptions {
  std::string in;
  std::string out;
  bool cp437 = false;
};

// The errors that `check` with the same mode options would find in the fixed
// bytes, which are read by the runner's reader from a file in memory. False
// with the reason when that file cannot be made.
bool RemainingErrors(const std::string& fixed, const std::vector<std::string>& modeOptions,
                     std::vector<Finding>& errors, std::string& reason) {
  int fd = memfd_create("wordrt-kit-fix", MFD_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return false;
  }
  for (size_t done = 0; done < fixed.size();) {
    ssize_t n = write(fd, fixed.data() + done, fixed.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reason = n < 0 ? std::strerror(errno) : "no space left";
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  KitReadResult read = ReadStimulusFileAsWordrt("/proc/self/fd/" + std::to_string(fd), modeOptions);
  close(fd);
  // A bad number is a finding of the check, not a failure of the reading.
  if (!read.opened || (read.errorNumber != 0 && read.errorNumber != kBadNumberError)) {
    reason = read.errorReason;
    return false;
  }
  CheckOptions checkOptions;
  checkOptions.cp437 = true;  // the fixed text is code page 437 throughout
  for (const Finding& f : CheckStimulus(fixed, read, checkOptions)) {
    if (f.severity == Severity::kError) errors.push_back(f);
  }
  return true;
}

int RunFix(const FixCommandOptions& o, const std::vector<std::string>& modeOptions) {
  FileInHand inHand(o.in);
  std::string in, reason;
  if (!ReadWholeFile(o.in, in, reason)) {
    ReportFileError("fix", "read", o.in, reason);
    return kExitUsage;
  }
  FixResult fixed = FixStimulusBytes(in, o.cp437);
  if (!fixed.ok) {
    TextPositions positions(fixed.failText, true);
    Finding finding{fixed.failOffset, Severity::kError, fixed.failMessage + "; nothing written", fixed.failCode};
    std::printf("%s\n", FormatFinding(o.in, positions, finding).c_str());
    return kExitFindings;
  }
  // What would still keep the file from running, placed where it stands in
  // IN: fix keeps every line and every character of it (a UTF-8 or UTF-16
  // character becomes one byte), so the fixed text's lines and columns are
  // IN's as an editor shows them.
  std::vector<Finding> errors;
  if (!RemainingErrors(fixed.bytes, modeOptions, errors, reason)) {
    std::fprintf(stderr, "wordrt-kit fix: cannot check the fixed text of %s: %s; nothing written\n", ShownName(o.in).c_str(),
                 reason.c_str());
    return kExitUsage;
  }
  if (!errors.empty()) {
    TextPositions positions(fixed.bytes, false);
    for (const Finding& f : errors) std::printf("%s\n", FormatFinding(o.in, positions, f).c_str());
    std::printf("%s: %zu %s that fix cannot mend; nothing written\n", ShownName(o.in).c_str(), errors.size(),
                errors.size() == 1 ? "error" : "errors");
    return kExitFindings;
  }
  if (!WriteNewFile(o.out, fixed.bytes, reason)) {
    if (errno == EEXIST) reason += "; fix never writes over a file";
    ReportFileError("fix", "write", o.out, reason);
    return kExitUsage;
  }
  if (fixed.changes.empty()) std::printf("%s: nothing to change; wrote a copy to %s\n", ShownName(o.in).c_str(), ShownName(o.out).c_str());
  else std::printf("%s -> %s:\n", ShownName(o.in).c_str(), ShownName(o.out).c_str());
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
      "Writes CR LF line ends, no byte order mark, UTF-8 or UTF-16 text as code page 437, and no\n"
      "blank lines after the last trial, then checks the result as `check` with the same MODE\n"
      "OPTIONS (-pairs, -compound ...) would: OUT is written only when wordrt can run it.\n"
      "Exit status: 0 written, 1 what fix cannot mend (a character code page 437 lacks, UTF-16\n"
      "without its byte order mark, an error `check` finds; nothing written), 2 a usage error,\n"
      "an unreadable IN or an OUT that cannot be created.\n");
  return [o] { return RunFix(*o, GivenModeOptions()); };
}
