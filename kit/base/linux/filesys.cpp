// The kit's file system calls, as the program makes them.
#include "kit/base/filesys.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

// Passes each operation to its POSIX call and hands back the result. The calls a signal can
// interrupt while they wait (open, read, write and the two syncs) are made again on EINTR, the
// others once. No state is kept between calls.
int FsOpen(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t FsRead(int fd, void* buffer, size_t count) {
  ssize_t n;
  do {
    n = read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

// Only a failed call is repeated: a count smaller than asked is passed on, and the caller must
// write the rest.
ssize_t FsWrite(int fd, const void* buffer, size_t count) {
  ssize_t n;
  do {
    n = write(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

off_t FsSeek(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

// Not repeated on EINTR: Linux has released fd by then, and a second close could hit a descriptor
// another thread just opened.
int FsClose(int fd) { return close(fd); }

int FsSyncData(int fd) {
  int r;
  do {
    r = fdatasync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

int FsSync(int fd) {
  int r;
  do {
    r = fsync(fd);
  } while (r != 0 && errno == EINTR);
  return r;
}

int FsTruncate(int fd, off_t size) { return ftruncate(fd, size); }

int FsRename(const char* from, const char* to) { return rename(from, to); }

int FsUnlink(const char* path) { return unlink(path); }

int FsMakeFolder(const char* path, mode_t mode) { return mkdir(path, mode); }

int FsRemoveFolder(const char* path) { return rmdir(path); }

int FsStat(const char* path, struct stat* st) { return stat(path, st); }

int FsListFolder(const char* path, std::vector<std::string>& names) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return -1;
  names.clear();
  // readdir returns nullptr at the end and on an error alike; only errno, cleared first, tells
  // them apart.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // closedir may change errno, so readdir's is kept across it.
  int saved = errno;
  closedir(dir);
  errno = saved;
  return saved == 0 ? 0 : -1;
}
