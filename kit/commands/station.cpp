// `wordrt-kit station add STUDY_URL DIR --name ROOM`: a station of a study
// shared through git, as a clone of the study's shared store whose local
// settings keep the station's name.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "kit/base/file.h"
#include "kit/base/subprocess.h"
#include "kit/commands/commands.h"
#include "kit/study/studystore.h"
#include "kit/wordrt/findings.h"

namespace {

// Sets up `add` in two stages: parsing fills a shared Options, and the closure returned to the
// caller does the work afterwards. The closure checks the name, then git, then the wordrt program,
// and clones last, so a refused argument stops the command before the clone is tried. A failed
// step prints one line to stderr and returns kExitUsage; success prints what was set up and the
// commands to run next.
struct Options {
  std::string url;
  std::string folder;
  std::string name;
  std::string wordrt;
};

}  // namespace

CommandRun SetupStationCommand(CLI::App& command) {
  // Shared because the parser keeps references to these strings and the closure runs after this
  // function has returned; a plain local would be gone by then.
  auto options = std::make_shared<Options>();
  // Exactly one subcommand must be given, and `add` is the only one, so the closure need not ask
  // which was parsed.
  command.require_subcommand(1);
  CLI::App* add = command.add_subcommand("add", "clone a study's shared store as this station's study folder");
  add->add_option("STUDY_URL", options->url, "the shared store: a path, ssh or https address git can clone")
      ->required();
  add->add_option("DIR", options->folder, "the station's study folder to create")->required();
  add->add_option("--name", options->name, "the station's name (the room), the author of its commits")->required();
  add->add_option("--wordrt", options->wordrt,
                  "the wordrt this station runs (default: the one beside wordrt-kit, else on PATH); kept in the "
                  "station's own settings, never taken from the study file");
  return [options] {
    std::string reason;
    if (!ValidStationName(options->name, reason)) {
      std::fprintf(stderr, "wordrt-kit station: '%s': %s\n", ShownName(options->name).c_str(), ShownName(reason).c_str());
      return kExitUsage;
    }
    if (!GitFound()) {
      std::fprintf(stderr, "wordrt-kit station: %s\n", kGitMissing);
      return kExitUsage;
    }
    std::string wordrt = options->wordrt.empty() ? FindWordrt() : AbsolutePath(ResolveOnPath(options->wordrt));
    // Only a program named by --wordrt must exist; finding none by default is no error. The test
    // uses the resolved path, the message what was typed.
    if (!options->wordrt.empty() && access(wordrt.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "wordrt-kit station: --wordrt %s: no program there\n", ShownName(options->wordrt).c_str());
      return kExitUsage;
    }
    std::string error;
    if (!CloneForStation(options->url, options->folder, options->name, wordrt, error)) {
      std::fprintf(stderr, "wordrt-kit station: %s\n", ShownName(error).c_str());
      return kExitUsage;
    }
    std::printf("Station %s: %s, a clone of %s.\n", ShownName(options->name).c_str(), ShownName(options->folder).c_str(),
                ShownName(options->url).c_str());
    // Empty only when --wordrt was left out, since a given one that resolved to nothing has failed
    // access() above. The station is already cloned, so this is advice and the exit stays kExitOk.
    if (wordrt.empty()) {
      std::printf("No wordrt found beside wordrt-kit or on PATH; give this station one: git -C %s config --local "
                  "wordrt-kit.wordrt PATH\n", ShownName(ShellLine({options->folder})).c_str());
    } else {
      std::printf("It runs %s (its own setting; git -C %s config --local wordrt-kit.wordrt PATH changes it).\n",
                  ShownName(wordrt).c_str(), ShownName(ShellLine({options->folder})).c_str());
    }
    std::printf("Next: wordrt-kit session %s SUBJECT; wordrt-kit sync %s sends what waits.\n",
                ShownName(ShellLine({options->folder})).c_str(), ShownName(ShellLine({options->folder})).c_str());
    return kExitOk;
  };
}
