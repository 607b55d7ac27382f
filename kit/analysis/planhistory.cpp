// The plans a study's sessions ran under.
#include "kit/analysis/planhistory.h"

#include <algorithm>

#include "kit/analysis/plan.h"
#include "kit/base/file.h"
#include "kit/base/sha256.h"

namespace {

// Groups the counting sessions by the plan hash they recorded and finds what changed from one plan
// to the next. PlansOfSessions orders the sessions by start, opens a group at a hash's first use,
// then gets the lines behind the hashes from KeptPlanLines and compares neighbouring groups;
// DescribePlans turns the groups into text. The splitting here treats a line feed as the end of a
// line, so "a\nb\n" gives two lines and no empty third.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool KeptPlanLines(const Study& study, const std::string& planSha256, std::vector<std::string>& lines) {
  // The copy's file name holds the first 12 characters of the hash, so a shorter one, such as the
  // empty hash of a session without a plan, can name no copy.
  if (planSha256.size() < 12) return false;
  std::vector<std::string> places;
  std::vector<std::string> stations;
  std::string reason, text;
  if (ListFolder(study.folder + "/kept", stations, reason)) {
    for (const std::string& station : stations) places.push_back(study.folder + "/kept/" + station);
  }
  places.push_back(study.analysisFolder);  // where an earlier kit kept them
  for (const std::string& place : places) {
    // A copy counts only when its lines are the plan of that hash.
    // (another station's copy: read as a file it sent, no link, bounded)
    if (ReadPulledFile(place + "/plan-" + planSha256.substr(0, 12) + ".txt", kMostStudyFileBytes, text, reason) &&
        Sha256Hex(text) == planSha256) {
      lines = SplitLines(text);
      return true;
    }
  }
  return false;
}

std::vector<PlanUse> PlansOfSessions(const Study& study, const std::map<std::string, SubjectHistory>& histories) {
  std::vector<const SessionRecord*> sessions;
  for (const auto& [subject, history] : histories) {
    for (const SessionRecord* s : history.Counting()) sessions.push_back(s);
  }
  // The sort is stable, so sessions with equal start times keep the order of the subjects in the
  // map.
  std::stable_sort(sessions.begin(), sessions.end(), [](const SessionRecord* a, const SessionRecord* b) {
    return a->line.startTime < b->line.startTime;
  });
  std::vector<PlanUse> plans;
  for (const SessionRecord* s : sessions) {
    // A hash seen before joins its old group even when another plan ran in between: plans A, B, A
    // give two groups, and the first holds both runs of A.
    auto use = std::find_if(plans.begin(), plans.end(), [&](const PlanUse& p) { return p.sha256 == s->line.planSha256; });
    if (use == plans.end()) {
      PlanUse added;
      added.sha256 = s->line.planSha256;
      added.firstTime = s->line.startTime;
      added.firstStation = s->station;
      plans.push_back(added);
      // push_back may move the elements, so the iterator is taken afresh before it is used below.
      use = plans.end() - 1;
    }
    use->sessions.push_back(s->line.subject +
                            (s->line.session > 1 ? " session " + std::to_string(s->line.session) : ""));
  }
  std::vector<std::string> before;
  bool beforeKept = false;
  for (PlanUse& plan : plans) {
    std::vector<std::string> lines;
    plan.linesKept = !plan.sha256.empty() && KeptPlanLines(study, plan.sha256, lines);
    // Naming a change needs the lines of both plans. With plan A, then no plan, then plan B, B
    // gets no changes, since the group before it has no lines.
    if (plan.linesKept && beforeKept) plan.changes = PlanChanges(before, lines);
    before = lines;
    beforeKept = plan.linesKept;
  }
  return plans;
}

std::string DescribePlans(const std::vector<PlanUse>& plans) {
  std::string text;
  for (size_t k = 0; k < plans.size(); ++k) {
    const PlanUse& p = plans[k];
    std::string who;
    for (const std::string& s : p.sessions) who += (who.empty() ? "" : ", ") + s;
    text += (k == 0 ? "" : "\n") + std::string("plan ") +
            (p.sha256.empty() ? "(none: these sessions ran without a plan)" : p.sha256.substr(0, 12)) + ", from " +
            p.firstTime + " on " + p.firstStation + ": subjects " + who;
    // A step to or from running without a plan gets no note here, since one side has no lines to
    // compare.
    if (k > 0 && !p.sha256.empty() && !plans[k - 1].sha256.empty()) {
      if (p.changes.empty()) {
        text += "\n  (the lines of " + std::string(p.linesKept ? "the plan before it" : "this plan") +
                " are not kept, so the change cannot be named)";
      }
      for (const std::string& change : p.changes) text += "\n  " + change;
    }
  }
  return text;
}
