// End-to-end harness: a program started in a pseudo-terminal that is its
// controlling terminal, the terminal's output fed into a libvterm screen,
// keys typed into it, and standard output and standard error collected from
// pipes. One PtySession per started program; plain struct, free functions.
#pragma once
#include <sys/types.h>
#include <termios.h>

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
  std::string program;             // empty: the wordrt under test
  std::vector<std::string> args;   // arguments after the program name
  int cols = 80;
  int rows = 25;
  std::vector<SessionFile> files;  // written into the working directory
  std::string stdinFile;           // name in the working directory; empty: /dev/null
  bool stdinTerminal = false;      // standard input is the pty itself (stdinFile unused)
  bool stdinEmptyPipe = false;     // a pipe kept open by the session, nothing written
  bool stdoutFull = false;         // a pipe filled up before the start and never read
  std::vector<std::string> fifos;  // FIFOs made in the working directory
};

struct PtySession {
  PtySession() = default;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;
  // Kills a child still running, closes every descriptor, frees the screen
  // and removes the working directory.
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
  std::string dir;     // the child's working directory, removed at the end

  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  bool cursorVisible = true;  // last VTERM_PROP_CURSORVISIBLE
  bool altScreen = false;     // last VTERM_PROP_ALTSCREEN

  std::string transcript;  // every byte the child wrote to the terminal
  std::string out;         // everything on standard output so far
  std::string err;         // everything on standard error so far

  bool masterDrained = false;  // nothing more will come from the master
  struct termios termiosAtStart {};
  bool exited = false;
  int waitStatus = 0;
};

// Generous default for every wait: the tests also run under sanitizers on a
// busy machine. Never a statement about the program's speed.
constexpr int kWaitMs = 15000;

// Creates a fresh temporary directory, writes the option's files into it,
// and starts the program there in a pty of cols by rows that is its
// controlling terminal (TERM=xterm, a UTF-8 locale, LINES and COLUMNS unset),
// standard input from stdinFile or /dev/null, standard output and error into
// pipes. Returns false (with a reason in s.err) when anything of that fails;
// never leaves a child behind on failure.
bool StartSession(PtySession& s, const SessionOptions& options);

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
// Sends the signal to the child; false when it has already been reaped.
bool SendSignal(PtySession& s, int signal);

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

// ---- wordrt at the keyboard: stimulus files, results records, trial steps ----

// Options for the wordrt under test with these arguments and files.
SessionOptions Wordrt(const std::vector<std::string>& args, const std::vector<SessionFile>& files = {});

// One trial of a stimulus file, its lines in file order (for a normal set:
// stimulus, answer code, condition code, tag code).
using TrialLines = std::vector<std::string>;
// The trials as a DOS text file.
std::string StimulusFile(const std::vector<TrialLines>& trials);

// The seven lines of one record as the results file holds them, with the
// reaction time line given as the placeholder "<rt>".
std::string Record(int trial, int correct, int answer, int condition, int tag);
// The results file with every reaction time line that has the right form
// (right-aligned in 6, one decimal, no leading zeros) replaced by "<rt>";
// a line of the wrong form is left in place, so the comparison shows it.
std::string MaskReactionTimes(const std::string& results);

// Waits for the fixation star at (column, row), types the keys given (which
// the fixation must consume) and then the space bar. False with nothing
// typed when the star does not come.
bool PassFixation(PtySession& s, int column, int row, const std::string& keysBefore = "");
// Waits until row holds text, then types the response key. False with
// nothing typed when the text does not come.
bool Respond(PtySession& s, int row, const std::string& text, const std::string& key);
