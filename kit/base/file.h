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
#include <cstdio>
#include <string>
#include <vector>

// The whole file. A folder, an unreadable or a missing file is a failure.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason);

// Creates path new (never over an existing file or link) and writes bytes;
// on a failure removes what it created.
bool WriteNewFile(const std::string& path, const std::string& bytes, std::string& reason);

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
  bool pending_ = false;  // the temporary file exists and is ours to remove
};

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
bool IsFile(const std::string& path);    // a regular file
bool IsFolder(const std::string& path);  // a folder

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
