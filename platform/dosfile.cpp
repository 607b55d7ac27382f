// DOS-style text files over the system-call seam: the bound name, the
// 128-character block buffers, and the DOS error number of the last operation.
#include "platform/dosfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

#include "platform/stops.h"
#include "platform/sysfile.h"
#include "platform/signals.h"

namespace {

constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kDiskFull = 101;
constexpr int kFileNotOpen = 103;
constexpr int kNotOpenForInput = 104;
constexpr int kNotOpenForOutput = 105;
constexpr int kWriteProtected = 150;
constexpr int kWriteFault = 160;
constexpr int kReadFault = 161;
constexpr int kGeneralFailure = 162;

constexpr int kBlockSize = static_cast<int>(sizeof(DosFile{}.buffer));
constexpr int kStandardInput = 0;

int lastError = 0;       // the DOS number, cleared by IoResult
int lastFailErrno = 0;   // the errno behind the last failure, kept for its words
bool writingOutAtStop = false;  // WriteOutFileBuffer is under way: a break fails it

void Fail(int dosNumber, int errnoValue) {
  lastError = dosNumber;
  lastFailErrno = errnoValue;
}

void FailFromErrno(int errnoValue, bool writing) {
  Fail(DosErrorNumber(errnoValue, writing), errnoValue);
}

// A break request found by a file operation ends the process as the break
// stop (a call it interrupted is never made again); the request is looked at
// before every open and block read, so that a file that never ends or a call
// that would block for ever cannot hold the process.
void StopOnBreakRequest() {
  if (BreakRequested()) FileBreakStop();
}

// SysOpen, made again after an interruption that was no break request.
int Open(const char* path, int flags, int mode) {
  for (;;) {
    StopOnBreakRequest();
    int fd = SysOpen(path, flags, mode);
    if (fd != -EINTR) return fd;
  }
}

// True when path names a directory that exists (readable or not).
bool IsDirectory(const char* path) {
  int fd = Open(path, O_RDONLY | O_DIRECTORY, 0);
  if (fd >= 0) {
    SysClose(fd);
    return true;
  }
  return fd == -EACCES || fd == -EPERM;
}

// True when the directory that would hold path exists. A path without a
// separator lies in the current directory, which exists.
bool ParentExists(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return true;
  if (slash == path) return true;  // the root
  char parent[sizeof(DosFile{}.name)];
  size_t length = static_cast<size_t>(slash - path);
  std::memcpy(parent, path, length);
  parent[length] = '\0';
  return IsDirectory(parent);
}

// A failed open: ENOENT is a missing file when its directory exists and a
// missing directory otherwise.
void FailOpen(const char* path, int errnoValue) {
  if (errnoValue == ENOENT && !ParentExists(path)) {
    Fail(kPathNotFound, errnoValue);
    return;
  }
  FailFromErrno(errnoValue, false);
}

// Releases the descriptor of a file opened earlier, without a report; the
// standard input is never closed.
void Release(DosFile& f) {
  if (f.fd > kStandardInput) SysClose(f.fd);
  f.fd = -1;
}

void StartState(DosFile& f, int fd, bool writing) {
  f.fd = fd;
  f.position = 0;
  f.count = 0;
  f.blockStart = 0;
  f.lineEndsWritten = 0;
  f.writing = writing;
  f.physicalEnd = false;
  f.writeFailed = false;
}

// Writes buffer[0..position) out, retrying a short write for the rest. The
// buffer is empty afterwards, also after a failure, so no byte is written
// twice; a failure marks the file and shows in IoResult. A write interrupted
// by a break request keeps the rest in the buffer and ends the process as the
// break stop, which writes it out; during that write-out (writingOutAtStop) a
// further break request fails the write instead.
void WriteBlock(DosFile& f) {
  int done = 0;
  int total = f.position;
  while (done < total) {
    ssize_t n = SysWrite(f.fd, f.buffer + done, static_cast<size_t>(total - done));
    if (n == -EINTR && !BreakRequested()) continue;
    if (n == -EINTR && !writingOutAtStop) {
      std::memmove(f.buffer, f.buffer + done, static_cast<size_t>(total - done));
      f.position = static_cast<int16_t>(total - done);
      FileBreakStop();
    }
    if (n <= 0) {
      f.position = 0;
      f.writeFailed = true;
      if (n == 0) Fail(kDiskFull, ENOSPC);  // no progress: the disk takes no more
      else FailFromErrno(static_cast<int>(-n), true);
      return;
    }
    for (ssize_t k = 0; k < n; ++k) f.lineEndsWritten += f.buffer[done + k] == '\n';
    f.blockStart += n;
    done += static_cast<int>(n);
  }
  f.position = 0;
}

}  // namespace

// Resets f and binds it to the first 79 characters of name; opens nothing.
void AssignFile(DosFile& f, const uint8_t* name, int16_t length) {
  f = DosFile{};
  size_t count = length > 0 ? static_cast<size_t>(length) : 0;
  if (count > sizeof f.name - 1) count = sizeof f.name - 1;
  if (count > 0) std::memcpy(f.name, name, count);
  f.name[count] = '\0';
}

// Opens for reading; the empty name is standard input. A directory is refused
// with 5, a missing file is 2 and a missing directory in the path 3.
void ResetFile(DosFile& f) {
  Release(f);
  if (f.name[0] == '\0') {
    StartState(f, kStandardInput, false);
    return;
  }
  int fd = Open(f.name, O_RDONLY, 0);
  if (fd < 0) {
    FailOpen(f.name, -fd);
    return;
  }
  if (IsDirectory(f.name)) {  // DOS cannot open a directory as a file
    SysClose(fd);
    Fail(kAccessDenied, EISDIR);
    return;
  }
  StartState(f, fd, false);
}

bool StandardInputIsTerminal() { return SysIsTerminal(kStandardInput); }

// Creates a new empty file (mode 0666 less the umask); never opens an existing
// one: kDosFileExists, or 5 for a directory.
void RewriteFile(DosFile& f) {
  Release(f);
  int fd = Open(f.name, O_CREAT | O_EXCL | O_WRONLY, 0666);
  if (fd < 0) {
    if (fd == -EEXIST && IsDirectory(f.name)) Fail(kAccessDenied, EISDIR);
    else FailOpen(f.name, -fd);
    return;
  }
  StartState(f, fd, true);
}

// Writes out the buffer of an output file, then releases the descriptor, also
// after a failure; standard input stays open. 103 when f is not open.
void CloseFile(DosFile& f) {
  if (f.fd < 0) {
    Fail(kFileNotOpen, EBADF);
    return;
  }
  bool writing = f.writing;
  bool writeOutFailed = false;  // then that failure is the error of the close
  if (writing && !f.writeFailed && f.position > 0) {
    WriteBlock(f);
    writeOutFailed = f.writeFailed;
  }
  int fd = f.fd;
  f.fd = -1;
  f.position = 0;
  f.count = 0;
  if (fd == kStandardInput) return;
  int result = SysClose(fd);  // the descriptor is released even after a failure
  if (result < 0 && !writeOutFailed) FailFromErrno(-result, writing);
}

// Only a file open for writing with nothing ever written to it: its buffer
// empty and no block written.
void EraseNewFile(DosFile& f) {
  if (f.fd < 0 || !f.writing || f.position != 0 || f.writeFailed || f.blockStart != 0) return;
  SysClose(f.fd);
  f.fd = -1;
  SysUnlink(f.name);
}

// The pending error number; reading it clears it.
int IoResult() {
  int result = lastError;
  lastError = 0;
  return result;
}

// strerror of the last failure, kept until the next one; "" before any.
const char* IoErrorReason() { return lastFailErrno == 0 ? "" : std::strerror(lastFailErrno); }

// The next character; one block read when the buffer is used up. -1 at the
// end, or after a failure (then IoResult is non-zero).
int PeekFileCharRefill(DosFile& f) {
  if (f.position < f.count) return f.buffer[f.position];
  if (f.fd < 0 || f.writing) {
    Fail(f.fd < 0 ? kFileNotOpen : kNotOpenForInput, EBADF);
    return -1;
  }
  if (f.physicalEnd) return -1;
  ssize_t n;
  do {
    StopOnBreakRequest();
    n = SysRead(f.fd, f.buffer, kBlockSize);
  } while (n == -EINTR);
  if (n < 0) {
    FailFromErrno(static_cast<int>(-n), false);
    return -1;
  }
  f.blockStart += f.count;
  f.position = 0;
  f.count = static_cast<int16_t>(n);
  if (n == 0) {
    f.physicalEnd = true;
    return -1;
  }
  return f.buffer[0];
}

// The blocks read before this one and the characters consumed of it.
int64_t FileReadPosition(const DosFile& f) { return f.blockStart + f.position; }

// Buffers c; the full buffer goes out in one block. A failure shows in IoResult.
// After a failed block write the file takes nothing more: a later block would
// land in the file behind the one that was lost.
void WriteFileChar(DosFile& f, uint8_t c) {
  if (f.fd < 0 || !f.writing) {
    Fail(f.fd < 0 ? kFileNotOpen : kNotOpenForOutput, EBADF);
    return;
  }
  if (f.writeFailed) return;
  f.buffer[f.position++] = c;
  if (f.position == kBlockSize) WriteBlock(f);
}

// The block write of the buffer, then the data sync. The sync is made again
// after an interruption that was no break request; after one that was, the
// block is on its way and the break stop follows. EINVAL: the file is of a
// kind that cannot be synced, and what was written is all there is to do.
void CommitFile(DosFile& f) {
  if (f.fd < 0 || !f.writing) {
    Fail(f.fd < 0 ? kFileNotOpen : kNotOpenForOutput, EBADF);
    return;
  }
  if (f.writeFailed) return;
  if (f.position > 0) WriteBlock(f);
  if (f.writeFailed) return;
  for (;;) {
    int result = SysSyncData(f.fd);
    if (result == 0 || result == -EINVAL) return;
    if (result == -EINTR) {
      StopOnBreakRequest();
      continue;
    }
    FailFromErrno(-result, true);
    return;
  }
}

// Writes out the buffered characters; nothing for a closed or input file or
// after a failed write, so no byte is ever written twice.
void WriteOutFileBuffer(DosFile& f) {
  if (f.fd < 0 || !f.writing || f.writeFailed || f.position == 0) return;
  writingOutAtStop = true;
  WriteBlock(f);
  writingOutAtStop = false;
}

// errno to DOS: the device numbers depend on the direction (EIO 160 writing,
// 161 reading); anything unlisted is 162.
int DosErrorNumber(int errnoValue, bool writing) {
  switch (errnoValue) {
    case 0: return 0;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: return kPathNotFound;  // a file where a directory should be
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR: return kAccessDenied;
    case EEXIST: return kDosFileExists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kDiskFull;
    case EROFS: return kWriteProtected;
    case EIO: return writing ? kWriteFault : kReadFault;
    default: return kGeneralFailure;
  }
}
