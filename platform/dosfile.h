// DOS-style text files: a name bound to a file, open for reading or create for
// writing, 128-character buffers, and the DOS error number of the last
// operation. Error numbers: 2 no such file, 3 no such directory in the path,
// 4 no handle left, 5 access denied (a directory of that name too), 80 the file
// exists (create never replaces a file), 101 disk full, 150 read-only file
// system, 160 write fault, 161 read fault, 162 anything else.
//
// A break request (platform/terminal.h) is looked at before every open and
// every block read, and when a call is interrupted: it ends the process
// through FileBreakStop (platform/stops.h), and the interrupted call is not
// made again. Other interruptions are made good by calling again.
#pragma once
#include <cstdint>

constexpr int kDosFileExists = 80;

struct DosFile {
  int fd = -1;                 // -1 while not open
  char name[80] = {};          // the bound name, at most 79 characters
  uint8_t buffer[128] = {};
  int16_t position = 0;        // reading: next character; writing: fill
  int16_t count = 0;           // reading: characters in the buffer
  int64_t blockStart = 0;      // reading: characters before buffer[0]; writing: written
  int64_t lineEndsWritten = 0; // writing: line feeds that have reached the file
  bool writing = false;
  bool physicalEnd = false;    // reading: the file has no more blocks
  bool writeFailed = false;    // a block write of this file has failed
};

// Binds f to name, keeping its first 79 characters. The empty name stands for
// standard input when opened for reading.
void AssignFile(DosFile& f, const uint8_t* name, int16_t length);
// Opens the bound file for reading only.
void ResetFile(DosFile& f);
// True when standard input, which the empty name stands for, is a terminal.
bool StandardInputIsTerminal();
// Creates the bound file, new and empty, for writing. Never replaces an
// existing file: kDosFileExists then (5 when it is a directory).
void RewriteFile(DosFile& f);
// Output: writes out what the buffer holds; then closes. Input: closes.
void CloseFile(DosFile& f);
// Takes back a file that RewriteFile created and nothing has been written to:
// closes it and removes its name, reporting nothing, so that a run that stops
// before its first trial leaves no empty file behind. Nothing for a file that
// is not open for writing or has had characters written to it.
void EraseNewFile(DosFile& f);

// The error number of the last operation, 0 on success. Reading it clears it.
int IoResult();
// The system's words for the last failure ("No such file or directory"),
// for the plain line on standard error.
const char* IoErrorReason();

// The file layer's block read behind PeekFileChar, for a used-up buffer.
int PeekFileCharRefill(DosFile& f);

// The next character without consuming it, reading the next block when the
// buffer is used up; -1 at the end of the file or after a failed read
// (IoResult tells which). Inline: the stimulus reader calls it per character.
inline int PeekFileChar(DosFile& f) {
  return f.position < f.count ? f.buffer[f.position] : PeekFileCharRefill(f);
}
// The next character, consumed; -1 as PeekFileChar.
inline int ReadFileChar(DosFile& f) {
  int c = PeekFileChar(f);
  if (c >= 0) ++f.position;
  return c;
}
// The characters consumed from the start of a file open for reading.
int64_t FileReadPosition(const DosFile& f);
// Appends one character; when the buffer is full, its 128 characters are
// written to the file. A failure shows in IoResult; once a block write of f
// has failed, further characters are dropped and nothing more is written.
void WriteFileChar(DosFile& f, uint8_t c);
// Commits f: writes out what the buffer holds and has the system put the
// file's data on the disk, so that neither the end of the process nor a power
// cut can take it. A failure of either shows in IoResult (a full disk: 101);
// nothing is done after a failed block write. A file the system cannot sync
// (a device, a pipe) counts as committed once written.
void CommitFile(DosFile& f);
// Writes out what the buffer holds now (the stops use this); nothing when the
// file is not open for writing or its last write failed. A break request that
// interrupts this write fails it (IoResult 162) instead of stopping again.
void WriteOutFileBuffer(DosFile& f);

// Maps an errno of an open, read, write or close to its DOS error number.
int DosErrorNumber(int errnoValue, bool writing);
