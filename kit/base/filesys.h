// The system calls under the kit's file operations (file.h, and the CSV
// reader's blocks): every call the kit makes on a file or a folder goes
// through these, so that a test build can make any one of them fail. The
// program links the real ones (kit/base/linux/filesys.cpp); the fault build
// (tests/kitfakes) links its own, which count the calls, trace them and fail
// the ones a test names. Each returns what its POSIX call returns, -1 (or
// nullptr) with errno set on a failure; an interrupted call is made again.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

int FsOpen(const char* path, int flags, mode_t mode);
ssize_t FsRead(int fd, void* buffer, size_t count);
ssize_t FsWrite(int fd, const void* buffer, size_t count);
off_t FsSeek(int fd, off_t offset, int whence);
// Releases fd also when it reports a failure.
int FsClose(int fd);
// The file's data on the disk (fdatasync), or with its metadata (fsync).
int FsSyncData(int fd);
int FsSync(int fd);
int FsTruncate(int fd, off_t size);
int FsRename(const char* from, const char* to);
int FsUnlink(const char* path);
int FsMakeFolder(const char* path, mode_t mode);
int FsRemoveFolder(const char* path);
// stat: a link followed.
int FsStat(const char* path, struct stat* st);
// The names in a folder, "." and ".." left out, in the folder's order.
int FsListFolder(const char* path, std::vector<std::string>& names);
