// `wordrt-kit release STUDY SUBJECT`: ends a reservation that `session STUDY
// next` made and no session followed (a station that lost its power, a
// laptop that never came back), once it is older than the study's limit.
// The release is a line of this station's run log, committed and sent like a
// session's; nothing is released without this command.
#include <cstdio>
#include <memory>
#include <string>

#include "kit/commands/commands.h"
#include "kit/study/reservestore.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/wordrt/findings.h"

namespace {

struct ReleaseOptions {
  std::string study;
  std::string subject;
  std::string why;
};

}  // namespace

CommandRun SetupReleaseCommand(CLI::App& command) {
  auto options = std::make_shared<ReleaseOptions>();
  command.add_option("STUDY", options->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("SUBJECT", options->subject, "the reserved subject")->required();
  command.add_option("--why", options->why, "the reason, kept in the release's line");
  return [options] {
    Study study;
    if (!LoadStudyOrReport(options->study, study)) return kExitUsage;
    const std::string subject = CanonicalSubject(study, options->subject);
    if (subject.empty()) {
      std::fprintf(stderr, "wordrt-kit release: subject '%s' is not one that %s allows\n", ShownName(options->subject).c_str(),
                   ShownName(study.file).c_str());
      return kExitFindings;
    }
    std::string error;
    switch (ReleaseOldReservations(study, subject, options->why, error)) {
      case ReleaseOutcome::kReleased:
        return kExitOk;
      case ReleaseOutcome::kNone:
      case ReleaseOutcome::kTooYoung:
        std::fprintf(stderr, "wordrt-kit release: %s; nothing released\n", ShownName(error).c_str());
        return kExitFindings;
      case ReleaseOutcome::kFailed:
        break;
    }
    std::fprintf(stderr, "wordrt-kit release: %s\n", ShownName(error).c_str());
    return kExitUsage;
  };
}
