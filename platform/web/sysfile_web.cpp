// The data files in the browser: the module's in-memory file system (the
// page writes the stimulus file there before the run and reads the results
// from it after), through the same POSIX calls as on Linux. Putting a file
// "on the disk" is saving it in the browser's storage: the page keeps the
// file under the run's name, so that a page left before the end hands over
// every record committed so far at its next load.
#include "platform/sysfile.h"

#include <emscripten.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

EM_JS(void, WebSaveFile, (const char* path), { Module.wordrtPage.saveFile(UTF8ToString(path)); });

namespace {

constexpr int kNamesKept = 16;
char names[kNamesKept][96];  // the path each descriptor was opened with, "" for none

char* NameOf(int fd) { return fd >= 0 && fd < kNamesKept ? names[fd] : nullptr; }

}  // namespace

int SysOpen(const char* path, int flags, int mode) {
  int fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return -errno;
  if (char* name = NameOf(fd); name != nullptr && std::strlen(path) < sizeof names[0]) std::strcpy(name, path);
  return fd;
}

ssize_t SysRead(int fd, void* buffer, size_t count) {
  ssize_t n = ::read(fd, buffer, count);
  return n >= 0 ? n : -errno;
}

ssize_t SysWrite(int fd, const void* buffer, size_t count) {
  ssize_t n = ::write(fd, buffer, count);
  return n >= 0 ? n : -errno;
}

int SysClose(int fd) {
  if (char* name = NameOf(fd); name != nullptr) name[0] = '\0';
  return ::close(fd) == 0 ? 0 : -errno;
}

bool SysIsTerminal(int fd) { return ::isatty(fd) == 1; }

int SysUnlink(const char* path) { return ::unlink(path) == 0 ? 0 : -errno; }

int SysSyncData(int fd) {
  if (::fdatasync(fd) != 0) return -errno;
  if (const char* name = NameOf(fd); name != nullptr && name[0] != '\0') WebSaveFile(name);
  return 0;
}
