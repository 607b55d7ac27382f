// Running another program and waiting for it: the kit's own subcommands (as
// git runs its own), and wordrt on the experimenter's terminal.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct ProcessOutcome {
  bool started = false;  // false: the program could not be run (reason in error)
  int exitStatus = -1;   // the status, or 128 + the signal that ended it
  std::string output;    // standard output, when captured
  std::string error;
  bool timedOut = false;  // ended by us when the time it was given ran out
};

// Runs argv[0] (a path, or a name looked up on PATH) with argv, in folder
// cwd ("" = here). With captureOutput its standard output is collected, else
// it shares ours; captureErrors (with captureOutput) collects its standard
// error into the same output. While it runs, SIGINT and SIGQUIT are ignored
// here (as system() does), so a break at the keyboard reaches only the child.
// With timeoutSeconds > 0 a program still running after that long is ended,
// with every process it started (SIGTERM, then SIGKILL 2 s later), and the
// outcome says timedOut; the program keeps our terminal and process group
// either way, so it can still ask on the terminal within its time.
ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::string& cwd, bool captureOutput,
                          bool captureErrors = false, double timeoutSeconds = 0);

// Starts argv[0] (a path, or a name looked up on PATH) with argv in folder
// cwd ("" = here) and returns without waiting: its standard output and error
// go into the file outputFile (made, or emptied). The pid to wait for, or -1
// with the reason in error when it could not be run (the file could not be
// made, fork, chdir or exec failed). It shares our terminal and signals.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outputFile,
                   std::string& error);

// In a child after fork: changes to cwd (when not empty) and executes args
// (NULL-ended, looked up on PATH); when either fails, writes the errno to
// reportFd (a close-on-exec pipe the parent reads: nothing means started)
// and ends the child with status 127.
[[noreturn]] void ExecInChild(const std::vector<char*>& args, const std::string& cwd, int reportFd);

// The path of this kit's own executable.
std::string KitExecutable();

// The path of program: itself when it holds a '/', else the first match on
// PATH; program unchanged when there is none.
std::string ResolveOnPath(const std::string& program);

// The wordrt beside the kit's own executable, else the first on PATH; ""
// when there is none.
std::string FindWordrt();

// The words of argv joined by blanks, each quoted for a POSIX shell when it
// needs it, so that the line can be pasted into one.
std::string ShellLine(const std::vector<std::string>& argv);
