// A browser run taken into the study like a station's session.
#include "kit/study/webimport.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "kit/base/sha256.h"
#include "kit/base/subprocess.h"
#include "kit/lists/manifest.h"
#include "kit/study/runlog.h"
#include "kit/study/sessionlock.h"
#include "kit/study/studychanges.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studyrun.h"
#include "kit/study/studystore.h"
#include "kit/study/webrun.h"
#include "kit/wordrt/resultsfile.h"

namespace {

// Takes the record of one browser run, checks it against the study, and files its results, timing
// log and manifest with a line in the run log. ImportWebRun first parses the record and compares
// names, subject and contents with what the study expects, then makes the subject's list again in
// a scratch folder to compare hashes. Nothing is written to the study's results or run log until
// these checks have passed. The history check, the file writes and the log line then happen under
// the study's lock, with the log line last, so that files whose line could not be added are
// removed again. StoreSessionFiles gets the written paths at the end.
constexpr const char* kWebStation = "web";
constexpr int kBreakStop = 255;

// Cleans up on every return path of ImportWebRun. The remade list and its manifest live here, so
// whatever is needed from them has to be read before this goes out of scope.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    if (path.empty()) return;
    std::vector<std::string> names;
    std::string ignored;
    if (ListFolder(path, names, ignored)) {
      for (const std::string& name : names) RemoveFile(path + "/" + name, ignored);
    }
    RemoveFolder(path, ignored);
  }
};

// For a record that does not fit the study as it stands; the message starts with the record's
// path. Failed is for trouble in the kit's own work, such as a lock, a folder or a log.
WebImportResult Refused(const std::string& path, const std::string& why) {
  WebImportResult r;
  r.outcome = WebImportOutcome::kRefused;
  r.message = path + ": " + why;
  return r;
}

WebImportResult Failed(const std::string& why) {
  WebImportResult r;
  r.outcome = WebImportOutcome::kFailed;
  r.message = why;
  return r;
}

// The timing log's first line must be the runner's and name the results file.
bool TimingLogFits(const std::string& bytes, const std::string& resultsName) {
  const std::string mark = "# wordrt timing log ";
  const size_t end = bytes.find("\r\n");
  if (bytes.compare(0, mark.size(), mark) != 0 || end == std::string::npos) return false;
  // The added spaces let a field match whole even at the end of the line: "results=a.csv" is found
  // as the last field, but not inside "results=a.csv.old".
  const std::string header = " " + bytes.substr(0, end) + " ";
  return header.find(" results=" + resultsName + " ") != std::string::npos;
}

std::string Plural(int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

// In a study shared through git, a station writes only in its own part of
// the folders and its own run log: the browser's runs it takes go in its
// part (results/STATION/web) under its own name, the note telling the
// browser; in a plain study folder, under results/web and station "web".
std::string WebResultsFolder(const Study& study, int session) {
  const std::string folder = StationFolder(study, study.resultsFolder) + "/" + kWebStation;
  // Session 1 has no subfolder of its own; session 2 goes to web/session2.
  return session <= 1 ? folder : folder + "/session" + std::to_string(session);
}

WebImportResult ImportWebRun(const Study& study, const std::string& recordPath, const std::string& planSha256) {
  // 1. The record, read strictly and checked against the study.
  std::string text, reason;
  // One byte more than the limit is asked for, so that an oversized file reaches ParseWebRun as
  // too large instead of being cut to a length it would accept.
  if (!ReadFileHead(recordPath, kWebRunMaxBytes + 1, text, reason)) return Refused(recordPath, "cannot be read: " + reason);
  WebRunRecord run;
  if (!ParseWebRun(text, run, reason)) return Refused(recordPath, reason);
  if (run.study != study.name) {
    return Refused(recordPath, "is a run of study '" + run.study + "', not of " + study.name);
  }
  const std::string subject = CanonicalSubject(study, run.subject);
  // The subject has to be written in its canonical form already; another spelling of a known
  // subject is refused, not corrected.
  if (subject.empty() || subject != run.subject) {
    return Refused(recordPath, "subject '" + run.subject + "' is not one that " + study.file + " allows");
  }
  const std::string resultsName = BaseName(ResultsFileFor(study, subject));
  const std::string listName = BaseName(StimulusFileFor(study, subject));
  const WebArguments arguments = WebRunArguments(study, subject, listName);
  if (arguments.argv.empty()) return Failed("subject " + subject + "'s command line cannot be made");
  const std::string* results = nullptr;
  const std::string* timing = nullptr;
  // The expected names come from the study, never from the record, so the record cannot choose
  // where its files go. ParseWebRun refuses repeated names, so each pointer is set at most once;
  // both point into run.files, which must stay unchanged while they are used.
  for (const auto& [name, bytes] : run.files) {
    if (name == resultsName) {
      results = &bytes;
    } else if (name == arguments.timingLog) {
      timing = &bytes;
    } else {
      return Refused(recordPath, "holds " + name + ", which is neither " + resultsName + " nor " + arguments.timingLog);
    }
  }
  if (results == nullptr) {
    return Refused(recordPath, "holds no results file " + resultsName + " (the page was left before a trial was answered)");
  }
  std::vector<ResultRecord> records;
  ResultsFileError bad;
  if (!ParseResultsFile(*results, records, bad)) {
    return Refused(recordPath, "its results file " + resultsName + " cannot be read: line " + std::to_string(bad.line) +
                                   ": " + bad.message);
  }
  if (timing != nullptr && !TimingLogFits(*timing, resultsName)) {
    return Refused(recordPath, "its timing log " + arguments.timingLog + " is not the one of " + resultsName);
  }
  // A run that did not end has its timing log as far as the runner wrote it
  // out: the line it was writing is cut off at its last whole line.
  std::string timingKept = timing != nullptr ? *timing : "";
  bool timingCut = false;
  if (timing != nullptr && timingKept.size() >= 2 && timingKept.compare(timingKept.size() - 2, 2, "\r\n") != 0) {
    if (run.state == "finished") {
      return Refused(recordPath, "its timing log " + arguments.timingLog + " ends inside a line, though the run ended");
    }
    // TimingLogFits has already found a "\r\n" after the header, so rfind succeeds here. A log
    // "H\r\nA\r\nB,1" is kept as "H\r\nA\r\n".
    timingKept.erase(timingKept.rfind("\r\n") + 2);
    timingCut = true;
  }

  // 2. The list the study makes for the subject must be the one the page ran.
  ScratchFolder scratch;
  const char* tmp = std::getenv("TMPDIR");
  if (!MakeTemporaryFolder(std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/wordrt-import-",
                           scratch.path, reason)) {
    return Failed("cannot make a scratch folder: " + reason);
  }
  SubjectFiles made;
  if (!MakeSubjectFiles(study, subject, scratch.path, made)) return Failed("subject " + subject + "'s list could not be made");
  // Results mean something only beside the list that was shown, so an equal hash is required
  // before the study's present list, seed and manifest are recorded for this run.
  const std::string listSha256 = Sha256OfFile(made.stimulusFile);
  if (run.stimulusSha256 != listSha256) {
    return Refused(recordPath, "ran another list than the one the study makes for subject " + subject +
                                   " now (the study or its items changed since `wordrt-kit web`)");
  }
  std::string manifestError;
  std::optional<Manifest> manifest = ReadManifest(made.manifest, manifestError);
  if (!manifest) return Failed("cannot read the list's manifest: " + manifestError);

  // 3. Under the study's lock: the subject's history, the files, the line.
  std::vector<std::string> written;
  RunLogEntry entry;
  std::string resultsFile;
  {
    // The lock spans this block, from reading the log to appending to it. Otherwise two imports
    // could both find the subject without a run and take the same session number.
    HeldLock lock;
    if (!LockStudy(study, lock, reason)) return Failed(reason);
    std::vector<RunLogEntry> log;
    if (!ReadStudyRunLog(study, log, reason)) return Failed(reason);
    std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
    // For a subject with no runs, operator[] inserts an empty history, which passes the check
    // below.
    const SubjectHistory& history = histories[subject];
    if (!history.Counting().empty()) {
      const SessionRecord& last = *history.Counting().back();
      return Refused(recordPath, "subject " + subject + " has run already: " + last.resultsPath + " (session " +
                                     std::to_string(last.line.session) + ", " + Plural(last.records, "trial") +
                                     "); wordrt-kit void takes a session back");
    }
    // The number follows the last session and not the count of sessions that still count: if
    // session 1 no longer counts, this run becomes session 2 and gets its own folder.
    const int session = history.lastSession + 1;
    const std::string folder = WebResultsFolder(study, session);
    resultsFile = folder + "/" + resultsName;
    if (Exists(resultsFile)) {
      return Refused(recordPath, resultsFile + " exists already, and no session of the run log made it; move it away");
    }
    // Taken before any file is written, so an error here leaves nothing to undo.
    const StudyFingerprint inputs = Fingerprint(study);
    if (!inputs.error.empty()) return Failed(inputs.error);
    // Parents come before the folders inside them. For session 1 the last two paths are the same.
    for (const std::string& path : {study.analysisFolder, study.resultsFolder, StationFolder(study, study.resultsFolder),
                                    WebResultsFolder(study, 1), folder}) {
      if (!EnsureFolder(path, reason)) return Failed("cannot create " + path + ": " + reason);
    }
    // Remembers each path only once its write has succeeded, so that undoing a failed import
    // removes files this import wrote and leaves one that was already there.
    auto write = [&](const std::string& path, const std::string& bytes) {
      if (!WriteNewFile(path, bytes, reason)) return false;
      written.push_back(path);
      return true;
    };
    const std::string timingFile = folder + "/" + arguments.timingLog;
    const std::string manifestFile = folder + "/" + ManifestBesideResultsFor(study, subject);
    if (!write(resultsFile, *results) || (timing != nullptr && !write(timingFile, timingKept)) ||
        !ReplaceFile(manifestFile, ManifestText(*manifest), reason)) {
      for (const std::string& path : written) RemoveFile(path, reason);
      return Failed("cannot write the run's files in " + folder + ": " + reason);
    }
    written.push_back(manifestFile);

    // A time of 0 counts as not given: the start then becomes the time of import, and a missing
    // end becomes the start.
    entry.startTime = run.startSeconds > 0 ? Iso8601(run.startSeconds) : NowIso8601();
    entry.endTime = run.endSeconds > 0 ? Iso8601(run.endSeconds) : entry.startTime;
    entry.host = "browser";
    entry.station = IsStudyRepository(study.folder) ? StationName(study.folder) : kWebStation;
    entry.subject = subject;
    entry.list = made.list;
    entry.seed = made.seed;
    // Logs the place the study has for this list, since the scratch copy is gone after the import.
    entry.stimulusFile = InStudyFolder(study, StimulusFileFor(study, subject));
    entry.stimulusSha256 = listSha256;
    // WebRunArguments leaves out the program's name, so it is put back to log a full command line.
    std::vector<std::string> command = {"wordrt"};
    command.insert(command.end(), arguments.argv.begin(), arguments.argv.end());
    entry.wordrtCommand = ShellLine(command);
    entry.wordrtSha256 = run.runnerSha256;
    entry.wordrtVersion = WORDRT_VERSION;  // the page is built with the kit
    entry.kitVersion = WORDRT_VERSION;
    // ParseWebRun turns an empty exit status into -1, which is logged as 255.
    entry.exitStatus = run.exitStatus >= 0 ? run.exitStatus : kBreakStop;
    entry.trialsRecorded = static_cast<int>(records.size());
    entry.resultsSha256 = Sha256Hex(*results);
    entry.session = session;
    entry.firstTrial = 1;
    entry.resultsFile = InStudyFolder(study, resultsFile);
    entry.studySha256 = inputs.studySha256;
    entry.itemsSha256 = inputs.itemsSha256;
    entry.listsSettings = inputs.listsSettings;
    entry.planSha256 = planSha256;
    entry.note = "browser " + (run.browser.empty() ? std::string("unknown") : run.browser);
    if (!run.check.empty()) entry.note += "; screen check " + run.check;
    if (run.state == "unfinished") entry.note += "; the page was left before the end";
    if (timingCut) entry.note += "; the timing log's last line was cut off";
    // The log line makes the session count, so it comes after the files: a line never points to
    // results that were not written, and if it cannot be added the files are removed.
    if (!AppendRunLog(RunLogFor(study), entry)) {
      for (const std::string& path : written) RemoveFile(path, reason);
      return Failed("cannot append to " + RunLogFor(study) + "; nothing was taken");
    }
    // Added only now, after the last undo loop; any earlier, a failed import would delete the
    // study's run log along with its own files.
    written.push_back(RunLogFor(study));
  }

  WebImportResult r;
  r.outcome = WebImportOutcome::kImported;
  r.subject = subject;
  r.resultsFile = resultsFile;
  r.trials = entry.trialsRecorded;
  r.session = entry.session;
  r.message = "subject " + subject + " (" + run.state + ", " + Plural(r.trials, "trial") + ", " +
              (run.browser.empty() ? "unknown browser" : run.browser) + ") into " + resultsFile;
  // Runs after the lock's block, with the results, manifest, run log and, if there was one, the
  // timing log.
  StoreSessionFiles(study, written, "Browser session " + std::to_string(entry.session) + " of subject " + subject + ": " +
                                        Plural(r.trials, "trial") + ", " + run.state);
  return r;
}
