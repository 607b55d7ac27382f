// The study's shared store: the study folder is a git repository, every
// session is one commit of its files, and the stations of a study are clones
// of one repository that they push to and pull from ("origin"). The git
// command-line program does the work; a study folder without a repository
// (made where git was missing) runs sessions as before, just unshared.
//
// Every file is kept byte for byte as written (.gitattributes: no line-end
// conversion, whatever core.autocrlf says), the run log merges by keeping
// the lines both sides appended, and nothing is ever forced or rebased.
#pragma once
#include <string>
#include <vector>

#include "kit/study/study.h"

// The message for a machine without git.
extern const char kGitMissing[];

// Whether the git program can be run from PATH.
bool GitFound();

// Whether folder is the top of a git repository of its own (folder/.git).
bool IsStudyRepository(const std::string& folder);

// The .gitattributes and .gitignore every study repository has.
std::string StudyGitAttributes();
std::string StudyGitIgnore();

// Makes folder (a new study holding the files named in files, relative to it)
// a repository with .gitattributes and .gitignore, and commits them all as
// the study's first commit. False with error set when git fails.
bool MakeStudyRepository(const std::string& folder, const std::vector<std::string>& files, const std::string& message,
                         std::string& error);

// The station's name: the clone's local setting wordrt-kit.station, else the
// machine's host name, in the form ValidStationName allows (any other
// character as '-'). It is the author and committer of the station's
// commits, and names its run log and its folders of results and stimuli.
std::string StationName(const std::string& folder);

// Whether name can name a station (and a file): 1 to 40 of A-Z, a-z, 0-9,
// '.', '_' and '-', not beginning with '.' or '-'. False with the reason.
bool ValidStationName(const std::string& name, std::string& reason);

// Clones the study at url into folder (which must not exist) for the
// station name, kept in the clone's local settings. False with error set.
bool CloneForStation(const std::string& url, const std::string& folder, const std::string& name, std::string& error);

// After a session: commits files (absolute, or relative to the study folder;
// those that do not exist are left out) as one commit with message, then
// tries to push it. Prints one line on what became of the data: sent to the
// shared store, kept in the study's repository (none to send to), or
// waiting on this station (the store cannot be reached, or another station
// sent first). Does nothing in a study folder that is not a repository.
// False only when the commit itself failed (the files are as the session
// left them on disk).
bool StoreSessionFiles(const Study& study, const std::vector<std::string>& files, const std::string& message);

// After a void: the same for its files, as one commit sent like a session's
// (every station receives the decision): the run log, the voided session's
// files where they were (their removal) and where they went. False only when
// the commit failed.
bool StoreVoidFiles(const Study& study, const std::vector<std::string>& files, const std::string& message);

// This station's commits that the shared store did not have when it was
// last reached (no network is asked), oldest first, each as "HASH MESSAGE".
// False with why set when that cannot be told: no git, no shared store, no
// branch.
bool UnsentCommits(const Study& study, std::vector<std::string>& commits, std::string& why);

// When the shared store, as this station last saw it, got station's latest
// commit (ISO 8601, its committer's time); "" when none of it is known.
std::string LastStoredCommit(const Study& study, const std::string& station);

// `sync`: fetches the shared store, merges what other stations sent (a
// merge commit, never a rebase), and pushes what waits here, never forced;
// a push that another station beat is fetched, merged and tried again. A
// merge that would have to join two versions of one file is undone, its
// files named in error. Prints what it received and sent. False with error
// set when something is left to do (a rerun finishes it).
bool SyncStudy(const Study& study, std::string& error);

// The steps `sync`, `session STUDY next` and `release` are made of. Each is
// called with the study's lock held (LockStudy) and does nothing of git's
// in a study folder that is not a repository.
enum class StoreResult {
  kDone,         // done (or nothing to do)
  kNoStore,      // the repository has no shared store (no remote origin)
  kUnreachable,  // the store cannot be reached: what this station has waits here
  kRejected,     // the store has commits of other stations this one lacks
  kFailed,       // git failed otherwise (error says why)
};

// Whether the study folder is a repository with a shared store.
bool HasSharedStore(const Study& study);

// Fetches the store and merges what other stations sent (a merge commit,
// never a rebase); a merge that would have to join two versions of one file
// is undone and kFailed names the files. received: the commits taken in.
StoreResult ReceiveFromStore(const Study& study, int& received, std::string& error);

// Commits files (absolute or relative to the study folder; those missing
// are left out) as one commit with message, and nothing else that is staged.
// commit: its short id, or "" when the files held nothing new.
bool CommitStudyFiles(const Study& study, const std::vector<std::string>& files, const std::string& message,
                      std::string& commit, std::string& error);

// Pushes the station's branch to the store, never forced.
StoreResult SendToStore(const Study& study, std::string& error);
