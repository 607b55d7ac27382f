// A line of progress on standard error for a long run: shown only when
// standard error is a terminal, only once the run has taken a second, redrawn
// a few times a second at most, and wiped before anything else is written
// there. Quiet otherwise, so that logs and pipes get the same text as ever.
#pragma once
#include <functional>
#include <string>

class Progress {
 public:
  // prefix leads every line, e.g. "wordrt-kit summary: ".
  explicit Progress(std::string prefix);
  // For tests: whether the output is a terminal, the clock in seconds and
  // where the text goes.
  Progress(std::string prefix, bool terminal, std::function<double()> seconds,
           std::function<void(const std::string&)> write);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Shows text (made only when it is due) in place of the line before.
  void Show(const std::function<std::string()>& text);
  // Wipes the line, if one is shown.
  void Clear();

 private:
  std::string prefix_;
  bool terminal_;
  std::function<double()> seconds_;
  std::function<void(const std::string&)> write_;
  double start_ = 0, shownAt_ = -1;
  bool shown_ = false;
};
