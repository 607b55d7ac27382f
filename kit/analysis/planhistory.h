// Which plan each session ran under: the plan hash every session line
// records, grouped over the sessions that count, with the lines that changed
// from one plan to the next (read from the copies the sessions keep), so
// that `analyse` can name every plan the analysed subjects ran under, and
// whatever station made a change.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "kit/study/studyhistory.h"

struct PlanUse {
  std::string sha256;                 // "" for sessions that ran without a plan
  std::vector<std::string> sessions;  // "01" for session 1, "02 session 2" for later ones
  std::string firstTime;              // the first of those sessions' start
  std::string firstStation;
  // The lines that changed from the plan before it ("- line", "+ line");
  // empty for the first plan or when the lines of either are not kept.
  std::vector<std::string> changes;
  bool linesKept = false;
};

// The plans of the sessions that count, in the order of their first use.
std::vector<PlanUse> PlansOfSessions(const Study& study, const std::map<std::string, SubjectHistory>& histories);

// The lines of the plan of that hash, from a copy a session kept (this
// station's, or another's in the study's kept/ folder when its lines have
// that hash). False when none is kept.
bool KeptPlanLines(const Study& study, const std::string& planSha256, std::vector<std::string>& lines);

// The plans in words, one paragraph each: hash, sessions, the lines changed.
std::string DescribePlans(const std::vector<PlanUse>& plans);
