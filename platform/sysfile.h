// The seam between the DOS-style file services and the operating system:
// every system call on a data file goes through these, so that a test can make
// call k fail with a chosen errno. Each returns what the POSIX call returns,
// or -errno on failure (never -1 with errno set). An interrupted call returns
// -EINTR and is not made again here: the caller looks at the break request
// first, so that a break ends a call that would block for ever.
#pragma once
#include <cstddef>
#include <sys/types.h>

int SysOpen(const char* path, int flags, int mode);
ssize_t SysRead(int fd, void* buffer, size_t count);
ssize_t SysWrite(int fd, const void* buffer, size_t count);
// Closes fd; the descriptor is released also when the close reports a failure.
int SysClose(int fd);
// True when fd is open on a terminal.
bool SysIsTerminal(int fd);
// Removes the name path; 0, or -errno.
int SysUnlink(const char* path);
// Puts the data written to fd's file on the disk, with what is needed to read
// it back (fdatasync); 0, or -errno.
int SysSyncData(int fd);
