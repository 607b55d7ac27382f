// `wordrt-kit plan STUDY`: the study's [analysis] written out as
// preregistration.md beside the study file, with the hashes that tie it to
// the study file, the items and the sessions.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kit/base/file.h"
#include "kit/commands/commands.h"
#include "kit/analysis/plan.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/wordrt/findings.h"

CommandRun SetupPlanCommand(CLI::App& command) {
  auto studyPath = std::make_shared<std::string>();
  command.add_option("STUDY", *studyPath, "the study file, or the folder that holds study.toml")->required();
  return [studyPath] {
    Study study;
    if (!LoadStudyOrReport(*studyPath, study)) return kExitUsage;
    if (!study.plan.given) {
      std::fprintf(stderr,
                   "%s: error: the study file has no [analysis] section: add one (see docs/kit-analyse.md) "
                   "[no-plan]\n",
                   ShownName(study.file).c_str());
      return kExitFindings;
    }
    std::string path = FolderPrefix(study.file) + "preregistration.md";
    std::string text = PreregistrationMarkdown(study);
    std::string reason;
    if (!ReplaceFile(path, text, reason)) {
      ReportFileError("plan", "write", path, reason);
      return kExitUsage;
    }
    std::printf("wrote %s (plan %s)\n", ShownName(path).c_str(), ShownName(PlanSha256(study)).c_str());
    return kExitOk;
  };
}
