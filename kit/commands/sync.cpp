// `wordrt-kit sync STUDY`: what other stations sent merged in, and what waits
// on this station sent to the shared store.
#include <cstdio>
#include <memory>
#include <string>

#include "kit/base/file.h"
#include "kit/commands/commands.h"
#include "kit/study/studystore.h"

CommandRun SetupSyncCommand(CLI::App& command) {
  auto path = std::make_shared<std::string>();
  command.add_option("STUDY", *path, "the study file, or the folder that holds study.toml")->required();
  return [path] {
    // Only the folder: a study file that does not load (changed by another
    // station, say) must not keep the data from moving.
    Study study;
    const std::string absolute = AbsolutePath(*path);
    study.folder = IsFolder(absolute) ? absolute : FolderOf(absolute);
    std::string error;
    if (!SyncStudy(study, error)) {
      std::fprintf(stderr, "wordrt-kit sync: %s\n", error.c_str());
      return error == kGitMissing || !IsStudyRepository(study.folder) ? kExitUsage : kExitFindings;
    }
    return kExitOk;
  };
}
