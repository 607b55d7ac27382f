#include "kit/base/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

namespace {

// Sets reason to the words of errno and returns false, errno kept.
bool Failed(std::string& reason) {
  int saved = errno;
  reason = std::strerror(saved);
  errno = saved;
  return false;
}

bool WriteAll(int fd, const std::string& bytes, std::string& reason) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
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
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "host");
    std::string out;
    for (const char* c = host; *c != '\0' && out.size() < 32; ++c) {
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

// Removes the temporary files beside finalName whose process, on this host,
// no longer runs. A name that does not parse is left alone.
void RemoveLeftovers(const std::string& finalName) {
  const std::string folder = FolderOf(finalName);
  const std::string prefix = BaseName(TemporaryPrefix(finalName)) + HostPiece() + "-";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string rest = name.substr(prefix.size());  // PID-XXXXXX
    size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.size() - dash - 1 != 6) continue;
    if (rest.find_first_not_of("0123456789") != dash) continue;
    long pid = std::strtol(rest.c_str(), nullptr, 10);
    if (pid <= 0 || pid == static_cast<long>(getpid())) continue;
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;  // alive, or not ours to ask
    unlink((FolderPrefix(finalName) + name).c_str());
  }
  closedir(dir);
}

// Opens path new for writing, as the kit writes every file: mode 0666 less
// the umask, never over an existing name.
int CreateNew(const std::string& path) {
  return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failed(reason);
  bytes.clear();
  char block[65536];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Failed(reason);
      int saved = errno;
      close(fd);
      errno = saved;
      return false;
    }
    if (n == 0) break;
    bytes.append(block, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool WriteNewFile(const std::string& path, const std::string& bytes, std::string& reason) {
  int fd = CreateNew(path);
  if (fd < 0) return Failed(reason);
  if (!WriteAll(fd, bytes, reason)) {
    int saved = errno;
    close(fd);
    unlink(path.c_str());
    errno = saved;
    return false;
  }
  if (close(fd) != 0) {
    Failed(reason);
    unlink(path.c_str());
    return false;
  }
  return true;
}

PendingFile::PendingFile(PendingFile&& other) noexcept { *this = std::move(other); }

PendingFile& PendingFile::operator=(PendingFile&& other) noexcept {
  if (this != &other) {
    Discard();
    finalName_ = std::move(other.finalName_);
    temporaryName_ = std::move(other.temporaryName_);
    stream_ = std::exchange(other.stream_, nullptr);
    pending_ = std::exchange(other.pending_, false);
  }
  return *this;
}

PendingFile::~PendingFile() { Discard(); }

bool PendingFile::Create(const std::string& finalName, std::string& reason, const std::string& temporaryName) {
  Discard();
  finalName_ = finalName;
  int fd = -1;
  if (!temporaryName.empty()) {
    temporaryName_ = temporaryName;
    fd = CreateNew(temporaryName_);
  } else {
    RemoveLeftovers(finalName);
    // A name taken already (a leftover, or another process's) is passed by.
    for (int attempt = 0; attempt < 100; ++attempt) {
      temporaryName_ = TemporaryPrefix(finalName) + HostPiece() + "-" + std::to_string(getpid()) + "-" + UniqueSuffix();
      fd = CreateNew(temporaryName_);
      if (fd >= 0 || errno != EEXIST) break;
    }
  }
  if (fd < 0) return Failed(reason);
  stream_ = fdopen(fd, "wb");
  if (stream_ == nullptr) {
    Failed(reason);
    close(fd);
    unlink(temporaryName_.c_str());
    return false;
  }
  pending_ = true;
  return true;
}

bool PendingFile::Write(const std::string& bytes, std::string& reason) {
  if (stream_ == nullptr) {
    errno = EBADF;
    return Failed(reason);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) return Failed(reason);
  return true;
}

std::FILE* PendingFile::Stream() { return stream_; }

bool PendingFile::Sync(std::string& reason) {
  if (stream_ == nullptr) {
    errno = EBADF;
    return Failed(reason);
  }
  if (std::fflush(stream_) != 0 || fsync(fileno(stream_)) != 0) return Failed(reason);
  return true;
}

bool PendingFile::Close(std::string& reason) {
  if (stream_ == nullptr) return true;
  errno = 0;
  bool ok = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  // The data on the disk before the rename can give it the final name.
  if (ok && fdatasync(fileno(stream_)) != 0 && errno != EINVAL) ok = false;
  int saved = errno;
  if (std::fclose(stream_) != 0 && ok) {
    ok = false;
    saved = errno;
  }
  stream_ = nullptr;
  if (!ok) {
    errno = saved != 0 ? saved : EIO;
    return Failed(reason);
  }
  return true;
}

bool PendingFile::Commit(std::string& reason) {
  if (!pending_) {
    errno = ENOENT;
    return Failed(reason);
  }
  if (!Close(reason)) {
    Discard();
    return false;
  }
  if (std::rename(temporaryName_.c_str(), finalName_.c_str()) != 0) {
    Failed(reason);
    Discard();
    return false;
  }
  pending_ = false;
  return true;
}

void PendingFile::Discard() {
  int saved = errno;
  if (stream_ != nullptr) std::fclose(stream_);
  stream_ = nullptr;
  if (pending_) unlink(temporaryName_.c_str());
  pending_ = false;
  errno = saved;
}

bool ReplaceFile(const std::string& path, const std::string& bytes, std::string& reason) {
  PendingFile file;
  return file.Create(path, reason) && file.Write(bytes, reason) && file.Commit(reason);
}

namespace {

thread_local std::vector<std::string> filesInHand;

}  // namespace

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
  return stat(path.c_str(), &st) == 0;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

std::string FolderPrefix(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string WithoutExtension(const std::string& name) {
  size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string AbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char here[PATH_MAX];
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
  if (rest != nullptr) *rest = text.substr(at);
  return lines;
}
