// `wordrt-kit check [MODE OPTIONS] FILE...`: every stimulus file read as
// wordrt with the same options would read it, its findings one a line in the
// compilers' form, then a summary or the trials as a table or CSV.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "kit/base/file.h"
#include "kit/commands/commands.h"
#include "kit/stimuli/check.h"
#include "kit/stimuli/trialtable.h"
#include "kit/study/studycheck.h"
#include "kit/wordrt/codepage.h"
#include "kit/wordrt/findings.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/trialreader.h"
#include "kit/wordrt/wordrtfiles.h"

namespace {

// Reads each stimulus file by wordrt's rules under the mode options given, and reports what it
// finds and where reading ends. The command's function applies the options once, settles which
// files are meant and hands them one by one to CheckOneFile, which prints the findings and then
// the table or summary. The worst status among the files becomes the exit status. A lone study,
// named without mode options, goes to CheckStudy instead.
struct CheckCommandOptions {
  std::vector<std::string> files;
  bool list = false;
  std::string format = "text";
  bool cp437 = false;
};

std::string ModeDescription(const KitReadResult& r) {
  std::string mode = r.pairsMode && r.compoundMode ? "pairs and compound words"
                     : r.pairsMode                 ? "word pairs"
                     : r.compoundMode              ? "compound words"
                                                   : "normal set";
  if (r.pairsMode && r.primeMs > 0) {
    // Prime and masks are mentioned only for word pairs with a prime time. A prime of 50, a mask
    // of 500 and a backward mask of 100 give \"word pairs, primed for 50 ms, masked 500 ms before
    // and 100 ms after\".
    mode += ", primed for " + std::to_string(r.primeMs) + " ms";
    if (r.maskMs > 0) mode += ", masked " + std::to_string(r.maskMs) + " ms before";
    // Without a forward mask this part has to bring the word \"masked\" itself.
    if (r.backwardMaskMs > 0) mode += (r.maskMs > 0 ? " and " : ", masked ") + std::to_string(r.backwardMaskMs) + " ms after";
  }
  if (!r.singleWordCentring) mode += ", centred on the whole line";
  return mode;
}

std::string EndDescription(const std::string& bytes, const KitReadResult& r) {
  size_t n = r.trials.size();
  // An error is told first, since reading then ended there and neither the marker nor the end of
  // the file was the cause.
  if (r.errorNumber != 0) {
    return "wordrt stops with error " + std::to_string(r.errorNumber) + " in trial " + std::to_string(r.errorTrial) +
           ", after " + std::to_string(n) + (n == 1 ? " trial" : " trials");
  }
  std::string after = n == 0 ? "before any trial" : "after trial " + std::to_string(n);
  // A readable part shorter than the file means that an end marker cut it off; bytes behind the
  // marker are not read as trials.
  if (ReadableEnd(bytes) < bytes.size()) return "wordrt stops at the end marker (0x1A) " + after;
  return "wordrt stops at the end of the file " + after;
}

void PrintSummary(std::FILE* out, const std::string& name, const std::string& bytes, const KitReadResult& r) {
  size_t n = r.trials.size();
  std::fprintf(out, "%s: %zu %s read (%s)\n", ShownName(name).c_str(), n, n == 1 ? "trial" : "trials", ShownName(ModeDescription(r)).c_str());
  if (n > 0) {
    // The map keeps the conditions in ascending order for the table, whatever their order in the
    // file.
    std::map<int, std::pair<int, int>> byCondition;  // condition -> right, left
    for (const KitTrial& t : r.trials) {
      // An answer code above 0 counts as right, anything else, 0 included, as left.
      auto& counts = byCondition[t.conditionCode];
      (t.answerCode > 0 ? counts.first : counts.second) += 1;
    }
    std::fprintf(out, "  condition  right   left  total\n");
    for (const auto& [condition, counts] : byCondition) {
      std::fprintf(out, "  %9d  %5d  %5d  %5d\n", condition, counts.first, counts.second, counts.first + counts.second);
    }
    const KitTrial* longest = &r.trials[0];
    for (const KitTrial& t : r.trials) {
      // Strictly longer, so the first of several equally long displays is the one named.
      if (t.stimulus.size() > longest->stimulus.size()) longest = &t;
    }
    // Cut before escaping, so that an escape sequence is not broken in the middle. A display of
    // exactly 40 characters is shown whole, without dots.
    std::string shown = EscapedText(longest->stimulus.substr(0, 40)) + (longest->stimulus.size() > 40 ? "..." : "");
    std::fprintf(out, "  longest display: %zu characters, trial %d ('%s'), centred by its first %d\n", longest->stimulus.size(),
                 longest->number, ShownName(shown).c_str(), longest->displayLength);
  }
  std::fprintf(out, "  at the end: %s\n", ShownName(EndDescription(bytes, r)).c_str());
}

int CheckOneFile(const std::string& name, const CheckCommandOptions& o, const std::vector<std::string>& modeOptions) {
  FileInHand inHand(name);
  std::string bytes, reason;
  // The name can be empty when it was derived from the mode options and not given as FILE.
  if (name.empty()) {
    std::fprintf(stderr, "wordrt-kit check: -input names no file (wordrt then reads standard input); name a file\n");
    return kExitUsage;
  }
  if (!ReadWholeFile(name, bytes, reason)) {
    ReportFileError("check", "read", name, reason);
    return kExitUsage;
  }
  // The reader opens the file by name itself; the bytes read above serve the findings, their
  // positions and the description of the end.
  KitReadResult r = ReadStimulusFileAsWordrt(name, modeOptions);
  // A bad number is let through, because the trials before it are still worth listing and the
  // summary tells where reading stopped. Other errors count as an unreadable file.
  if (!r.opened || (r.errorNumber != 0 && r.errorNumber != kBadNumberError)) {
    std::fprintf(stderr, "wordrt-kit check: cannot read %s: %s (wordrt stops with error %d)\n", ShownName(name).c_str(),
                 ShownName(r.errorReason).c_str(), r.errorNumber);
    return kExitUsage;
  }
  bool csv = o.format == "csv";
  // With CSV the findings move to standard error, so that standard output holds nothing but the
  // table.
  std::FILE* findingsOut = csv ? stderr : stdout;
  bool error = false;
  // Kept in its own flag, as it concerns the name and not the content; the return joins it with
  // the findings. The check goes on with the file under its full name.
  if (name.size() > kFileNameKept) {
    // The runner binds a file to the first 79 characters of its name.
    std::fprintf(findingsOut,
                 "%s: error: a file name longer than %zu characters; wordrt -input would open '%s' [long-name]\n",
                 ShownName(name).c_str(), kFileNameKept, ShownName(name.substr(0, kFileNameKept)).c_str());
    error = true;
  }
  CheckOptions checkOptions;
  checkOptions.cp437 = o.cp437;
  std::vector<Finding> findings = CheckStimulus(bytes, r, checkOptions);

  size_t readable = ReadableEnd(bytes);
  // Positions count as UTF-8 only without --cp437, and only the part before an end marker decides,
  // so bytes behind it cannot change the reading.
  TextPositions positions(bytes, !o.cp437 && IsUtf8BeyondAscii(bytes.substr(0, readable)));
  for (const Finding& f : findings) std::fprintf(findingsOut, "%s\n", ShownName(FormatFinding(name, positions, f)).c_str());
  if (csv) {
    std::fputs(TrialTableCsv(r).c_str(), stdout);
  } else {
    if (o.list) std::fputs(TrialTableText(r).c_str(), stdout);
    PrintSummary(stdout, name, bytes, r);
  }
  // Findings of which none is an error leave the status at 0.
  return error || HasError(findings) ? kExitFindings : kExitOk;
}

}  // namespace

CommandRun SetupCheckCommand(CLI::App& command) {
  auto o = std::make_shared<CheckCommandOptions>();
  command.add_option("FILE", o->files,
                     "stimulus files (none: the file that -input names, else infile.dat); or one study, its folder "
                     "or study.toml");
  command.add_flag("--list", o->list, "print every trial as the reader returns it");
  command.add_option("--format", o->format, "text (the default) or csv: the trial list as CSV")
      ->check(CLI::IsMember({"text", "csv"}));
  command.add_flag("--cp437", o->cp437, "the files are code page 437 even where they read as UTF-8");
  command.footer(
      "MODE OPTIONS are wordrt's own (-compound, -pairs, -prime N, -mask N, -bmask N, -cond C N, -multiple,\n"
      "-nodots ...),\n"
      "taken as wordrt takes them: paste the options of the run.\n"
      "Exit status: 0 the file runs as written, 1 an error was found, 2 a usage error or an unreadable file.\n");
  return [o] {
    const std::vector<std::string>& modeOptions = GivenModeOptions();
    // Applied before the refusal is asked for and before any file is read, once for all files.
    ApplyModeOptions(modeOptions);
    if (std::string refusal = ModeOptionsRefusal(); !refusal.empty()) {
      std::fprintf(stderr, "wordrt-kit check: wordrt refuses these options: %s\n", ShownName(refusal).c_str());
      return kExitUsage;
    }
    std::vector<std::string> files = o->files;
    // A study (its folder or study.toml): the study file, its lists and the
    // stimulus files its sessions made.
    if (files.size() == 1 && modeOptions.empty() && NamesAStudy(files[0])) return CheckStudy(files[0]);
    if (files.empty()) files.push_back(StimulusFileNameFor("", modeOptions));
    int status = kExitOk;
    // A file that fails does not stop the others. The statuses rise with gravity, so files ending
    // with 0, 2 and 1 give 2.
    for (const std::string& file : files) status = std::max(status, CheckOneFile(file, *o, modeOptions));
    return status;
  };
}
