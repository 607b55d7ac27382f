// The file system calls of the data files, on POSIX: each returns what the call
// returns, or -errno; an interrupted call returns -EINTR for the caller to
// decide.
#include "platform/sysfile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int SysOpen(const char* path, int flags, int mode) {
  int fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  return fd >= 0 ? fd : -errno;
}

ssize_t SysRead(int fd, void* buffer, size_t count) {
  ssize_t n = ::read(fd, buffer, count);
  return n >= 0 ? n : -errno;
}

ssize_t SysWrite(int fd, const void* buffer, size_t count) {
  ssize_t n = ::write(fd, buffer, count);
  return n >= 0 ? n : -errno;
}

// On Linux the descriptor is released even when close reports EINTR, so that
// is taken as success: closing again could close a descriptor opened since.
int SysClose(int fd) {
  if (::close(fd) == 0) return 0;
  if (errno == EINTR) return 0;
  return -errno;
}

bool SysIsTerminal(int fd) { return ::isatty(fd) == 1; }

int SysUnlink(const char* path) { return ::unlink(path) == 0 ? 0 : -errno; }

int SysSyncData(int fd) { return ::fdatasync(fd) == 0 ? 0 : -errno; }
