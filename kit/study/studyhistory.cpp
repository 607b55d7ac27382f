// The run log read per subject.
#include "kit/study/studyhistory.h"

#include <algorithm>

#include "kit/base/subprocess.h"
#include "kit/lists/manifest.h"
#include "kit/study/pulledsafety.h"
#include "kit/study/studystore.h"

// The one filter behind NextTrial, ListLength, SessionConflicts and StudyResultsFiles, so that
// they agree on which sessions count. The pointers returned point into sessions and hold only
// while that vector is neither changed nor destroyed.
std::vector<const SessionRecord*> SubjectHistory::Counting() const {
  std::vector<const SessionRecord*> counting;
  for (const SessionRecord& s : sessions) {
    // A line that logged no results file (wordrt ended before it made one)
    // leaves nothing to count; an older log's line always had one.
    bool madeFile = !s.line.resultsSha256Logged || !s.line.resultsSha256.empty() || s.records >= 0;
    if (!s.voided && madeFile) counting.push_back(&s);
  }
  return counting;
}

// Joins the counting sessions' trial ranges from trial 1 and stops at the first gap. Sessions of
// 40 trials from 1 and 20 from 41 give 61; with the first one voided, 41 to 60 no longer connects
// to trial 1 and the answer is 1 again.
int SubjectHistory::NextTrial() const {
  std::vector<std::pair<int, int>> spans;  // first trial, trials
  for (const SessionRecord* s : Counting()) {
    // The records found in the file win over the logged count, which stands in only when records
    // is negative.
    int trials = s->records >= 0 ? s->records : s->line.trialsRecorded;
    spans.emplace_back(s->line.firstTrial, trials);
  }
  std::sort(spans.begin(), spans.end());
  int next = 1;
  for (const auto& [first, trials] : spans) {
    // The ranges are sorted by first trial, so once one starts beyond next, no later one can close
    // the gap.
    if (first > next) break;
    // max keeps an overlapping range from pulling next back: after trials 1 to 40, a range of 10
    // from trial 5 ends before 15 and next stays 41.
    next = std::max(next, first + trials);
  }
  return next;
}

std::string StationFolder(const Study& study, const std::string& folder) {
  return IsStudyRepository(study.folder) ? folder + "/" + StationName(study.folder) : folder;
}

std::string SessionResultsFolder(const Study& study, int session) {
  const std::string folder = StationFolder(study, study.resultsFolder);
  return session <= 1 ? folder : folder + "/session" + std::to_string(session);
}

std::string SessionStimuliFolder(const Study& study, int session) {
  const std::string folder = StationFolder(study, study.stimuliFolder);
  return session <= 1 ? folder : folder + "/session" + std::to_string(session);
}

std::string LoggedPath(const Study& study, const std::string& path) {
  if (!PathLeavingStudy(study.folder, "path", path).empty()) return "";
  return path.empty() || path[0] == '/' ? path : study.folder + "/" + path;
}

std::string SessionResultsFile(const Study& study, const std::string& subject, int session) {
  std::string first = ResultsFileFor(study, subject);
  // Only the file name, with its leading slash, comes from ResultsFileFor; the folder alone tells
  // a subject's sessions apart. That path must hold a slash, since substr throws when rfind finds
  // none.
  return SessionResultsFolder(study, session) + first.substr(first.rfind('/'));
}

std::string InStudyFolder(const Study& study, const std::string& path) {
  // The closing slash keeps /data/study2/x from passing as a path inside /data/study.
  std::string prefix = study.folder + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}

int ListLength(const Study& study, const std::string& subject, const SubjectHistory& history) {
  std::string stimuli = StimulusFileFor(study, subject);
  for (const SessionRecord* s : history.Counting()) {
    // A session that began further on in the list, or logged no stimulus file, cannot give the
    // whole list's length and is passed over.
    if (s->line.firstTrial == 1 && !s->line.stimulusFile.empty()) {
      stimuli = LoggedPath(study, s->line.stimulusFile);
      break;
    }
  }
  std::string error;
  std::optional<Manifest> manifest = ReadManifest(ManifestNameFor(stimuli), error);
  return manifest ? static_cast<int>(manifest->rows.size()) : -1;
}

std::map<std::string, SubjectHistory> StudyHistories(const Study& study, const std::vector<RunLogEntry>& log) {
  std::map<std::string, SubjectHistory> histories;
  // Sessions first, then the voids: a void always follows the session it
  // takes back, but two stations' lines of one second may read in either
  // order.
  for (const RunLogEntry& e : log) {
    SubjectHistory& h = histories[e.subject];
    if (e.event == kEventSession) {
      SessionRecord s;
      s.line = e;
      s.station = e.station.empty() ? e.host : e.station;
      if (!e.resultsFile.empty()) {
        s.resultsPath = LoggedPath(study, e.resultsFile);
        // A cell another station wrote that leads out of the study is
        // never opened.
        s.unreadable = PathLeavingStudy(study.folder, "results_file", e.resultsFile);
      } else {
        s.resultsPath = ResultsFileFor(study, e.subject);  // an older log: the one name there was
      }
      if (s.unreadable.empty()) s.records = CountResultRecords(s.resultsPath, &s.unreadable);
      // A file run again under the same name (moved aside by hand, in the
      // days before void) replaced the earlier session's.
      for (SessionRecord& earlier : h.sessions) {
        if (!earlier.voided && earlier.resultsPath == s.resultsPath) {
          earlier.voided = true;
          earlier.voidReason = "its results file was replaced by session " + std::to_string(e.session) + "'s";
          earlier.records = -1;
        }
      }
      h.sessions.push_back(s);
      h.lastSession = std::max(h.lastSession, e.session);
    }
  }
  const bool shared = IsStudyRepository(study.folder);
  const std::string self = shared ? StationName(study.folder) : "";
  for (const RunLogEntry& e : log) {
    SubjectHistory& h = histories[e.subject];
    if (e.event == kEventVoid) {
      const std::string named = e.resultsFile.empty() ? "" : LoggedPath(study, e.resultsFile);
      bool byFile = false;
      for (const SessionRecord& s : h.sessions) byFile = byFile || (s.line.session == e.session && s.resultsPath == named);
      for (SessionRecord& s : h.sessions) {
        if (s.line.session == e.session && (!byFile || s.resultsPath == named)) {
          s.voidReason = e.note;
          s.voidStation = e.station.empty() ? e.host : e.station;
          // Another station's void counts here once its move of the files
          // has arrived; this station's own void line is its own decision
          // (a void killed halfway moves the rest when run again).
          if (s.records >= 0 && !s.voided && shared && s.voidStation != self) {
            s.voidPending = true;
            continue;
          }
          s.voided = true;
          s.voidPending = false;
          s.records = -1;  // its files went to void/
        }
      }
    }
  }
  return histories;
}

// Voided sessions are left out by Counting, so voiding all but one run ends the conflict. The
// records point into histories, which must outlive the result.
std::vector<SessionConflict> SessionConflicts(const std::map<std::string, SubjectHistory>& histories) {
  std::vector<SessionConflict> conflicts;
  for (const auto& [subject, history] : histories) {
    std::map<int, std::vector<const SessionRecord*>> bySession;
    for (const SessionRecord* s : history.Counting()) bySession[s->line.session].push_back(s);
    for (const auto& [session, records] : bySession) {
      if (records.size() > 1) conflicts.push_back({subject, session, records});
    }
  }
  return conflicts;
}

// Needs at least one record, because back() and front() are taken; SessionConflicts gives two or
// more.
std::string DescribeConflict(const Study& study, const SessionConflict& conflict) {
  std::string text = "subject " + conflict.subject + " ran session " + std::to_string(conflict.session) + " on " +
                     std::to_string(conflict.records.size()) + " stations:";
  for (const SessionRecord* s : conflict.records) {
    text += " " + s->station + " at " + s->line.startTime + " (" + InStudyFolder(study, s->resultsPath) + ", " +
            std::to_string(s->records) + (s->records == 1 ? " trial)" : " trials)") +
            (s == conflict.records.back() ? ";" : ",");
  }
  const SessionRecord* last = conflict.records.back();
  text += " the files are all kept; mark each one that does not count with `wordrt-kit void " +
          ShellLine({study.folder}) + " " + conflict.subject + " --session " + std::to_string(conflict.session) +
          " --station " + last->station + " --why \"...\"` (or --station " + conflict.records.front()->station + ")";
  return text;
}
