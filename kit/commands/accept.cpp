// `wordrt-kit accept STUDY --why TEXT`: the study's inputs as they are now
// count from here on, for every station: the change since the first session
// (or the last accepted one) is logged with the reason and committed with
// the changed files, and sent like a session's. `session --accept-change`
// does the same before its run.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/analysis/plan.h"
#include "kit/commands/commands.h"
#include "kit/study/acceptchange.h"
#include "kit/study/pulledsafety.h"
#include "kit/study/runlog.h"
#include "kit/study/sessionlock.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/wordrt/findings.h"

CommandRun SetupAcceptCommand(CLI::App& command) {
  struct Options {
    std::string study;
    std::string why;
  };
  auto options = std::make_shared<Options>();
  command.add_option("STUDY", options->study, "the study file, or the folder that holds study.toml")->required();
  command.add_option("--why", options->why, "the reason, kept in the run log with what changed")->required();
  return [options] {
    Study study;
    if (!LoadStudyOrReport(options->study, study)) return kExitUsage;
    std::string unsafe;
    if (!WritesStayInside(study, StudyWritePaths(study), unsafe)) {
      std::fprintf(stderr, "wordrt-kit accept: %s; nothing was accepted\n", unsafe.c_str());
      return kExitFindings;
    }
    std::vector<RunLogEntry> log;
    std::string error;
    if (!ReadStudyRunLog(study, log, error)) {
      std::fprintf(stderr, "wordrt-kit accept: %s\n", ShownName(error).c_str());
      return kExitUsage;
    }
    std::string planSha;
    std::vector<std::string> planFiles;
    if (study.plan.given) {
      planSha = PlanSha256(study);
      if (KeepPlan(study)) planFiles.push_back(KeptPlanFile(study, planSha));  // its lines, for naming a later change
    }
    int changes = 0;
    if (!AcceptInputChange(study, log, options->why, planSha, planFiles, "accept", KitVersion(), changes, error)) {
      std::fprintf(stderr, "wordrt-kit accept: %s\n", ShownName(error).c_str());
      return kExitUsage;
    }
    if (changes == 0) {
      std::printf("Nothing to accept: the study's inputs are those its sessions run under\n");
    }
    return kExitOk;
  };
}
