// wordrt run in a window under the test compositor: the real binary started
// as an unprivileged user (nobody when the test runs as root) in a scratch
// folder of its own, the screen read back from the compositor's buffer
// record as cells in the font wordrt draws with.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/psffont.h"
#include "tests/wayland/screencells.h"
#include "tests/wayland/testcompositor.h"

namespace windowrun {

// Runs wordrt as root when the test is root (the benchmark of real-time
// priority: root may have it where nobody's limit cannot be raised); false:
// as nobody.
extern bool keepRoot;

// The console font the window uses by default, parsed as the window parses it.
const PsfFont& DefaultFont();

// The decode hook for a compositor: each new content as its 25 rows of 80
// code page 437 cells (Cells::Text).
testcomp::TestCompositor::DecodeHook CellsHook();

// A row (1 to 25) of a decoded text, trailing blanks cut.
std::string Row(const std::string& text, int row);

struct Run {
  std::string folder;  // the scratch folder, wordrt's working folder
  pid_t pid = -1;
  std::string stderrFile;

  ~Run();  // kills a run still going, removes the folder
  // Waits for the end (bounded: a hang is a failure, not a wait); the exit
  // status, 128 + the signal for one that killed it, -1 on a hang.
  int Wait(int timeoutMs = 20000);
  std::string Stderr() const;
  std::string File(const std::string& name) const;  // "" when missing
  bool Exists(const std::string& name) const;
  std::vector<std::string> Files() const;
};

// Writes the stimulus file in.dat (lines joined with CR LF) into a new
// scratch folder and starts wordrt there with args, "-display wayland",
// "-input in.dat" and (unless args name it) "-display-check 6" added, in comp's environment (extraEnv last, overriding;
// an entry "NAME=" with nothing after the = removes NAME).
void Start(Run& run, const testcomp::TestCompositor* comp, const std::vector<std::string>& args,
           const std::vector<std::string>& stimulusLines, const std::vector<std::string>& extraEnv = {});

// Lets the run's user reach the compositor's socket (a no-op unless root).
void OpenTo(const testcomp::TestCompositor& comp);

// The lines of a DOS text file, without their CR LF.
std::vector<std::string> Lines(const std::string& text);

// The CSV lines of a timing log (CR LF), as fields by column name.
std::vector<std::vector<std::pair<std::string, std::string>>> TimingRows(const std::string& log);
std::string Field(const std::vector<std::pair<std::string, std::string>>& row, const std::string& name);

}  // namespace windowrun
