// The kit's file operations, each in one place: a file read whole, a file
// written new, a file replaced at once by a rename, existence, the pieces of
// a path, and the lines of a CR LF text.
//
// One convention for errors: an operation that can fail returns false and
// puts the system's reason in words ("No such file or directory") into
// `reason`; errno is left as the failing call set it, so a caller can tell
// one failure (EEXIST) from another. The sentence around the reason, with the
// file's name, is the caller's: each command words its messages its own way.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The whole file. A folder, an unreadable or a missing file is a failure.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason);

// At most the first `most` bytes of the file (its head: enough to tell what
// a file is without reading a large one whole).
bool ReadFileHead(const std::string& path, size_t most, std::string& bytes, std::string& reason);

// The file opened for reading, as a descriptor for a reader that takes its
// blocks as it goes (the CSV reader); -1 with the reason on a failure. Closed
// by CloseRead (nothing is lost when that close fails).
int OpenToRead(const std::string& path, std::string& reason);
void CloseRead(int fd);

// The most the kit reads of a file that another station may have sent: a
// results file (a session of hundreds of trials is a few hundred kilobytes),
// a run log (a line is under a kilobyte), a study file. A larger file is a
// finding that names it and its size, never an allocation of its size.
constexpr uint64_t kMostResultsFileBytes = 16u << 20;
constexpr uint64_t kMostRunLogBytes = 64u << 20;
constexpr uint64_t kMostStudyFileBytes = 1u << 20;

// A file that may have come from another station, read in blocks as it goes
// (each block to take, never the whole in memory): a symbolic link as its
// last part is not followed (O_NOFOLLOW), anything but a regular file (a
// device, a pipe, a folder) is refused, and so is a file of more than most
// bytes (at its size, and when it grows past it while read). False with the
// reason ("is a symbolic link ...", "holds 1073741824 bytes, more than the
// 16777216 ...") and errno ELOOP, EINVAL or EFBIG, or the system's for a file
// that cannot be opened (ENOENT when missing).
bool ReadPulledFileInBlocks(const std::string& path, uint64_t most,
                            const std::function<void(const char* block, size_t size)>& take, std::string& reason);
// The same, the file's bytes whole.
bool ReadPulledFile(const std::string& path, uint64_t most, std::string& bytes, std::string& reason);

// Creates path new (never over an existing file or link) and writes bytes;
// on a failure removes what it created.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::string& reason);

// Appends bytes to path (made when missing, firstLine then written before
// them) in one write, and puts them on the disk (fsync) before it returns
// true: a line logged survives a power cut. On a failure the file is as it
// was (a part written is cut off again).
bool AppendToFile(const std::string& path, const std::string& bytes, std::string& reason,
                  const std::string& firstLine = "");

// A file written under a temporary name beside its final one and renamed
// into place when complete, so that the final name never shows a partly
// written file: a reader sees the old file or the new one. Destroyed before
// Commit, it removes the temporary file.
class PendingFile {
 public:
  PendingFile() = default;
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&& other) noexcept;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  // Creates the temporary file new, beside finalName: finalName + ".tmp-" +
  // this host's name, the process id and six characters that make it unique,
  // or the name given as temporaryName. The temporary files beside finalName
  // that a process of this host left when it died (killed before it could
  // commit or discard) are removed first; those of a living process, or of
  // another host, stay.
  bool Create(const std::string& finalName, std::string& reason, const std::string& temporaryName = "");
  // Appends bytes to the temporary file.
  bool Write(const std::string& bytes, std::string& reason);
  // The temporary file as a stream, for a writer that writes as it goes;
  // valid until Close, Commit or Discard.
  std::FILE* Stream();
  // Flushes the temporary file to the disk (fsync), for a file that must
  // survive a power cut once committed.
  bool Sync(std::string& reason);
  // Flushes and closes the temporary file; it stays under its temporary name.
  bool Close(std::string& reason);
  // Closes the temporary file (when still open), its data synced to the disk,
  // and renames it to its final name, replacing a file of that name: a power
  // cut leaves the old file or the whole new one, never a part. On failure
  // the temporary is removed.
  bool Commit(std::string& reason);
  // Removes the temporary file; the final name is left as it was.
  void Discard();

  const std::string& FinalName() const { return finalName_; }
  const std::string& TemporaryName() const { return temporaryName_; }

 private:
  std::string finalName_;
  std::string temporaryName_;
  std::FILE* stream_ = nullptr;
  int fd_ = -1;  // under stream_
  void* cookie_ = nullptr;  // stream_'s own state
  bool pending_ = false;  // the temporary file exists and is ours to remove
};

// Removes from folder every temporary file of a pending file (NAME.tmp-
// HOST-PID-XXXXXX) that a process of this host left when it died; those of a
// living process, or of another host, stay. For a command to call on the
// folders it works in as soon as it knows them, whatever it then decides, so
// that a killed call's leftovers do not outlive the next call. Returns how
// many it removed.
int RemoveDeadTemporaries(const std::string& folder);

// Writes bytes to path at once: to a pending file, then renamed over path.
// On failure path is as it was.
bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& reason);

// The file a command is working on, for a failure that cannot say it
// otherwise (memory running out while the file is parsed): set for a scope,
// the innermost one counts. A scope left by an exception keeps its file in
// hand, so that the catch at the top can name it. One thread's own.
class FileInHand {
 public:
  explicit FileInHand(std::string path);
  ~FileInHand();
  FileInHand(const FileInHand&) = delete;
  FileInHand& operator=(const FileInHand&) = delete;
  // The innermost file in hand, or "".
  static std::string Current();

 private:
  int exceptionsAtStart_;
};

// Whether something (a file, a folder ...) is there by that name; a link is
// followed.
bool Exists(const std::string& path);
// IsFile, a regular file; IsFolder, a folder. failure, when given, gets the
// system's reason when the name could not be looked up for another reason
// than its not being there (a disk error, a folder that may not be read).
bool IsFile(const std::string& path, std::string* failure = nullptr);
bool IsFolder(const std::string& path, std::string* failure = nullptr);
// Whether a and b name the same file (both there).
bool SameFile(const std::string& a, const std::string& b);

// A new folder (mode 0777 less the umask); an existing name is a failure
// (EEXIST).
bool MakeFolder(const std::string& path, std::string& reason);
// The folder made unless it is there already; a file of its name is a
// failure (ENOTDIR). made, when given, tells whether this call made it.
bool EnsureFolder(const std::string& path, std::string& reason, bool* made = nullptr);
// The folder made with every folder on its way that is not there yet.
bool EnsureFolderPath(const std::string& path, std::string& reason);
// The names in a folder, "." and ".." left out, sorted.
bool ListFolder(const std::string& path, std::vector<std::string>& names, std::string& reason);
// A new folder of this user's alone: prefix + six characters that make it
// unique; its name goes to path.
bool MakeTemporaryFolder(const std::string& prefix, std::string& path, std::string& reason);
// Removes a file's name, or an empty folder.
bool RemoveFile(const std::string& path, std::string& reason);
bool RemoveFolder(const std::string& path, std::string& reason);

// The last part of a path: "a/b.csv" -> "b.csv", "b.csv" -> "b.csv".
std::string BaseName(const std::string& path);
// The folder part of a path with its slash: "a/b.csv" -> "a/", "/b" -> "/",
// "b.csv" -> "" (so that FolderPrefix(p) + name names a file beside p).
std::string FolderPrefix(const std::string& path);
// The folder a path is in: "a/b.csv" -> "a", "/b" -> "/", "b.csv" -> ".".
std::string FolderOf(const std::string& path);
// A name without its extension: "items.csv" -> "items"; a name starting with
// its only dot (".hidden") and one with none stay as they are.
std::string WithoutExtension(const std::string& name);
// An absolute path for path, taken from the current folder when relative.
std::string AbsolutePath(const std::string& path);

// The lines of a text whose lines end in CR LF, without their ends. What
// follows the last CR LF is not a line of it; it goes to rest when given
// (empty when the text ends in CR LF).
std::vector<std::string> SplitCrLf(const std::string& text, std::string* rest = nullptr);
