// The kit's file system calls for its fault build (wordrt-kit-faults): the
// real calls, each counted, traced, and failed when the test asks for it.
//
// WORDRT_KIT_FAULT=WHICH:ERRNO fails, with ERRNO (a name such as ENOSPC),
// the call WHICH: a number N is the Nth call of the process, counting from
// 1; a kind (open, create, read, write, seek, close, sync, rename, unlink,
// mkdir, rmdir, stat, list, truncate) is every call of that kind. A failed
// call is not made. Both variables are taken out of the environment when
// read: the kit's own children (the study table's `results`) run clean.
// WORDRT_KIT_FAULT_TRACE=FILE appends one line per call to FILE: its number,
// its kind and the path it is on ("N KIND PATH"; a failed call ends in
// " failed").
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "kit/base/filesys.h"

namespace {

struct Fault {
  long call = 0;     // the Nth call; 0: by kind
  std::string kind;  // every call of this kind
  int error = 0;
};

int ErrnoNamed(const std::string& name) {
  static const std::map<std::string, int> kNames = {
      {"ENOSPC", ENOSPC}, {"EIO", EIO},       {"EACCES", EACCES}, {"EROFS", EROFS}, {"EEXIST", EEXIST},
      {"ENOENT", ENOENT}, {"EDQUOT", EDQUOT}, {"EPERM", EPERM},   {"EINTR", EINTR}, {"ENOTDIR", ENOTDIR}};
  auto found = kNames.find(name);
  return found == kNames.end() ? 0 : found->second;
}

const Fault& TheFault() {
  static const Fault fault = [] {
    Fault f;
    const char* text = std::getenv("WORDRT_KIT_FAULT");
    if (text == nullptr) return f;
    std::string asked = text;
    unsetenv("WORDRT_KIT_FAULT");
    size_t colon = asked.find(':');
    if (colon == std::string::npos) return f;
    std::string which = asked.substr(0, colon);
    f.error = ErrnoNamed(asked.substr(colon + 1));
    if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos) {
      f.call = std::strtol(which.c_str(), nullptr, 10);
    } else {
      f.kind = which;
    }
    return f;
  }();
  return fault;
}

std::map<int, std::string>& PathsOfDescriptors() {
  static std::map<int, std::string> paths;
  return paths;
}

long calls = 0;

void Trace(long call, const char* kind, const std::string& path, bool failed) {
  static int fd = [] {
    const char* name = std::getenv("WORDRT_KIT_FAULT_TRACE");
    int traced = name == nullptr ? -1 : open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    unsetenv("WORDRT_KIT_FAULT_TRACE");
    return traced;
  }();
  if (fd < 0) return;
  std::string line = std::to_string(call) + " " + kind + " " + path + (failed ? " failed" : "") + "\n";
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
}

// Counts and traces the call; true when it is to fail (errno then set).
bool Fails(const char* kind, const std::string& path) {
  const Fault& f = TheFault();
  const long call = ++calls;
  bool fail = f.error != 0 && (f.call == call || (f.call == 0 && f.kind == kind));
  Trace(call, kind, path, fail);
  if (fail) errno = f.error;
  return fail;
}

std::string PathOf(int fd) {
  auto found = PathsOfDescriptors().find(fd);
  return found == PathsOfDescriptors().end() ? "fd" + std::to_string(fd) : found->second;
}

}  // namespace

int FsOpen(const char* path, int flags, mode_t mode) {
  if (Fails((flags & O_ACCMODE) == O_RDONLY ? "open" : "create", path)) return -1;
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) PathsOfDescriptors()[fd] = path;
  return fd;
}

ssize_t FsRead(int fd, void* buffer, size_t count) {
  if (Fails("read", PathOf(fd))) return -1;
  ssize_t n;
  do {
    n = read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t FsWrite(int fd, const void* buffer, size_t count) {
  if (Fails("write", PathOf(fd))) return -1;
  ssize_t n;
  do {
    n = write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

off_t FsSeek(int fd, off_t offset, int whence) {
  if (Fails("seek", PathOf(fd))) return -1;
  return lseek(fd, offset, whence);
}

int FsClose(int fd) {
  const std::string path = PathOf(fd);
  PathsOfDescriptors().erase(fd);
  if (Fails("close", path)) {
    close(fd);  // released all the same, as a failing close does
    errno = TheFault().error;
    return -1;
  }
  return close(fd);
}

int FsSyncData(int fd) {
  if (Fails("sync", PathOf(fd))) return -1;
  return fdatasync(fd);
}

int FsSync(int fd) {
  if (Fails("sync", PathOf(fd))) return -1;
  return fsync(fd);
}

int FsTruncate(int fd, off_t size) {
  if (Fails("truncate", PathOf(fd))) return -1;
  return ftruncate(fd, size);
}

int FsRename(const char* from, const char* to) {
  if (Fails("rename", std::string(from) + " " + to)) return -1;
  return rename(from, to);
}

int FsUnlink(const char* path) {
  if (Fails("unlink", path)) return -1;
  return unlink(path);
}

int FsMakeFolder(const char* path, mode_t mode) {
  if (Fails("mkdir", path)) return -1;
  return mkdir(path, mode);
}

int FsRemoveFolder(const char* path) {
  if (Fails("rmdir", path)) return -1;
  return rmdir(path);
}

int FsStat(const char* path, struct stat* st) {
  if (Fails("stat", path)) return -1;
  return stat(path, st);
}

int FsListFolder(const char* path, std::vector<std::string>& names) {
  if (Fails("list", path)) return -1;
  DIR* dir = opendir(path);
  if (dir == nullptr) return -1;
  names.clear();
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return 0;
}
