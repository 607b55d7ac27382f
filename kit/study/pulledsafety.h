// What a station of a shared study takes from the files other stations send
// (git pull): data, never a command. The program it runs is its own (its
// local settings, never the study file's), the paths a study file names stay
// inside the study folder, and the kit writes nothing through a symbolic
// link that leads out of it. A study folder that is not a repository is the
// lab's own and keeps its absolute paths and its study file's wordrt.
#pragma once
#include <string>
#include <vector>

#include "kit/study/study.h"
#include "kit/study/studychanges.h"

// Why path (as the study file gives it, for the key named) may not be used
// in the shared study in folder: an absolute path, a '..' step, or a part of
// it that is a symbolic link leading out of the folder. "" when it stays
// inside, and always in a folder that is not a repository.
std::string PathLeavingStudy(const std::string& folder, const std::string& key, const std::string& path);

// Whether the kit may write the files and folders of paths (absolute, inside
// the study folder): no part of any of them that exists is a symbolic link
// leading out of the study. False with the first such path in error. True in
// a folder that is not a repository.
bool WritesStayInside(const Study& study, const std::vector<std::string>& paths, std::string& error);

// The paths every command that writes into a study may write: the station's
// state folder, the run logs, the voided sessions' folder, the stimuli,
// results and analysis folders.
std::vector<std::string> StudyWritePaths(const Study& study);

// The wordrt this station runs for study: in a shared study its own setting
// (else the one beside the kit, then on PATH), whatever the study file says;
// in a plain study the study file's, as WordrtCommand takes it. False with a
// finding (the study file's `wordrt` line and column) when the study file
// names another program than the station's (a change pulled from another
// station, or a study file written elsewhere), or when the station's setting
// lies inside the study folder, where sync changes files.
bool StationProgram(const Study& study, std::string& program, StudyFinding& finding);

// For the study's inputs that differ from baseline, one line each naming
// where the change came from: this station (not committed, or a commit it
// made), or a commit from the shared store with the name its author gives
// (said as such: a commit's author is text, not proof). Empty in a folder
// that is not a repository.
std::vector<std::string> WhoChangedInputs(const Study& study, const StudyFingerprint& baseline,
                                          const StudyFingerprint& now);
