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

// The station's own state (the run log's lock, the markers of running
// sessions, the copies of the inputs): in a study repository inside its git
// folder (STUDY/.git/wordrt-kit, or the git folder a linked work tree names),
// where no checkout or merge of other stations' files can reach; in a plain
// study folder STUDY/.wordrt-kit. Only a path: nothing is made.
std::string StationStateFolder(const std::string& folder);

// Makes the state folder when it is not there. A study repository of an
// earlier kit keeps its state in STUDY/.wordrt-kit/: when that is a folder of
// this station's (a real folder, none of it committed) it is moved into the
// state folder once, and moved says so; one that another station committed
// is never taken. False with error set when the folder cannot be made;
// made, when given, tells whether this call made it.
bool EnsureStationStateFolder(const std::string& folder, std::string& moved, std::string& error,
                              bool* made = nullptr);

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

// How long a step that talks to the shared store may take, in seconds; a
// station's own wordrt-kit.timeout (git config --local) stands for the first
// two. A session's push is short: the experimenter waits for it, a store
// that answers takes well under 2 s for a session's files, and what is not
// sent waits for sync. sync is typed by hand and may wait longer; a clone
// takes the whole study.
constexpr double kSessionPushSeconds = 20;
constexpr double kSyncStepSeconds = 60;
constexpr double kCloneSeconds = 300;

// Clones the study at url into folder (which must not exist) for the
// station name, kept in the clone's local settings with the wordrt the
// station runs (when not empty), and checks the files out under the
// station's own attributes. False with error set.
bool CloneForStation(const std::string& url, const std::string& folder, const std::string& name,
                     const std::string& wordrt, std::string& error);

// The attributes a station keeps in its repository's own info/attributes,
// over any a pulled .gitattributes sets: no line-end or other conversion of
// any file, no filter program, the run logs merged by union.
std::string StudyPinnedAttributes();
// Puts them in place when they are not (folder is a study repository).
bool PinStudyAttributes(const std::string& folder, std::string& error);

// The wordrt this station runs: its local setting wordrt-kit.wordrt, set by
// init and station add; "" when it has none.
std::string StationWordrt(const std::string& folder);
// Keeps wordrt (when not empty) as the station's setting.
bool KeepStationWordrt(const std::string& folder, const std::string& wordrt, std::string& error);

// Removes the lock files in the repository that a killed git left (no
// process has them open, and they are seconds old); their names, relative
// to folder. Call with the study lock held.
std::vector<std::string> RemoveStaleGitLocks(const std::string& folder);

// The last change of a file of the study (path relative to the folder): the
// station that committed it, the commit and its time, and whether the file
// differs from the station's last commit (changed here, not committed).
// station is the commit's author as it calls itself: text any station can
// write, never proof of who made it. madeHere: this station made the commit
// (its own reflog says so).
struct FileChange {
  bool known = false;  // a commit changed it
  bool uncommitted = false;
  bool madeHere = false;
  std::string station, commit, time;
};
FileChange LastChangeOf(const std::string& folder, const std::string& path);

// After a session: commits files (absolute, or relative to the study folder;
// those that do not exist are left out) as one commit with message, then
// tries to push it (within kSessionPushSeconds). Prints one line on what
// became of the data: sent to the shared store, kept in the study's
// repository (none to send to), or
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

// After an accepted change of the inputs: the same for its files (the
// inputs, the run log, the copies), as one commit sent like a session's.
bool StoreAcceptedChange(const Study& study, const std::vector<std::string>& files, const std::string& message,
                         const char* command);

// This station's commits that the shared store did not have when it was
// last reached (no network is asked), oldest first, each as "HASH MESSAGE".
// False with why set when that cannot be told: no git, no shared store, no
// branch.
bool UnsentCommits(const Study& study, std::vector<std::string>& commits, std::string& why);

// The files of sessions (results, stimuli, run logs) that are new or changed
// since this station's last commit, relative to the study folder: a session
// under way, or one killed or refused its commit; `sync` commits them. False
// with why set when that cannot be told.
bool UncommittedSessionFiles(const Study& study, std::vector<std::string>& files, std::string& why);

// What the shared store holds, as this station last fetched it, that no
// station can merge: the first commit whose files include a path git never
// checks out (a part named .git), in one line with what to do; "" when
// there is none (or no store). sync stops at such a commit every time, so
// status names it too.
std::string UnmergeableCommit(const Study& study);

// When the shared store, as this station last saw it, got station's latest
// commit (ISO 8601, its committer's time); "" when none of it is known.
std::string LastStoredCommit(const Study& study, const std::string& station);

// The files that sessions of this station left uncommitted (killed, or their
// commit failed) committed as one commit of their own: never those of a
// session running here now, never a removal. Does nothing in a study folder
// that is not a repository. Call with the study lock held. False with error.
bool CommitLeftSessionFiles(const Study& study, std::string& error);

// `sync`: first finishes what sessions left (the lock files of a killed git
// removed; when study was loaded, the lines of killed sessions logged; the
// session files not yet committed committed), then fetches the shared store,
// merges what other stations sent (a merge commit, never a rebase), and
// pushes what waits here, never forced (a repository without a shared store
// stops after the first part: its commits stay in it);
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
  kUnsafe,       // merged, but what came in put a link out where this station writes: nothing may be
                 // written until it is removed (error names it); what waits here may still be sent
};

// Whether the study folder is a repository with a shared store.
bool HasSharedStore(const Study& study);

// Fetches the store and merges what other stations sent (a merge commit,
// never a rebase); a merge that would have to join two versions of one file
// is undone and kFailed names the files. received: the commits taken in.
// A fetch that takes longer than seconds (0: kSessionPushSeconds, or the
// station's wordrt-kit.timeout) is ended and reads as kUnreachable.
// After a merge every path the station writes is checked again
// (WritesStayInside): a link that came in is kUnsafe, named in error.
StoreResult ReceiveFromStore(const Study& study, int& received, std::string& error, double seconds = 0);

// Commits files (absolute or relative to the study folder; those missing
// are left out) as one commit with message, and nothing else that is staged;
// first the station's attributes are put in place and the locks a killed
// git left are removed (call with the study lock held).
// commit: its short id, or "" when the files held nothing new.
bool CommitStudyFiles(const Study& study, const std::vector<std::string>& files, const std::string& message,
                      std::string& commit, std::string& error);

// Pushes the station's branch to the store, never forced; within seconds
// as ReceiveFromStore.
StoreResult SendToStore(const Study& study, std::string& error, double seconds = 0);
