// The study's labels and voided sessions for the summary's report.
#include "kit/study/reportlabels.h"

#include <algorithm>
#include <map>

#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "kit/study/studyhistory.h"
#include "kit/study/studyrun.h"
#include "kit/study/studystore.h"

StudyReportLabels LabelForStudy(const std::string& studyPath, const Summary& summary) {
  StudyReportLabels out;
  Study study;
  if (!LoadStudyOrReport(studyPath, study)) {
    out.studyUnreadable = true;
    return out;
  }
  out.labelled = summary;
  std::map<std::string, std::string> labels(study.plan.conditions.begin(), study.plan.conditions.end());
  auto label = [&](std::string& cell) {
    auto found = labels.find(cell);
    if (found != labels.end()) cell = found->second + " (" + cell + ")";
  };
  Summary& labelled = out.labelled;
  for (std::string& c : labelled.conditions) label(c);
  for (TextTable* t : {&labelled.bySubjectCondition, &labelled.bySubjectConditionSide, &labelled.byCondition,
                       &labelled.byItem, &labelled.trimCounts}) {
    auto column = std::find(t->header.begin(), t->header.end(), "condition");
    if (column == t->header.end()) continue;
    size_t at = static_cast<size_t>(column - t->header.begin());
    for (std::vector<std::string>& row : t->rows) label(row[at]);
  }
  std::vector<RunLogEntry> log;
  if (!ReadStudyRunLog(study, log, out.why)) return out;
  const std::map<std::string, SubjectHistory> histories = StudyHistories(study, log);
  // While a session counts on two stations the table holds one run or the
  // other (as the station last built it): no report of the study until the
  // lab says which one counts.
  const std::vector<SessionConflict> conflicts = SessionConflicts(histories);
  if (!conflicts.empty()) {
    out.conflict = true;
    out.why = DescribeConflict(study, conflicts.front());
    return out;
  }
  for (const auto& [subject, history] : histories) {
    for (const SessionRecord& s : history.sessions) {
      if (s.voided) {
        // A shared study's session is named by its station too: two may share a number.
        const std::string where = IsStudyRepository(study.folder) ? " on " + s.station : "";
        out.voided.push_back("subject " + subject + ", session " + std::to_string(s.line.session) + where + " (" +
                             s.line.startTime + "): " + s.voidReason);
      }
    }
  }
  out.made = true;
  return out;
}
