// What a study adds to the summary's report: the lab's labels in place of
// the condition codes, and the voided sessions with their reasons. The CSV
// tables keep the codes.
#pragma once
#include <string>
#include <vector>

#include "kit/tables/summary.h"

struct StudyReportLabels {
  bool made = false;
  // Not made: true when the study file itself could not be read (its
  // findings printed already), else why, in words.
  bool studyUnreadable = false;
  bool conflict = false;  // a session counts on two stations: no report until the lab says which
  std::string why;
  Summary labelled;                 // the summary with the study's labels
  std::vector<std::string> voided;  // "subject S, session N (START): REASON"
};

StudyReportLabels LabelForStudy(const std::string& studyPath, const Summary& summary);
