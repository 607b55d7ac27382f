// `wordrt-kit plan STUDY`: the study's [analysis] written out as
// preregistration.md beside the study file, with the hashes that tie it to
// the study file, the items and the sessions.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "kit/study/analysisplan.h"
#include "kit/commands/commands.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"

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
                   study.file.c_str());
      return kExitFindings;
    }
    size_t slash = study.file.rfind('/');
    std::string path = (slash == std::string::npos ? std::string() : study.file.substr(0, slash + 1)) +
                       "preregistration.md";
    std::string text = PreregistrationMarkdown(study);
    std::string temporary = path + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    bool ok = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != nullptr) ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
      std::fprintf(stderr, "wordrt-kit plan: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
      std::remove(temporary.c_str());
      return kExitUsage;
    }
    std::printf("wrote %s (plan %s)\n", path.c_str(), PlanSha256(study).c_str());
    return kExitOk;
  };
}
