// Changes to a study's inputs since its first session: the study file and
// the items file, by SHA-256, and what changed in them, read from copies the
// sessions keep in the station's state folder (files/, named by their
// SHA-256; see StationStateFolder).
#pragma once
#include <string>
#include <vector>

#include "kit/study/runlog.h"
#include "kit/study/study.h"

struct StudyFingerprint {
  std::string studySha256;
  std::string itemsSha256;
  std::string listsSettings;  // "seed=7 lists=2 max_run=answer=3 min_gap="
  std::string error;          // "cannot read FILE: reason" when an input could not be read for its hash

  bool operator==(const StudyFingerprint& o) const {
    return studySha256 == o.studySha256 && itemsSha256 == o.itemsSha256;
  }
};

// The study's inputs as they are now.
StudyFingerprint Fingerprint(const Study& study);

// The inputs that count: those of the last accepted change, else of the
// first session that logged them. False when no line logged them (a new
// study, or a log older than the columns).
bool BaselineFingerprint(const std::vector<RunLogEntry>& log, StudyFingerprint& baseline);

// One line per change from baseline to now, naming the file and what
// changed in it (a key of the study file and its two values; items added,
// removed or edited). Empty when nothing changed.
std::vector<std::string> DescribeChanges(const Study& study, const StudyFingerprint& baseline,
                                         const StudyFingerprint& now);

// Keeps copies of the study file and the items file as they are now, for a
// later DescribeChanges: this station's own, and in a git study the ones in
// STUDY/kept/STATION/ (named by their SHA-256) that are committed with the session,
// so that every station can name any change. False (error set) when they
// cannot be written.
bool KeepInputCopies(const Study& study, const StudyFingerprint& now, std::string& error);
// The folder of this station's copies that every station has (STUDY/kept/STATION in a git study, ""
// in a plain one), and the paths of the copies of now's inputs there.
std::string SharedCopiesFolder(const Study& study);
std::vector<std::string> SharedInputCopies(const Study& study, const StudyFingerprint& now);
