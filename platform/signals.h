// The process's signals, whichever screen the run uses: every signal whose
// default action would end the process is a break request (noted, and acted
// on by the console at the next key read or screen write); SIGPIPE and
// SIGXFSZ are ignored, so that the write that caused them fails with EPIPE
// or EFBIG and is reported as an error; a fault (SIGSEGV and the like) lets
// the screen put back what it changed, then takes its default action. A
// fault signal sent by another process is a break request too. The screens
// add their own (the terminal: job control and resize).
#pragma once
#include <signal.h>

// Installs the handlers above. Once, after the screen's checks and before
// it changes anything.
void InstallProcessSignals();
// What a fault does before its default action: async-signal-safe, set by
// the screen that changed something (nullptr: nothing).
void SetFaultRestore(void (*restore)());

// A break request has been made (and not yet acted on).
bool BreakRequested();
// Notes a break request; async-signal-safe.
void RequestBreak();
void ClearBreakRequest();
// The signals that make break requests, for a wait that must wake on them.
void AddBreakSignals(sigset_t& set);
