// The one line of progress on standard error for a long run. On a terminal:
// shown only once the run has taken a second, redrawn a few times a second at
// most, and wiped before anything else is written there (or, by Finish, left
// standing). Elsewhere quiet, so that logs and pipes get the same text as
// ever; or, for a run long enough that a log should show it is alive, a
// plain line every so many seconds.
#pragma once
#include <functional>
#include <string>

class Progress {
 public:
  // prefix leads every line, e.g. "wordrt-kit summary: ". plainEverySeconds
  // > 0: where standard error is no terminal, a line at the first Show and
  // then at most every that many seconds.
  explicit Progress(std::string prefix, double plainEverySeconds = 0);
  // For tests: whether the output is a terminal, the clock in seconds and
  // where the text goes.
  Progress(std::string prefix, bool terminal, std::function<double()> seconds,
           std::function<void(const std::string&)> write, double plainEverySeconds = 0);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Shows text (made only when it is due) in place of the line before.
  void Show(const std::function<std::string()>& text);
  // The last state, kept: on a terminal drawn now and ended, elsewhere
  // written as a plain line when plain lines are asked for.
  void Finish(const std::string& text);
  // Wipes the line, if one is shown.
  void Clear();

 private:
  std::string prefix_;
  bool terminal_;
  std::function<double()> seconds_;
  std::function<void(const std::string&)> write_;
  double plainEvery_;
  double start_ = 0, shownAt_ = -1;
  bool shown_ = false;
};
