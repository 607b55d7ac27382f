// `wordrt-kit init NAME`: a new study folder with a commented study.toml and
// an example items.csv.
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
#include "kit/wordrt/wordrtfiles.h"

std::string StudyTemplate(const std::string& name, uint64_t seed) {
  return "# The study file of wordrt-kit: one per study. `wordrt-kit session . SUBJECT`\n"
         "# runs one subject; `wordrt-kit status .` shows who has run.\n"
         "\n"
         "[study]\n"
         "# The experiment name. wordrt keeps its first 5 characters in the results\n"
         "# file name (NAMEdat.sSS), so it may have at most 5.\n"
         "name = \"" + name.substr(0, kExperimentNameKept) + "\"\n"
         "# The items: one row per trial, columns stimulus, answer, condition, tag\n"
         "# (and list, block, fixed, and any columns of your own).\n"
         "items = \"items.csv\"\n"
         "\n"
         "[run]\n"
         "# wordrt's own options, as on its command line: mode (-compound, -pairs,\n"
         "# -prime N, -multiple), dots (-dots, -nodots, -erasedots), waits (-iti N,\n"
         "# -delay N, -dotdelay N), a break screen before trial N (-pause N) and\n"
         "# files of the subject's own ({subject} and {session} are put in:\n"
         "# \"-timing\", \"timing-{subject}.csv\"). The session sets -name, -subject\n"
         "# and -input itself.\n"
         "options = [\"-iti\", \"500\"]\n"
         "# The wordrt to run; empty: the one beside wordrt-kit, else the one on PATH.\n"
         "wordrt = \"\"\n"
         "# true: the session adds -timing, a timing log beside each results file.\n"
         "timing = false\n"
         "\n"
         "[lists]\n"
         "# The seed of every subject's order: the same seed and subject always give\n"
         "# the same stimulus file. init chose this one at random for this study.\n"
         "seed = " + std::to_string(seed) + "\n"
         "# Counterbalanced lists (the items' list column); subject s gets list\n"
         "# ((s - 1) mod lists) + 1.\n"
         "lists = 2\n"
         "# Constraints on the order: at most N in a row with the same value in\n"
         "# COLUMN, and the same value at least N trials apart.\n"
         "max_run = [\"answer=3\"]\n"
         "min_gap = []\n"
         "\n"
         "[subjects]\n"
         "# The subject identifiers allowed: ranges or single ones, at most 2\n"
         "# characters each (wordrt keeps 2).\n"
         "ids = [\"01-40\"]\n"
         "\n"
         "[folders]\n"
         "# Relative to this file's folder.\n"
         "stimuli = \"stimuli\"\n"
         "results = \"results\"\n"
         "analysis = \"analysis\"\n"
         "\n"
         "[analysis]\n"
         "# The confirmatory analysis, fixed before the first subject: `wordrt-kit\n"
         "# plan .` writes it out as preregistration.md, every session records its\n"
         "# hash, and `wordrt-kit analyse .` runs it (docs/kit-analyse.md).\n"
         "# The items column that names an item the same in every list.\n"
         "item = \"stimulus\"\n"
         "# Trimming, as `summary --trim` takes it: none, abs:LOW:HIGH, sd:K.\n"
         "trim = [\"abs:200:2000\", \"sd:2.5\"]\n"
         "# Subjects below this accuracy, or at chance, and items below this\n"
         "# accuracy are left out.\n"
         "min_subject_accuracy = 0.8\n"
         "exclude_at_chance = true\n"
         "min_item_accuracy = 0.5\n"
         "# lmer-log, glmer-gamma-identity (effects in ms) or lmer-inverse; accuracy\n"
         "# by a binomial GLMM as well.\n"
         "model = \"lmer-log\"\n"
         "accuracy = true\n"
         "# Random effects of subjects and items: maximal, simplified in this order\n"
         "# only when a fit does not converge.\n"
         "random = \"maximal\"\n"
         "simplify = [\"correlations\", \"item-slope\", \"subject-slope\"]\n"
         "alpha = 0.05\n"
         "subjects = 40\n"
         "stopping = \"Testing stops when 40 subjects have complete sessions; subjects excluded by the plan are replaced.\"\n"
         "\n"
         "[analysis.conditions]\n"
         "1 = \"high frequency\"\n"
         "2 = \"low frequency\"\n"
         "\n"
         "[[analysis.effects]]\n"
         "name = \"frequency\"\n"
         "compare = \"low frequency\"\n"
         "against = \"high frequency\"\n"
         "only = \"answer=1\"\n";
}

std::string ItemsTemplate() {
  return "stimulus,answer,condition,tag,list,frequency\n"
         "house,1,1,1,,high\n"
         "garden,1,1,2,,high\n"
         "table,1,2,3,1,low\n"
         "window,1,2,4,2,low\n"
         "blorp,0,3,5,,\n"
         "frintel,0,3,6,,\n"
         "snave,0,4,7,1,\n"
         "taklet,0,4,8,2,\n";
}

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
                   base.c_str());
      return kExitUsage;
    }
    if (mkdir(folder.c_str(), 0777) != 0) {
      std::fprintf(stderr, "wordrt-kit init: cannot create %s: %s\n", folder.c_str(), std::strerror(errno));
      return kExitUsage;
    }
    std::random_device entropy;
    uint64_t seed = (static_cast<uint64_t>(entropy()) << 20 ^ entropy()) % 1000000000000ULL + 1;
    std::string reason;
    if (!WriteNewFile(folder + "/study.toml", StudyTemplate(experiment, seed), reason) ||
        !WriteNewFile(folder + "/items.csv", ItemsTemplate(), reason)) {
      std::fprintf(stderr, "wordrt-kit init: cannot write into %s: %s\n", folder.c_str(), reason.c_str());
      return kExitUsage;
    }
    std::printf("Created %s/study.toml and %s/items.csv.\n", folder.c_str(), folder.c_str());
    if (experiment != base) {
      std::printf("The experiment name is '%s' (at most 5 characters, no blanks); change it in study.toml.\n",
                  experiment.c_str());
    }
    std::printf("Next: edit them, then run: wordrt-kit session %s 01\n", ShellLine({folder}).c_str());
    return kExitOk;
  };
}
