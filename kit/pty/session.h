// A program started in a pseudo-terminal that is its controlling terminal,
// the terminal's output fed into a libvterm screen, keys typed into it, and
// standard output and standard error collected from pipes. One PtySession per
// started program; plain struct, free functions. Shared by the end-to-end
// tests, the timing benchmark and wordrt-kit's pilot and self-test.
#pragma once
#include <sys/types.h>
#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct VTerm;
struct VTermScreen;

// A file put into the session's working directory before the start.
struct SessionFile {
  std::string name;
  std::string bytes;
};

struct SessionOptions {
  std::string program;             // empty: DefaultSessionProgram()
  std::vector<std::string> args;   // arguments after the program name
  int cols = 80;
  int rows = 25;
  std::vector<SessionFile> files;  // written into the working directory
  std::string stdinFile;           // name in the working directory; empty: /dev/null
  bool stdinTerminal = false;      // standard input is the pty itself (stdinFile unused)
  bool stdinEmptyPipe = false;     // a pipe kept open by the session, nothing written
  bool stdoutFull = false;         // a pipe filled up before the start and never read
  std::vector<std::string> fifos;  // FIFOs made in the working directory
  std::string workDir;             // an existing directory, kept; empty: a fresh one, removed
  std::string term = "xterm";      // TERM for the child
  bool withScreen = true;          // false: no libvterm screen, the transcript only
};

struct PtySession {
  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  // Kills a child still running, closes every descriptor, frees the screen
  // and removes the working directory unless it was given.
  ~PtySession();

  pid_t pid = -1;
  int master = -1;     // pty master: the child's output, our keys
  int slave = -1;      // held open for the session's whole life
  int outPipe = -1;    // read end of the child's standard output
  int errPipe = -1;    // read end of the child's standard error
  int stdinWrite = -1; // write end of stdinEmptyPipe
  int stdoutHeld = -1; // read end of stdoutFull's pipe, never read
  int cols = 80;
  int rows = 25;
  std::string dir;     // the child's working directory
  bool removeDir = false;  // made by StartSession: removed at the end

  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  bool cursorVisible = true;  // last VTERM_PROP_CURSORVISIBLE
  bool altScreen = false;     // last VTERM_PROP_ALTSCREEN

  std::string transcript;  // every byte the child wrote to the terminal
  std::string out;         // everything on standard output so far
  std::string err;         // everything on standard error so far

  // Called after every change of screen cells while terminal output is fed
  // in (one call per changed cell or rectangle, before the read returns):
  // lets a caller see states that last only within one read.
  std::function<void()> onScreenChange;
  int64_t lastReadNs = 0;  // MonotonicNs() right after the last read that brought terminal bytes

  bool masterDrained = false;  // nothing more will come from the master
  struct termios termiosAtStart {};
  bool exited = false;
  int waitStatus = 0;
};

// Generous default for every wait: the tests also run under sanitizers on a
// busy machine. Never a statement about the program's speed.
constexpr int kWaitMs = 15000;

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNs();

// The program started when SessionOptions::program is empty (none at first:
// then StartSession fails). The end-to-end tests set the wordrt under test.
std::string& DefaultSessionProgram();

// Creates a fresh temporary directory (or uses workDir), writes the option's files into it,
// and starts the program there in a pty of cols by rows that is its
// controlling terminal (TERM=xterm, a UTF-8 locale, LINES and COLUMNS unset),
// standard input from stdinFile or /dev/null, standard output and error into
// pipes. Returns false (with a reason in s.err) when anything of that fails;
// never leaves a child behind on failure. Safe to call from several threads
// at once: no descriptor of one session leaks into another's child.
bool StartSession(PtySession& s, const SessionOptions& options);

// One non-blocking read of the terminal output: the bytes go to the
// transcript and the screen, lastReadNs is set right after the read, before
// the screen is fed. Returns the number of bytes, 0 when nothing is there
// now, -1 at the end of the terminal output. Never blocks.
long ReadTerminal(PtySession& s);
// Writes one byte to the pty master as a key; *writtenNs (when given) is
// MonotonicNs() right after the write returned. False when the pty is gone.
bool WriteKey(PtySession& s, char key, int64_t* writtenNs = nullptr);

// Reads whatever the child has written (terminal, stdout, stderr) for up to
// ms milliseconds, feeding the terminal output to the screen and answering
// its queries; notes the child's exit. Returns early once the child has
// exited and everything has been drained.
void Pump(PtySession& s, int ms);

// Pumps until text appears anywhere on the screen; false after timeoutMs or
// when the child exits without it appearing.
bool WaitForText(PtySession& s, const std::string& text, int timeoutMs = kWaitMs);
// Pumps until the given row (1-based) contains text; false as above.
bool WaitForRowText(PtySession& s, int row, const std::string& text, int timeoutMs = kWaitMs);
// Pumps until the cell (column, row), 1-based, starts text; false as above.
bool WaitForTextAt(PtySession& s, int column, int row, const std::string& text,
                   int timeoutMs = kWaitMs);
// Pumps until done() holds (it is asked after every read); false after
// timeoutMs or when the child exits without it holding.
bool WaitUntil(PtySession& s, const std::function<bool()>& done, int timeoutMs = kWaitMs);
// Pumps until the child has exited and its output is drained; false after
// timeoutMs (the child is left running).
bool WaitForExit(PtySession& s, int timeoutMs = kWaitMs);

// Writes the bytes to the pty master, as if typed. Returns false when the
// write fails (the child has gone and the pty is closed).
bool TypeKeys(PtySession& s, const std::string& bytes);
// Notes the child's exit if it has exited (never blocks); true once it has.
bool ChildExited(PtySession& s);
// Sends the signal to the child; false when it has already been reaped.
bool SendSignal(PtySession& s, int signal);
// Resizes the pty (the kernel sends SIGWINCH to the child) and the screen
// read from it; false when the pty's size cannot be set.
bool ResizeTerminal(PtySession& s, int cols, int rows);

// One screen row (1-based) as UTF-8: every cell of the row, an empty cell
// as a blank, so the text is as wide as the terminal.
std::string RowText(const PtySession& s, int row);
// RowText without its trailing blanks.
std::string RowTrimmed(const PtySession& s, int row);
// The text starting at (column, row), 1-based, length cells long.
std::string TextAt(const PtySession& s, int column, int row, int length);
// The whole screen, one trimmed row a line, numbered: for failure messages.
std::string ScreenDump(const PtySession& s);

// Exit status of a child that exited normally; -1 while it runs, or when a
// signal killed it (then -2 - the signal number).
int ExitCode(const PtySession& s);

// The slave side's terminal settings now (tcgetattr on the master); false
// when they cannot be read.
bool ReadTermios(const PtySession& s, struct termios& now);
// True when ECHO and ICANON stand now as they stood before the start.
bool EchoAndCanonicalAsAtStart(const PtySession& s);

// Application cursor keys (DECCKM) and application keypad (DECKPAM) as the
// last switch in the transcript left them; libvterm does not tell.
bool ApplicationCursorKeys(const PtySession& s);
bool ApplicationKeypad(const PtySession& s);

// The bytes of a file in the session's working directory; empty when it
// cannot be read. FileExists tells the two cases apart.
std::string ReadSessionFile(const PtySession& s, const std::string& name);
bool FileExists(const PtySession& s, const std::string& name);

// The number of screen cells a UTF-8 text takes (one per code point).
int CellCount(const std::string& utf8);

// Lines joined with CR LF, a CR LF after each: a DOS text file.
std::string DosLines(const std::vector<std::string>& lines);
