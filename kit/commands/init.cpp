// `wordrt-kit init NAME`: a new study folder with a commented study.toml and
// an example items.csv, made a git repository with them as its first commit
// when git is installed (without it the study runs as well, unshared).
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "kit/base/file.h"
#include "kit/base/subprocess.h"
#include "kit/commands/commands.h"
#include "kit/study/study.h"
#include "kit/study/studystore.h"
#include "kit/study/templates.h"
#include "kit/wordrt/findings.h"
#include "kit/wordrt/wordrtfiles.h"

namespace {

// The experiment name made from the folder's name: the characters a study
// file's name may hold (printable ASCII without blanks and '/'; no quote or
// backslash, which the template's TOML string would have to escape), at most
// the 5 that wordrt keeps.
std::string ExperimentNameFrom(const std::string& folderName) {
  std::string name;
  for (char c : folderName) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E || c == '/' || c == '"' || c == '\\') continue;
    if (name.size() < kExperimentNameKept) name += c;
  }
  return name;
}

}  // namespace

CommandRun SetupInitCommand(CLI::App& command) {
  auto name = std::make_shared<std::string>();
  command.add_option("NAME", *name, "the study folder to create (its name, cut to 5, is the experiment name)")
      ->required();
  return [name] {
    std::string folder = *name;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::string base = folder.substr(folder.rfind('/') + 1);
    const std::string experiment = ExperimentNameFrom(base);
    if (experiment.empty()) {
      std::fprintf(stderr,
                   "wordrt-kit init: '%s' holds no character an experiment name can have (printable ASCII, no "
                   "blanks); give the folder a name with letters or digits\n",
                   ShownName(base).c_str());
      return kExitUsage;
    }
    std::string reason;
    if (!MakeFolder(folder, reason)) {
      ReportFileError("init", "create", folder, reason);
      return kExitUsage;
    }
    std::random_device entropy;
    uint64_t seed = (static_cast<uint64_t>(entropy()) << 20 ^ entropy()) % 1000000000000ULL + 1;
    // Both files or none: a folder half made is taken away again, so that
    // the next init of the name starts afresh.
    for (const auto& [file, text] : {std::pair<std::string, std::string>{"study.toml", StudyTemplate(experiment, seed)},
                                     {"items.csv", ItemsTemplate()}}) {
      const std::string path = folder + "/" + file;
      if (!WriteNewFile(path, text, reason)) {
        ReportFileError("init", "write", path, reason, "; nothing made");
        std::string ignored;
        RemoveFile(folder + "/study.toml", ignored);
        if (!RemoveFolder(folder, ignored)) {
          std::fprintf(stderr, "wordrt-kit init: cannot remove %s again: %s\n", ShownName(folder).c_str(),
                       ShownName(ignored).c_str());
        }
        return kExitUsage;
      }
    }
    std::printf("Created %s/study.toml and %s/items.csv.\n", ShownName(folder).c_str(), ShownName(folder).c_str());
    int status = kExitOk;
    if (!GitFound()) {
      std::printf("The study is not a git repository: %s. Its sessions run as well, but no other station can "
                  "share it.\n", kGitMissing);
    } else if (MakeStudyRepository(folder, {"study.toml", "items.csv"}, "Study " + experiment + " made by wordrt-kit init",
                                   reason) &&
               KeepStationWordrt(folder, FindWordrt(), reason)) {
      // The study file's wordrt ("": the one beside the kit, else on PATH)
      // becomes this station's own setting; another station's study file
      // never changes it.
      std::printf("Made %s a git repository; every session is a commit of its files (docs/kit-stations.md).\n",
                  ShownName(folder).c_str());
    } else {
      std::fprintf(stderr, "wordrt-kit init: the study is not a git repository: %s\n", ShownName(reason).c_str());
      status = kExitFindings;
    }
    if (experiment != base) {
      std::printf("The experiment name is '%s' (at most 5 characters, no blanks); change it in study.toml.\n",
                  ShownName(experiment).c_str());
    }
    std::printf("Next: edit them, then run: wordrt-kit session %s 01\n", ShownName(ShellLine({folder})).c_str());
    return status;
  };
}
