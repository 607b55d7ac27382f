// check STUDY: the study file, its lists and its stimulus files, with the
// kit's own lists and check run as child processes, as a session runs them.
#include "kit/study/studycheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kit/base/file.h"
#include "kit/base/subprocess.h"
#include "kit/study/study.h"
#include "kit/study/studyrun.h"
#include "kit/wordrt/findings.h"

namespace {

// The stimulus files (*.dat) in folder and every folder in it, sorted.
void StimulusFilesIn(const std::string& folder, std::vector<std::string>& found, int depth = 0) {
  std::vector<std::string> names;
  std::string reason;
  // The starting folder is depth 0, so folders up to four levels below it are read and deeper ones
  // are passed over. A folder that cannot be listed adds nothing and gives no message.
  if (depth > 4 || !ListFolder(folder, names, reason)) return;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    // The folder test comes first, so a folder whose name ends in .dat is searched, not taken as a
    // stimulus file.
    if (IsFolder(path)) {
      StimulusFilesIn(path, found, depth + 1);
    } else if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0 && IsFile(path)) {
      found.push_back(path);
    }
  }
}

// One of the kit's commands, its output collected; the finding lines
// (FILE:LINE:COL: error: ... and the like) and its refusals passed on.
int RunKitShowingFindings(const std::vector<std::string>& args, const std::string& scratch,
                          const std::string& shownAs) {
  std::vector<std::string> argv = {KitExecutable()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOutcome run = RunProcess(argv, "", true, true);
  if (!run.started) {
    std::fprintf(stderr, "wordrt-kit check: cannot run %s: %s\n", argv[0].c_str(), run.error.c_str());
    // The same value CheckStudy gives a study it cannot read; it outranks the 1 of an ordinary
    // error when the caller takes the larger status.
    return 2;
  }
  size_t from = 0;
  while (from < run.output.size()) {
    size_t end = run.output.find('\n', from);
    // A last line without a newline still counts as a line.
    if (end == std::string::npos) end = run.output.size();
    std::string line = run.output.substr(from, end - from);
    from = end + 1;
    const bool finding = line.find(": error: ") != std::string::npos || line.find(": warning: ") != std::string::npos ||
                         line.find(": note: ") != std::string::npos || line.compare(0, 11, "wordrt-kit ") == 0;
    if (!finding) continue;
    // A list made in the scratch folder is named as the subject's.
    for (size_t at = line.find(scratch); !scratch.empty() && at != std::string::npos; at = line.find(scratch)) {
      // The search starts over after each replacement, since a line may name the folder more than
      // once. shownAs must not itself contain scratch, or the loop would not end.
      line.replace(at, scratch.size(), shownAs);
    }
    std::printf("%s\n", line.c_str());
  }
  // The exit status decides the result, whatever lines were shown or dropped above.
  return run.exitStatus;
}

std::string Plural(size_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

bool NamesAStudy(const std::string& path) {
  // A name ending in .toml is accepted without looking for the file, so a mistyped study file is
  // still taken as a study and LoadStudy reports on it.
  return (IsFolder(path) && Exists(path + "/study.toml")) ||
         (path.size() > 5 && path.compare(path.size() - 5, 5, ".toml") == 0);
}

int CheckStudy(const std::string& path) {
  Study study;
  std::vector<StudyFinding> findings;
  if (!LoadStudy(path, study, findings)) {
    bool unreadable = false;
    for (const StudyFinding& f : findings) {
      ReportStudyFinding(study, f);
      // One such finding is enough for status 2, but the loop goes on so that every finding is
      // reported.
      unreadable = unreadable || f.code == "no-study" || f.code == "unreadable";
    }
    return unreadable ? 2 : 1;
  }
  // The lists of every subject, made where nothing of the study is.
  const char* tmp = std::getenv("TMPDIR");
  std::string scratch, reason;
  if (!MakeTemporaryFolder(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wordrt-check-", scratch,
                           reason)) {
    std::fprintf(stderr, "wordrt-kit check: cannot make a scratch folder: %s\n", reason.c_str());
    return 2;
  }
  std::string numbers;
  for (const std::string& subject : study.subjects) {
    // One run of lists makes every subject's list: subjects numbered 1, 2 and 3 give "1,2,3".
    numbers += (numbers.empty() ? "" : ",") + std::to_string(SubjectNumber(study, subject));
  }
  std::vector<std::string> lists = {"lists"};
  // These arguments must stay in step with MakeSubjectFiles, or the lists checked here would
  // differ from those a session makes.
  lists.insert(lists.end(), study.wordrtOptions.begin(), study.wordrtOptions.end());
  lists.insert(lists.end(), {"--seed", std::to_string(study.seed), "--subjects", numbers});
  for (const std::string& c : study.maxRun) lists.insert(lists.end(), {"--max-run", c});
  for (const std::string& c : study.minGap) lists.insert(lists.end(), {"--min-gap", c});
  lists.insert(lists.end(), {"--out", scratch + "/" + study.name + "-s{subject}.dat", "--summary",
                             scratch + "/lists.csv", study.items});
  int status = RunKitShowingFindings(lists, scratch, "(the lists of " + study.name + ")");
  std::vector<std::string> made, kept;
  StimulusFilesIn(scratch, made);
  // Searching below the folder matters: SessionStimuliFolder may put files in STATION/sessionN
  // under it.
  StimulusFilesIn(study.stimuliFolder, kept);
  // When lists fails but still leaves some files, those are checked all the same.
  if (status != 0 && made.empty()) {
    std::printf("%s: the lists cannot be made from %s (see above)\n", study.file.c_str(), study.items.c_str());
  }
  // Each list and each stimulus file a session made, as wordrt reads it.
  int checked = 0;
  for (const std::vector<std::string>* files : {&made, &kept}) {
    if (files->empty()) continue;
    std::vector<std::string> check = {"check"};
    check.insert(check.end(), study.wordrtOptions.begin(), study.wordrtOptions.end());
    check.insert(check.end(), files->begin(), files->end());
    // The worse of the two runs is kept, so a clean second group cannot hide an error in the
    // first.
    checked = std::max(checked, RunKitShowingFindings(check, scratch, "(the lists of " + study.name + ")"));
  }
  status = std::max(status, checked);
  // Removed only after the checks, which read the lists from there; no return lies between making
  // the folder and this line.
  std::system(("rm -rf '" + scratch + "'").c_str());
  std::printf("%s: the study file, %s, the lists of %s and %s of its sessions checked: %s\n",
              ShownName(study.file).c_str(), ShownName(BaseName(study.items)).c_str(),
              Plural(study.subjects.size(), "subject").c_str(), Plural(kept.size(), "stimulus file").c_str(),
              status == 0 ? "nothing wrong" : "see the findings above");
  // Anything above 1 becomes 2, so a child's status of 127 is returned as 2.
  return status == 0 ? 0 : status == 1 ? 1 : 2;
}
