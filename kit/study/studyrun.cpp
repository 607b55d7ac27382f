// The chain of a session: lists, check, wordrt's command line, results.
#include "kit/study/studyrun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/base/subprocess.h"
#include "kit/lists/manifest.h"
#include "kit/study/runlog.h"
#include "kit/study/studyhistory.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/runsettings.h"
#include "kit/wordrt/wordrtfiles.h"
#include "kit/wordrt/findings.h"

namespace {

// Components of an absolute path, "." and empty ones dropped.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  // With <= a path that ends in a slash takes one more turn for its empty last part, and start =
  // end + 1 then passes the size and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      // A ".." at the root is ignored, so /a/../../b gives just b. This works on the text alone;
      // symbolic links are not followed.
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
  // Both paths must be absolute. For /s/stimuli/x.dat from /s/results/session2 only "s" is common,
  // so two "../" climb out and the result is ../../stimuli/x.dat.
  std::vector<std::string> t = Components(target), f = Components(from);
  size_t common = 0;
  while (common < t.size() && common < f.size() && t[common] == f[common]) ++common;
  std::string path;
  for (size_t k = common; k < f.size(); ++k) path += "../";
  for (size_t k = common; k < t.size(); ++k) path += t[k] + (k + 1 < t.size() ? "/" : "");
  return path;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    if (end > from) lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

// Runs one of the kit's own commands; its output is shown as it is.
int RunKit(const std::vector<std::string>& args, bool capture, std::string* output = nullptr) {
  std::vector<std::string> argv = {KitExecutable()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOutcome outcome = RunProcess(argv, "", capture);
  if (output != nullptr) *output = outcome.output;
  if (!outcome.started) {
    std::fprintf(stderr, "wordrt-kit session: cannot run %s: %s\n", argv[0].c_str(), ShownName(outcome.error).c_str());
    return 127;
  }
  return outcome.exitStatus;
}

}  // namespace

bool LoadStudyOrReport(const std::string& studyPath, Study& study) {
  std::vector<StudyFinding> findings;
  if (LoadStudy(studyPath, study, findings)) {
    // What a killed call left where the run log and the study table are
    // replaced goes first, whatever this call then decides.
    for (const std::string& folder : {study.folder, study.folder + "/runlogs", study.analysisFolder}) {
      RemoveDeadTemporaries(folder);
    }
    return true;
  }
  for (const StudyFinding& f : findings) ReportStudyFinding(study, f);
  return false;
}

void ReportStudyFinding(const Study& study, const StudyFinding& f) {
  if (f.line > 0) {
    std::fprintf(stderr, "%s:%d:%d: error: %s [%s]\n", ShownName(study.file).c_str(), f.line, f.column, ShownName(f.message).c_str(),
                 ShownName(f.code).c_str());
  } else {
    std::fprintf(stderr, "%s: error: %s [%s]\n", ShownName(study.file).c_str(), ShownName(f.message).c_str(), ShownName(f.code).c_str());
  }
}

bool MakeSubjectFiles(const Study& study, const std::string& subject, const std::string& folder,
                      SubjectFiles& files) {
  int number = SubjectNumber(study, subject);
  const std::string full = StimulusFileFor(study, subject);
  const std::string stimulusName = full.substr(full.rfind('/') + 1);
  files.stimulusFile = folder + "/" + stimulusName;
  files.manifest = ManifestNameFor(files.stimulusFile);
  files.summary = folder + "/" + stimulusName.substr(0, stimulusName.size() - 4) + "-lists.csv";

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
  lists.push_back(folder + "/" + study.name + "-s{subject}.dat");
  lists.push_back("--summary");
  lists.push_back(files.summary);
  lists.push_back(study.items);
  std::string output;
  if (RunKit(lists, true, &output) != 0) {
    std::fprintf(stderr, "wordrt-kit session: the subject's list could not be made; nothing was made or run\n");
    return false;
  }

  std::vector<std::string> check = {"check"};
  check.insert(check.end(), study.wordrtOptions.begin(), study.wordrtOptions.end());
  check.push_back(files.stimulusFile);
  if (RunKit(check, true, &output) != 0) {
    std::fprintf(stderr, "wordrt-kit session: the subject's stimulus file does not pass check; nothing was made or "
                 "run\n");
    return false;
  }

  std::string bytes, reason;
  bool read = ReadWholeFile(files.manifest, bytes, reason);
  CsvError error;
  std::optional<CsvTable> manifest = ParseCsv(bytes, error);
  if (!read || !manifest || manifest->rows.empty()) {
    std::fprintf(stderr, "wordrt-kit session: cannot read the manifest %s%s%s\n", ShownName(files.manifest).c_str(),
                 read ? "" : ": ", read ? "" : ShownName(reason).c_str());
    return false;
  }
  files.trials = static_cast<int>(manifest->rows.size());
  if (auto column = manifest->Column("list")) files.list = manifest->rows[0][*column];
  if (auto column = manifest->Column("seed")) files.seed = manifest->rows[0][*column];
  return true;
}

namespace {

// An option of the study with the subject and session put in.
std::string WithPlaceholders(std::string option, const std::string& subject, int session) {
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"{subject}", subject},
                                    std::pair<std::string, std::string>{"{session}", std::to_string(session)}}) {
    // The search goes on behind the inserted value, so a value that holds the placeholder itself
    // is not replaced without end.
    for (size_t at = option.find(name); at != std::string::npos; at = option.find(name, at + value.size())) {
      option.replace(at, name.size(), value);
    }
  }
  return option;
}

}  // namespace

std::vector<std::string> WordrtCommand(const Study& study, const std::string& subject, int session, int firstTrial,
                                       const std::string& stimulusFile) {
  std::string wordrt = study.wordrt;
  if (wordrt.empty()) {
    wordrt = FindWordrt();
    if (wordrt.empty()) wordrt = "wordrt";  // the run then says it cannot be found
  } else if (wordrt[0] != '/' && wordrt.find('/') != std::string::npos) {
    wordrt = study.folder + "/" + wordrt;
  }
  const std::string resultsFolder = SessionResultsFolder(study, session);
  std::string input = RelativePath(stimulusFile, resultsFolder);
  if (input.size() > kFileNameKept) {
    std::fprintf(stderr, "wordrt-kit session: the stimulus file's path from the results folder, %s, is longer than "
                 "the %zu characters wordrt keeps; put the folders closer together\n", ShownName(input).c_str(), kFileNameKept);
    return {};
  }
  std::vector<std::string> argv = {wordrt};
  bool timing = false;
  std::vector<std::string> options;
  for (const std::string& option : study.wordrtOptions) options.push_back(WithPlaceholders(option, subject, session));
  ApplyModeOptions(options);
  const double pause = CopyScreenSettings().pauseBeforeTrial;
  for (size_t k = 0; k < options.size(); ++k) {
    timing = timing || options[k] == "-timing";
    if (firstTrial > 1 && options[k] == "-pause") {
      ++k;  // placed again below, for the trials this session runs
      continue;
    }
    argv.push_back(options[k]);
  }
  // The break where it falls among the trials that remain; none when it
  // fell before them (or never falls on a trial, as 2.5 or 0).
  if (firstTrial > 1 && pause == static_cast<double>(static_cast<long>(pause)) && pause >= firstTrial) {
    argv.insert(argv.end(), {"-pause", std::to_string(static_cast<long>(pause) - firstTrial + 1)});
  }
  if (study.timingLogs && !timing) {
    argv.insert(argv.end(), {"-timing", study.name + "-s" + subject + "-timing.csv"});
  }
  argv.insert(argv.end(), {"-name", study.name, "-subject", subject, "-input", input});
  return argv;
}

std::vector<std::string> StudyResultsFiles(const Study& study) {
  std::vector<RunLogEntry> log;
  std::string error;
  ReadStudyRunLog(study, log, error);  // a log that cannot be read: the files by their names
  std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
  std::vector<std::string> found;
  // Goes by the study file's subjects, so a subject found only in the log adds no file.
  for (const std::string& subject : study.subjects) {
    auto history = histories.find(subject);
    // An entry alone is not enough, since StudyHistories makes one for a subject with no session
    // line too.
    if (history == histories.end() || history->second.sessions.empty()) {
      std::string file = ResultsFileFor(study, subject);
      if (Exists(file)) found.push_back(file);
      continue;
    }
    // A subject whose sessions are all voided adds nothing; the search by name above is only for
    // subjects without a logged session.
    for (const SessionRecord* s : history->second.Counting()) {
      // One that cannot be read goes in too: results then says why.
      if (s->records >= 0 || Exists(s->resultsPath)) found.push_back(s->resultsPath);
    }
  }
  return found;
}

int RefreshStudyTable(const Study& study, const std::string& command, const std::string& news) {
  std::string table = study.analysisFolder + "/" + study.name + "-trials.csv";
  // A subject run twice on two stations: which run counts is the lab's to
  // say, never the table's to guess.
  std::vector<RunLogEntry> log;
  std::string error;
  ReadStudyRunLog(study, log, error);
  const std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
  const std::vector<SessionConflict> conflicts = SessionConflicts(histories);
  for (const SessionConflict& conflict : conflicts) {
    std::fprintf(stderr, "wordrt-kit %s: the study table %s is not built: %s\n", ShownName(command).c_str(), ShownName(table).c_str(),
                 ShownName(DescribeConflict(study, conflict)).c_str());
  }
  if (!conflicts.empty()) return 1;
  std::vector<std::string> files = StudyResultsFiles(study);
  if (files.empty()) return 0;
  // A station that has run nothing yet has no analysis folder.
  if (std::string reason; !EnsureFolderPath(study.analysisFolder, reason)) {
    std::fprintf(stderr, "wordrt-kit %s: the study table is not made: cannot create %s: %s\n", command.c_str(),
                 study.analysisFolder.c_str(), reason.c_str());
    return 2;
  }
  // results writes the table whole or not at all (under a temporary name
  // first), so it can be given the table's own name; its messages then name
  // the file that is really there.
  std::vector<std::string> args = {"results", "--keep-going", "-o", table};
  for (const std::string& runLog : StudyRunLogFiles(study)) args.insert(args.end(), {"--run-log", runLog});
  args.insert(args.end(), files.begin(), files.end());
  std::vector<std::string> argv = {KitExecutable()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOutcome run = RunProcess(argv, "", true, true);
  if (!run.started) {
    std::fprintf(stderr, "wordrt-kit %s: cannot run %s: %s\n", command.c_str(), argv[0].c_str(), run.error.c_str());
    return 127;
  }
  // results' own lines, but an early end only where it is news: at the
  // session that made it. A file that a later session resumed is no news at
  // every table made after it (status shows who stopped).
  bool written = false;
  for (const std::string& line : Lines(run.output)) {
    if (line.find(" rows written to " + table) != std::string::npos) written = true;
    const std::string endedEarly = "(the run ended early)";
    const bool early = line.size() > endedEarly.size() &&
                       line.compare(line.size() - endedEarly.size(), endedEarly.size(), endedEarly) == 0;
    if (early && (news.empty() || line.find(news + ": ") == std::string::npos)) continue;
    if (line.find(" rows written to ") != std::string::npos) continue;  // said below in the kit's own words
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  const int status = run.exitStatus;
  if (status == 1 && written) {
    std::fprintf(stderr, "wordrt-kit %s: the study table %s holds only the valid records; see the errors above\n",
                 ShownName(command).c_str(), ShownName(table).c_str());
    return 1;
  }
  if (status != 0) {
    // Nothing of the new table was written (a full disk, a folder that may
    // not be written): the old one, if any, is as it was.
    std::fprintf(stderr, "wordrt-kit %s: the study table %s was not made again%s; %s makes it again\n",
                 ShownName(command).c_str(), ShownName(table).c_str(), Exists(table) ? " and lacks what came since it was made" : "",
                 IsFolder(study.folder + "/.git") ? ShownName("`wordrt-kit sync " + study.folder + "`").c_str()
                                                  : "the next session");
    return status;
  }
  std::printf("Study table: %s (%zu results file%s)\n", ShownName(table).c_str(), files.size(), files.size() == 1 ? "" : "s");
  return 0;
}

// For 120 trials with 1500 ms of waits, each takes 3000 ms and the text is "about 6 min (120
// trials of about 3.0 s)". Anything under a minute is shown as 1 min.
std::string ExpectedDuration(int trials, int waitsToOnsetMs) {
  const double perTrialMs = waitsToOnsetMs + 1500.0;
  const double minutes = trials * perTrialMs / 60000.0;
  char text[80];
  std::snprintf(text, sizeof text, "about %.0f min (%d trials of about %.1f s)", minutes < 1 ? 1.0 : minutes, trials,
                perTrialMs / 1000.0);
  return text;
}
