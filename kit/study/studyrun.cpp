// The chain of a session: lists, check, wordrt's command line, results.
#include "kit/study/studyrun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/base/subprocess.h"
#include "kit/lists/manifest.h"

namespace {

// Components of an absolute path, "." and empty ones dropped.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

// target relative to the folder from.
std::string RelativePath(const std::string& target, const std::string& from) {
  std::vector<std::string> t = Components(target), f = Components(from);
  size_t common = 0;
  while (common < t.size() && common < f.size() && t[common] == f[common]) ++common;
  std::string path;
  for (size_t k = common; k < f.size(); ++k) path += "../";
  for (size_t k = common; k < t.size(); ++k) path += t[k] + (k + 1 < t.size() ? "/" : "");
  return path;
}

// Runs one of the kit's own commands; its output is shown as it is.
int RunKit(const std::vector<std::string>& args, bool capture, std::string* output = nullptr) {
  std::vector<std::string> argv = {KitExecutable()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOutcome outcome = RunProcess(argv, "", capture);
  if (output != nullptr) *output = outcome.output;
  if (!outcome.started) {
    std::fprintf(stderr, "wordrt-kit session: cannot run %s: %s\n", argv[0].c_str(), outcome.error.c_str());
    return 127;
  }
  return outcome.exitStatus;
}

}  // namespace

bool LoadStudyOrReport(const std::string& studyPath, Study& study) {
  std::vector<StudyFinding> findings;
  if (LoadStudy(studyPath, study, findings)) return true;
  for (const StudyFinding& f : findings) {
    if (f.line > 0) {
      std::fprintf(stderr, "%s:%d:%d: error: %s [%s]\n", study.file.c_str(), f.line, f.column, f.message.c_str(),
                   f.code.c_str());
    } else {
      std::fprintf(stderr, "%s: error: %s [%s]\n", study.file.c_str(), f.message.c_str(), f.code.c_str());
    }
  }
  return false;
}

bool MakeSubjectFiles(const Study& study, const std::string& subject, SubjectFiles& files) {
  int number = SubjectNumber(study, subject);
  files.stimulusFile = StimulusFileFor(study, subject);
  files.manifest = ManifestNameFor(files.stimulusFile);

  std::vector<std::string> lists = {"lists"};
  lists.insert(lists.end(), study.wordrtOptions.begin(), study.wordrtOptions.end());
  lists.push_back("--seed");
  lists.push_back(std::to_string(study.seed));
  lists.push_back("--subjects");
  lists.push_back(std::to_string(number));
  for (const std::string& c : study.maxRun) {
    lists.push_back("--max-run");
    lists.push_back(c);
  }
  for (const std::string& c : study.minGap) {
    lists.push_back("--min-gap");
    lists.push_back(c);
  }
  lists.push_back("--out");
  lists.push_back(study.stimuliFolder + "/" + study.name + "-s{subject}.dat");
  lists.push_back("--summary");
  const std::string stimulusName = files.stimulusFile.substr(files.stimulusFile.rfind('/') + 1);
  lists.push_back(study.stimuliFolder + "/" + stimulusName.substr(0, stimulusName.size() - 4) + "-lists.csv");
  lists.push_back("--force");  // the same seed and subject give the same bytes: made again, not kept
  lists.push_back(study.items);
  if (RunKit(lists, true) != 0) {
    std::fprintf(stderr, "wordrt-kit session: the subject's list could not be made; nothing was run\n");
    return false;
  }

  std::vector<std::string> check = {"check"};
  check.insert(check.end(), study.wordrtOptions.begin(), study.wordrtOptions.end());
  check.push_back(files.stimulusFile);
  if (RunKit(check, true) != 0) {
    std::fprintf(stderr, "wordrt-kit session: %s does not pass check; nothing was run\n", files.stimulusFile.c_str());
    return false;
  }

  std::string bytes, reason;
  ReadWholeFile(files.manifest, bytes, reason);
  CsvError error;
  std::optional<CsvTable> manifest = ParseCsv(bytes, error);
  if (!manifest || manifest->rows.empty()) {
    std::fprintf(stderr, "wordrt-kit session: cannot read the manifest %s\n", files.manifest.c_str());
    return false;
  }
  // A copy beside the results file, where `results` looks for it.
  std::string copy = study.resultsFolder + "/" + files.manifest.substr(files.manifest.rfind('/') + 1);
  if (!ReplaceFile(copy, bytes, reason)) {
    std::fprintf(stderr, "wordrt-kit session: cannot write %s; nothing was run\n", copy.c_str());
    return false;
  }
  files.trials = static_cast<int>(manifest->rows.size());
  if (auto column = manifest->Column("list")) files.list = manifest->rows[0][*column];
  if (auto column = manifest->Column("seed")) files.seed = manifest->rows[0][*column];
  return true;
}

std::vector<std::string> WordrtCommand(const Study& study, const std::string& subject, const std::string& stimulusFile) {
  std::string wordrt = study.wordrt;
  if (wordrt.empty()) {
    wordrt = FindWordrt();
    if (wordrt.empty()) wordrt = "wordrt";  // the run then says it cannot be found
  } else if (wordrt[0] != '/' && wordrt.find('/') != std::string::npos) {
    wordrt = study.folder + "/" + wordrt;
  }
  std::string input = RelativePath(stimulusFile, study.resultsFolder);
  if (input.size() > 79) {
    std::fprintf(stderr, "wordrt-kit session: the stimulus file's path from the results folder, %s, is longer than "
                 "the 79 characters wordrt keeps; put the folders closer together\n", input.c_str());
    return {};
  }
  std::vector<std::string> argv = {wordrt};
  argv.insert(argv.end(), study.wordrtOptions.begin(), study.wordrtOptions.end());
  argv.insert(argv.end(), {"-name", study.name, "-subject", subject, "-input", input});
  return argv;
}

std::vector<std::string> StudyResultsFiles(const Study& study) {
  std::vector<std::string> found;
  for (const std::string& subject : study.subjects) {
    std::string file = ResultsFileFor(study, subject);
    if (Exists(file)) found.push_back(file);
  }
  return found;
}

void RefreshStudyTable(const Study& study) {
  std::vector<std::string> files = StudyResultsFiles(study);
  if (files.empty()) return;
  // results writes the table whole or not at all (under a temporary name
  // first), so it can be given the table's own name; its messages then name
  // the file that is really there.
  std::string table = study.analysisFolder + "/" + study.name + "-trials.csv";
  std::vector<std::string> args = {"results", "--keep-going", "-o", table};
  args.insert(args.end(), files.begin(), files.end());
  int status = RunKit(args, true);
  if (status == 1) {
    std::fprintf(stderr, "wordrt-kit session: the study table %s holds only the valid records; see the errors above\n",
                 table.c_str());
    return;
  }
  if (status != 0) {
    std::fprintf(stderr, "wordrt-kit session: the study table %s was not refreshed\n", table.c_str());
    return;
  }
  std::printf("Study table: %s (%zu results file%s)\n", table.c_str(), files.size(), files.size() == 1 ? "" : "s");
}
