/*
 * Reads, writes, replaces and lists files and folders, telling a failure as false (or a negative
 * descriptor) with the reason in words. Many callers also branch on errno, so the clean-up after a
 * failure saves and restores it. Output that must appear whole goes through PendingFile: Create
 * opens a temporary file beside the final name, Write or Stream fills it, and Commit syncs, closes
 * and renames it. Until then Discard, which the destructor runs too, removes it. Temporary names
 * carry the host and process id, so a later run can clear away those of processes that died.
 */
#include "kit/base/file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "kit/base/filesys.h"
#include "kit/base/host.h"

namespace {

// Sets reason to the words of errno and returns false, errno kept.
bool Failed(std::string& reason) {
  // strerror may itself change errno, and callers such as EnsureFolderPath decide by it
  // afterwards.
  int saved = errno;
  reason = std::strerror(saved);
  errno = saved;
  return false;
}

bool WriteAll(int fd, const std::string& bytes, std::string& reason) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. A write
    // of 0 bytes is turned into ENOSPC, as trying again might never end.
    ssize_t n = FsWrite(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) return Failed(reason);
    if (n == 0) {
      errno = ENOSPC;
      return Failed(reason);
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Six characters from [a-z0-9] that differ from call to call and from
// process to process.
std::string UniqueSuffix() {
  // The counter sets apart two calls that fall in the same clock tick. A clash remains possible,
  // so callers create the name exclusively and try again on EEXIST.
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<uint64_t>(getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 29;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string suffix;
  for (int k = 0; k < 6; ++k) {
    suffix += kLetters[x % 36];
    x /= 36;
  }
  return suffix;
}

// This host's name as a piece of a file name: letters, digits, "." and "_"
// kept, anything else "_", at most 32 characters.
const std::string& HostPiece() {
  static const std::string piece = [] {
    const std::string host = HostName();
    std::string out;
    for (const char* c = host.c_str(); *c != '\0' && out.size() < 32; ++c) {
      // "-" is not kept, because it separates the host, process id and suffix in a temporary name:
      // "lab-pc.1" becomes "lab_pc.1".
      bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.';
      out += plain ? *c : '_';
    }
    return out;
  }();
  return piece;
}

// The temporary names beside finalName begin so; the host, the process id and
// the unique suffix follow, each after a "-".
std::string TemporaryPrefix(const std::string& finalName) { return finalName + ".tmp-"; }

// Whether name is a temporary name of this host (FINAL.tmp-HOST-PID-XXXXXX,
// FINAL given or any) whose process no longer runs. A name that does not
// parse is none.
bool DeadTemporary(const std::string& name, const std::string& finalBase = "") {
  // Must spell the same marker as TemporaryPrefix, or leftovers are no longer recognised. The host
  // is part of it because a process id means nothing on another machine that shares the folder.
  const std::string marker = ".tmp-" + HostPiece() + "-";
  size_t at = finalBase.empty() ? name.rfind(marker) : finalBase.size();
  // The length is tested before compare, which throws when its start lies beyond the end of the
  // name.
  if (at == std::string::npos || at == 0 || name.size() < at + marker.size() ||
      name.compare(at, marker.size(), marker) != 0) {
    return false;
  }
  if (!finalBase.empty() && name.compare(0, finalBase.size(), finalBase) != 0) return false;
  const std::string rest = name.substr(at + marker.size());  // PID-XXXXXX
  size_t dash = rest.find('-');
  // For "4321-k3x9ab" the dash is at 4 and 11 - 4 - 1 = 6 characters follow it. The next test
  // wants nothing but digits before the dash.
  if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6) return false;
  if (rest.find_first_not_of("0123456789") != dash) return false;
  long pid = std::strtol(rest.c_str(), nullptr, 10);
  // This process's own files may still be in use by another PendingFile.
  if (pid <= 0 || pid == static_cast<long>(getpid())) return false;
  // Signal 0 only asks whether the process exists. EPERM means it runs under another user, so only
  // ESRCH counts as dead.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;  // not alive (and ours to ask)
}

// Removes the temporary files beside finalName whose process, on this host,
// no longer runs.
void RemoveLeftovers(const std::string& finalName) {
  std::vector<std::string> names;
  if (FsListFolder(FolderOf(finalName).c_str(), names) != 0) return;
  for (const std::string& name : names) {
    // FolderPrefix gives "" where FolderOf gives ".", so a name without a folder stays as it is.
    // Failures are passed over: a leftover that cannot be removed does not stop the new file.
    if (DeadTemporary(name, BaseName(finalName))) FsUnlink((FolderPrefix(finalName) + name).c_str());
  }
}

// Opens path new for writing, as the kit writes every file: mode 0666 less
// the umask, never over an existing name.
int CreateNew(const std::string& path) {
  return FsOpen(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

// Closes fd and removes path, errno kept.
void Abandon(int fd, const std::string& path) {
  int saved = errno;
  FsClose(fd);
  FsUnlink(path.c_str());
  errno = saved;
}

// A stream on fd whose writes go through FsWrite, so that a writer using
// stdio meets the same failures as one that writes whole strings.
// Its descriptor, and the errno of its first failed write: stdio may write
// a buffer again after a failure, and the first reason is the one to tell.
struct StreamCookie {
  int fd;
  int error = 0;
};

ssize_t StreamWrite(void* cookie, const char* bytes, size_t size) {
  StreamCookie& c = *static_cast<StreamCookie*>(cookie);
  size_t done = 0;
  while (done < size) {
    ssize_t n = FsWrite(c.fd, bytes + done, size - done);
    if (n == 0) errno = ENOSPC;
    if (n <= 0) {
      // Kept in the cookie because errno may have changed by the time the stdio caller sees the
      // failure; WriteError reads it back.
      if (c.error == 0) c.error = errno;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Runs inside fclose, which thus closes the descriptor and frees the cookie. WriteError must be
// called before that, and the owner must drop its cookie pointer after it.
int StreamClose(void* cookie) {
  StreamCookie* c = static_cast<StreamCookie*>(cookie);
  int r = FsClose(c->fd);
  delete c;
  return r;
}

// On success the stream owns fd and the cookie. On failure the cookie is freed here, but fd stays
// open and is the caller's to close.
std::FILE* StreamOn(int fd, StreamCookie*& cookie) {
  cookie_io_functions_t io{};
  io.write = StreamWrite;
  io.close = StreamClose;
  cookie = new StreamCookie{fd};
  std::FILE* stream = fopencookie(cookie, "wb", io);
  if (stream == nullptr) {
    delete cookie;
    cookie = nullptr;
  }
  return stream;
}

// The errno of the stream's first failed write, or errno.
int WriteError(void* cookie) {
  int first = cookie != nullptr ? static_cast<StreamCookie*>(cookie)->error : 0;
  return first != 0 ? first : errno;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  // npos is larger than a file can be, so it serves as no limit.
  return ReadFileHead(path, std::string::npos, bytes, reason);
}

bool ReadFileHead(const std::string& path, size_t most, std::string& bytes, std::string& reason) {
  int fd = FsOpen(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return Failed(reason);
  bytes.clear();
  char block[65536];
  while (bytes.size() < most) {
    // Never asks for more than is still wanted: with most at 100000 the reads ask for up to 65536
    // and then 34464 bytes. A file shorter than most is no failure.
    ssize_t n = FsRead(fd, block, std::min(sizeof block, most - bytes.size()));
    if (n < 0) {
      Failed(reason);
      int saved = errno;
      FsClose(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  FsClose(fd);  // read only: nothing is lost when the close fails
  return true;
}

// take may have had blocks before a failure, so the caller must throw away what it gathered when
// this returns false.
bool ReadPulledFileInBlocks(const std::string& path, uint64_t most,
                            const std::function<void(const char* block, size_t size)>& take, std::string& reason) {
  // O_NONBLOCK: a pipe is refused below, never waited on.
  int fd = FsOpen(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) {
    // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a symbolic link,
    // and the system's own words for that would mislead.
    if (errno != ELOOP) return Failed(reason);
    reason = "is a symbolic link, which the kit does not follow in a file other stations may send";
    return false;
  }
  auto refuse = [&](int number, const std::string& why) {
    // Closed first, so that the close cannot overwrite the errno set below.
    FsClose(fd);
    reason = why;
    errno = number;
    return false;
  };
  struct stat st {};
  // Asks the open descriptor, not the path, so the answer holds for the very file that is read
  // even if the name is given to another meanwhile.
  if (fstat(fd, &st) != 0) {
    Failed(reason);
    int saved = errno;
    FsClose(fd);
    errno = saved;
    return false;
  }
  if (S_ISDIR(st.st_mode)) return refuse(EISDIR, std::strerror(EISDIR));
  if (!S_ISREG(st.st_mode)) return refuse(EINVAL, "is not a regular file (a device or a pipe)");
  auto tooLarge = [&](uint64_t size) {
    return refuse(EFBIG, "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(most) +
                             " the kit reads of such a file");
  };
  // A file of exactly most bytes is accepted. The size is tested again during the read, and the
  // block that would pass the limit is not handed to take.
  if (static_cast<uint64_t>(st.st_size) > most) return tooLarge(static_cast<uint64_t>(st.st_size));
  char block[65536];
  uint64_t total = 0;
  for (;;) {
    ssize_t n = FsRead(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Failed(reason);
      int saved = errno;
      FsClose(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    if (total > most) return tooLarge(total);  // grew while read
    take(block, static_cast<size_t>(n));
  }
  FsClose(fd);
  return true;
}

bool ReadPulledFile(const std::string& path, uint64_t most, std::string& bytes, std::string& reason) {
  bytes.clear();
  // Gathered apart and swapped in at the end, so bytes is empty after a failure and never holds
  // part of a file.
  std::string read;
  if (!ReadPulledFileInBlocks(path, most, [&](const char* block, size_t size) { read.append(block, size); }, reason)) {
    return false;
  }
  bytes.swap(read);
  return true;
}

bool WriteNewFile(const std::string& path, const std::string& bytes, std::string& reason) {
  int fd = CreateNew(path);
  // When the name is taken the open fails with EEXIST, and the existing file is left alone; only a
  // file made here is removed on later failures.
  if (fd < 0) return Failed(reason);
  if (!WriteAll(fd, bytes, reason)) {
    Abandon(fd, path);
    return false;
  }
  // A close can report a write that failed late, so the file counts as written only when it
  // succeeds.
  if (FsClose(fd) != 0) {
    Failed(reason);
    int saved = errno;
    FsUnlink(path.c_str());
    errno = saved;
    return false;
  }
  return true;
}

bool AppendToFile(const std::string& path, const std::string& bytes, std::string& reason,
                  const std::string& firstLine) {
  int fd = FsOpen(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Failed(reason);
  // The size serves twice: 0 means that firstLine goes in front, and it is the length to cut back
  // to when the write fails. A new file cut back to 0 gets its firstLine at the next append.
  const off_t size = FsSeek(fd, 0, SEEK_END);
  bool ok = size >= 0 || Failed(reason);
  // One write, so that two appends at once never interleave a line; a part
  // written (a disk that fills) is taken back, so no half line stays.
  if (ok && !WriteAll(fd, size == 0 ? firstLine + bytes : bytes, reason)) {
    int saved = errno;
    FsTruncate(fd, size);
    errno = saved;
    ok = false;
  }
  if (ok && FsSync(fd) != 0) ok = Failed(reason);
  int saved = errno;
  // An error of the close is reported only when nothing failed before it, so the first reason is
  // the one told.
  if (FsClose(fd) != 0 && ok) {
    saved = errno;
    ok = Failed(reason);
  }
  errno = saved;
  return ok;
}

bool MakeTemporaryFolder(const std::string& prefix, std::string& path, std::string& reason) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    path = prefix + UniqueSuffix();
    if (FsMakeFolder(path.c_str(), 0700) == 0) return true;
    // Only a taken name is worth another try; a missing parent or a refused permission would fail
    // each time.
    if (errno != EEXIST) break;
  }
  path.clear();
  return Failed(reason);
}

// The assignment runs Discard first, so the members must already hold their empty values here.
PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    finalName_ = std::move(other.finalName_);
    temporaryName_ = std::move(other.temporaryName_);
    // The source is left with no stream and nothing pending, so its destructor neither closes the
    // stream nor removes the file that now belongs here.
    stream_ = std::exchange(other.stream_, nullptr);
    fd_ = std::exchange(other.fd_, -1);
    cookie_ = std::exchange(other.cookie_, nullptr);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

// Unlike RemoveLeftovers it takes temporaries of every final name in the folder. A folder that
// cannot be listed counts as 0 removed.
int RemoveDeadTemporaries(const std::string& folder) {
  std::vector<std::string> names;
  if (FsListFolder(folder.c_str(), names) != 0) return 0;
  int removed = 0;
  for (const std::string& name : names) {
    if (DeadTemporary(name) && FsUnlink((folder + "/" + name).c_str()) == 0) ++removed;
  }
  return removed;
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(const std::string& finalName, std::string& reason, const std::string& temporaryName) {
  Discard();
  finalName_ = finalName;
  int fd = -1;
  if (!temporaryName.empty()) {
    // A name given by the caller is tried once, and leftovers are not looked for.
    temporaryName_ = temporaryName;
    fd = CreateNew(temporaryName_);
  } else {
    RemoveLeftovers(finalName);
    // A name taken already (a leftover, or another process's) is passed by.
    for (int attempt = 0; attempt < 100; ++attempt) {
      // For out.csv this gives a name like out.csv.tmp-lab_pc.1-4321-k3x9ab. It lies in the folder
      // of the final name, so Commit can rename it without crossing file systems.
      temporaryName_ = TemporaryPrefix(finalName) + HostPiece() + "-" + std::to_string(getpid()) + "-" + UniqueSuffix();
      fd = CreateNew(temporaryName_);
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  // pending_ is still false here, so Discard will not remove a file of that name made by someone
  // else.
  if (fd < 0) return Failed(reason);
  StreamCookie* cookie = nullptr;
  stream_ = StreamOn(fd, cookie);
  cookie_ = cookie;
  if (stream_ == nullptr) {
    Failed(reason);
    Abandon(fd, temporaryName_);
    return false;
  }
  fd_ = fd;
  pending_ = true;
  return true;
}

// Success may mean only that stdio holds the bytes; a full disk can first show in Sync or Close.
// After one failed write ferror stays set, and later calls fail too.
bool PendingFile::Write(const std::string& bytes, std::string& reason) {
  if (stream_ == nullptr) {
    errno = EBADF;
    return Failed(reason);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size() || std::ferror(stream_)) {
    errno = WriteError(cookie_);
    return Failed(reason);
  }
  return true;
}

// Null before Create and after Close. The stream stays owned by this object, so a caller may write
// to it but must not fclose it.
std::FILE* PendingFile::Stream() { return stream_; }

bool PendingFile::Sync(std::string& reason) {
  if (stream_ == nullptr) {
    errno = EBADF;
    return Failed(reason);
  }
  // What stdio still holds must reach the descriptor first, or the sync would miss it.
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) {
    errno = WriteError(cookie_);
    return Failed(reason);
  }
  if (FsSync(fd_) != 0) return Failed(reason);
  return true;
}

bool PendingFile::Close(std::string& reason) {
  // Nothing open is no failure, so Commit still works after an earlier Close. The temporary file
  // stays pending until Commit or Discard.
  if (stream_ == nullptr) return true;
  // Cleared so that a failure that sets no errno can be told below, where it becomes EIO.
  errno = 0;
  bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  if (!ok) errno = WriteError(cookie_);
  // The data on the disk before the rename can give it the final name.
  if (ok && FsSyncData(fd_) != 0 && errno != EINVAL) ok = false;
  int saved = errno;
  // Done even after a failure, since this is what frees the descriptor and the cookie.
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  stream_ = nullptr;
  cookie_ = nullptr;
  fd_ = -1;
  if (!ok) {
    errno = saved != 0 ? saved : EIO;
    return Failed(reason);
  }
  return true;
}

bool PendingFile::Commit(std::string& reason) {
  // Reached before Create and on a second Commit: there is no temporary file to rename.
  if (!pending_) {
    errno = ENOENT;
    return Failed(reason);
  }
  if (!Close(reason)) {
    Discard();
    return false;
  }
  if (FsRename(temporaryName_.c_str(), finalName_.c_str()) != 0) {
    Failed(reason);
    Discard();
    return false;
  }
  // The temporary name no longer exists, so Discard must not try to remove it.
  pending_ = false;
  return true;
}

void PendingFile::Discard() {
  int saved = errno;
  // The result is ignored because an uncommitted file is removed just below. Calling Discard
  // again, or after a Commit, does nothing.
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  cookie_ = nullptr;
  fd_ = -1;
  if (pending_) FsUnlink(temporaryName_.c_str());
  pending_ = false;
  errno = saved;
}

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& reason) {
  PendingFile file;
  // Stops at the first step that fails, whose reason is kept. The destructor then removes the
  // temporary file, and path still has its old content.
  return file.Create(path, reason) && file.Write(bytes, reason) && file.Commit(reason);
}

namespace {

// A stack for each thread, with the innermost file at the back.
thread_local std::vector<std::string> filesInHand;

}  // namespace

// The count of exceptions at the start lets the destructor tell a new unwinding from one already
// under way, as when the object is made inside another destructor. Objects must end in the reverse
// order of their making, since the destructor pops the back.
FileInHand::FileInHand(std::string path) : exceptionsAtStart_(std::uncaught_exceptions()) {
  filesInHand.push_back(std::move(path));
}

FileInHand::~FileInHand() {
  if (std::uncaught_exceptions() > exceptionsAtStart_) return;  // unwinding: left for the report
  filesInHand.pop_back();
}

std::string FileInHand::Current() { return filesInHand.empty() ? "" : filesInHand.back(); }

bool Exists(const std::string& path) {
  struct stat st {};
  // Any failed stat gives false, a refused permission as well; IsFile and IsFolder can tell that
  // apart through failure.
  return FsStat(path.c_str(), &st) == 0;
}

namespace {

// stat; a failure other than the name's not being there goes to failure.
bool LookUp(const std::string& path, struct stat& st, std::string* failure) {
  if (FsStat(path.c_str(), &st) == 0) return true;
  // ENOTDIR counts as not there: in "a.txt/b" a file stands where a folder would be. failure is
  // not cleared on other paths, so the caller should pass it empty.
  if (failure != nullptr && errno != ENOENT && errno != ENOTDIR) *failure = std::strerror(errno);
  return false;
}

}  // namespace

bool IsFile(const std::string& path, std::string* failure) {
  struct stat st {};
  return LookUp(path, st, failure) && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path, std::string* failure) {
  struct stat st {};
  return LookUp(path, st, failure) && S_ISDIR(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // Device and inode together identify a file, so two spellings of a path or two hard links
  // compare equal. A path that cannot be looked up equals nothing.
  return FsStat(a.c_str(), &sa) == 0 && FsStat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool MakeFolder(const std::string& path, std::string& reason) {
  if (FsMakeFolder(path.c_str(), 0777) != 0) return Failed(reason);
  return true;
}

bool EnsureFolder(const std::string& path, std::string& reason, bool* made) {
  if (made != nullptr) *made = false;
  // Making comes before looking, so another process that makes the folder at the same moment does
  // no harm, and made is true only for the call that made it.
  if (FsMakeFolder(path.c_str(), 0777) == 0) {
    if (made != nullptr) *made = true;
    return true;
  }
  if (errno != EEXIST) return Failed(reason);
  struct stat st {};
  if (FsStat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) errno = EEXIST;  // gone again: say what the making met
    return Failed(reason);
  }
  if (S_ISDIR(st.st_mode)) return true;
  errno = ENOTDIR;
  return Failed(reason);
}

bool EnsureFolderPath(const std::string& path, std::string& reason) {
  if (EnsureFolder(path, reason)) return true;
  const size_t slash = path.find_last_of('/');
  // Relies on errno as EnsureFolder left it. For "a/b/c" with nothing there, the calls go down to
  // "a" and then make "a", "a/b" and "a/b/c" on the way back.
  if (errno != ENOENT || slash == std::string::npos || slash == 0) return false;
  // A folder on the way is missing: made first, and named when it fails.
  const std::string parent = path.substr(0, slash);
  if (!EnsureFolderPath(parent, reason)) {
    // A reason that holds ": " was already given its folder by a deeper call, so the message names
    // the folder that really failed.
    if (reason.find(": ") == std::string::npos) reason = parent + ": " + reason;
    return false;
  }
  return EnsureFolder(path, reason);
}

bool ListFolder(const std::string& path, std::vector<std::string>& names, std::string& reason) {
  if (FsListFolder(path.c_str(), names) != 0) return Failed(reason);
  // Sorted by bytes, so the result does not depend on the order in which the folder is read.
  std::sort(names.begin(), names.end());
  return true;
}

bool RemoveFile(const std::string& path, std::string& reason) {
  if (FsUnlink(path.c_str()) != 0) return Failed(reason);
  return true;
}

bool RemoveFolder(const std::string& path, std::string& reason) {
  if (FsRemoveFolder(path.c_str()) != 0) return Failed(reason);
  return true;
}

// The caller closes the descriptor with CloseRead, which passes over a negative one, so a failed
// open needs no test of its own.
int OpenToRead(const std::string& path, std::string& reason) {
  int fd = FsOpen(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) Failed(reason);
  return fd;
}

void CloseRead(int fd) {
  if (fd >= 0) FsClose(fd);
}

// Without a slash npos + 1 wraps to 0 and the whole path is returned; a path ending in a slash
// gives "".
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// Keeps the slash, so the prefix and BaseName joined give the path again: "a/b.csv" splits into
// "a/" and "b.csv".
std::string FolderPrefix(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Cuts at the last dot only: "a.tar.gz" becomes "a.tar", and ".profile" stays whole. Pass a bare
// name, since in "runs.v2/data" the dot of the folder would be taken.
std::string WithoutExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
  // The path is returned as given when the current folder cannot be told. Parts such as ".." are
  // not resolved.
  if (getcwd(here, sizeof here) == nullptr) return path;
  return std::string(here) + "/" + path;
}

std::vector<std::string> SplitCrLf(const std::string& text, std::string* rest) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", at)) {
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  // What follows the last CR LF is no line: "a\r\nb" gives one line and the rest "b", while
  // "a\r\n" leaves the rest empty. A lone LF does not split.
  if (rest != nullptr) *rest = text.substr(at);
  return lines;
}
