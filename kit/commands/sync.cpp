// `wordrt-kit sync STUDY`: what other stations sent merged in, and what waits
// on this station sent to the shared store.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/commands/commands.h"
#include "kit/study/acceptchange.h"
#include "kit/study/pulledsafety.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/findings.h"

CommandRun SetupSyncCommand(CLI::App& command) {
  auto path = std::make_shared<std::string>();
  command.add_option("STUDY", *path, "the study file, or the folder that holds study.toml")->required();
  return [path] {
    // A study file that does not load (changed by another station, say)
    // must not keep the data from moving: then only the folder is taken, and
    // what killed sessions left is committed but not yet logged.
    Study study;
    std::vector<StudyFinding> findings;
    std::string error;
    const bool loaded = LoadStudy(*path, study, findings) && WritesStayInside(study, StudyWritePaths(study), error);
    if (!loaded) {
      study = Study{};
      const std::string absolute = AbsolutePath(*path);
      study.folder = IsFolder(absolute) ? absolute : FolderOf(absolute);
      error.clear();
    }
    const bool synced = SyncStudy(study, error);
    if (!synced) std::fprintf(stderr, "wordrt-kit sync: %s\n", ShownName(error).c_str());
    // The station's table is made from the results files it has: what came
    // in (sessions, voids) goes into it now, not only at the next session.
    // Its refusal (a conflict) is told; the exit status stays the store's.
    // The merge may have brought a link where the table goes: checked again.
    std::string unsafe;
    if (std::vector<RunLogEntry> log; loaded && ReadStudyRunLog(study, log, unsafe)) TellNewAcceptedChanges(study, log);
    unsafe.clear();
    if (loaded && IsStudyRepository(study.folder)) {
      if (WritesStayInside(study, {study.analysisFolder}, unsafe)) {
        RefreshStudyTable(study, "sync");
      } else {
        std::fprintf(stderr, "wordrt-kit sync: the study table is not made: %s\n", ShownName(unsafe).c_str());
      }
    }
    if (!synced) return error == kGitMissing || !IsStudyRepository(study.folder) ? kExitUsage : kExitFindings;
    return kExitOk;
  };
}
