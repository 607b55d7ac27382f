// Progress on a terminal's standard error.
#include "kit/base/progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace {

constexpr double kQuietSeconds = 1.0;   // a run shorter than this shows nothing
constexpr double kRedrawSeconds = 0.2;  // between two lines

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void WriteStandardError(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

Progress::Progress(std::string prefix, double plainEverySeconds)
    : Progress(std::move(prefix), isatty(STDERR_FILENO) != 0, SteadySeconds, WriteStandardError, plainEverySeconds) {}

Progress::Progress(std::string prefix, bool terminal, std::function<double()> seconds,
                   std::function<void(const std::string&)> write, double plainEverySeconds)
    : prefix_(std::move(prefix)),
      terminal_(terminal),
      seconds_(std::move(seconds)),
      write_(std::move(write)),
      plainEvery_(plainEverySeconds) {
  // The clock is read only when some line could ever be written; for a quiet Progress it is never
  // called.
  if (terminal_ || plainEvery_ > 0) start_ = seconds_();
}

Progress::~Progress() { Clear(); }

void Progress::Show(const std::function<std::string()>& text) {
  if (!terminal_) {
    if (plainEvery_ <= 0) return;
    double now = seconds_();
    // shownAt_ starts at -1, so the first Show always writes. With plainEvery_ 60 and a line at
    // 100 s, calls before 160 s write nothing.
    if (shownAt_ >= 0 && now - shownAt_ < plainEvery_) return;
    write_(prefix_ + text() + "\n");
    shownAt_ = now;
    return;
  }
  double now = seconds_();
  // Tested before text() is called, so a skipped Show costs one clock reading. With start_ 10.0, a
  // Show at 10.9 is skipped, one at 11.0 draws, one at 11.1 is skipped.
  if (now - start_ < kQuietSeconds || (shown_ && now - shownAt_ < kRedrawSeconds)) return;
  // The carriage return goes back over the old line, and ESC[K erases what a longer one left at
  // its end.
  write_("\r" + prefix_ + text() + "\x1b[K");
  shown_ = true;
  shownAt_ = now;
}

void Progress::Finish(const std::string& text) {
  if (terminal_) {
    write_("\r" + prefix_ + text + "\x1b[K\n");
    // The line now belongs to the terminal's history: without this the destructor's Clear would
    // write its wipe sequence below it.
    shown_ = false;
  } else if (plainEvery_ > 0) {
    write_(prefix_ + text + "\n");
  }
}

void Progress::Clear() {
  if (!shown_) return;
  write_("\r\x1b[K");
  shown_ = false;
}
