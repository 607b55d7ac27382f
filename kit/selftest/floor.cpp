// The floor: the smallest program that shows a subject what wordrt shows in a
// normal-mode run and times the key the same way, on CLOCK_MONOTONIC itself.
// Its error, measured by rt_accuracy from outside, is what the pseudo-terminal
// and the machine cost; wordrt's own share is the difference.
//
//   floor [-nodots] [-iti MS] [-delay MS] [-dotdelay MS] [-name X]
//            [-subject NN] [-input FILE] [-poll]
//
// Per trial: clear, "*" at column 40 row 12, a blocking read until a space,
// clear, the inter-trial wait, [dots on rows 11 and 13, one write per dot,
// the dot wait], the stimulus wait, the stimulus in one write, then the key:
// a spin on a non-blocking read (or, with -poll, a blocking poll()). The
// record goes out in the results format, reaction time rounded to one
// decimal like wordrt's. Waits are busy waits as long as wordrt's compute.
#include "kit/selftest/floor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "kit/base/file.h"
#include "kit/selftest/protocol.h"
#include "kit/wordrt/wordrtfiles.h"

namespace {

struct Trial {
  std::string word;
  std::string answer, condition, tag;  // number lines, as read
};

struct Options {
  bool dots = true;
  int32_t itiMs = 500;
  int32_t delayMs = 90;
  int32_t dotDelayMs = 0;
  bool blockingPoll = false;
  std::string name = "dummy", subject = "00", input = "infile.dat";
};

// Writes all of text to fd; exits on failure.
void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::exit(3);
    done += size_t(n);
  }
}

// Busy-waits until CLOCK_MONOTONIC reaches endNs.
void SpinUntil(int64_t endNs) {
  while (rtbench::NowNs() < endNs) {
  }
}

// Busy-waits the true length of one of wordrt's waits of ms milliseconds.
void WaitLikeProgram(int32_t ms) {
  SpinUntil(rtbench::NowNs() + int64_t(rtbench::WaitMeanMs(ms) * 1e6));
}

// Lines of a CR LF text file, line ends removed; empty on failure.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::string text, reason;
  if (!ReadWholeFile(path, text, reason)) return lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string At(int column, int row) {
  return "\033[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

}  // namespace

int RunFloor(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto next = [&]() -> std::string { return (i + 1 < args.size()) ? args[++i] : ""; };
    if (a == "-nodots") o.dots = false;
    else if (a == "-poll") o.blockingPoll = true;
    else if (a == "-iti") o.itiMs = std::atoi(next().c_str());
    else if (a == "-delay") o.delayMs = std::atoi(next().c_str());
    else if (a == "-dotdelay") o.dotDelayMs = std::atoi(next().c_str());
    else if (a == "-name") o.name = next();
    else if (a == "-subject") o.subject = next();
    else if (a == "-input") o.input = next();
  }
  const std::string resultsName = ResultsFileName(o.name, o.subject);
  if (access(resultsName.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "floor: %s exists\n", resultsName.c_str());
    return 1;
  }
  std::vector<std::string> lines = ReadLines(o.input);
  std::vector<Trial> trials;
  for (size_t i = 0; i + 3 < lines.size(); i += 4)
    trials.push_back({lines[i], lines[i + 1], lines[i + 2], lines[i + 3]});

  int tty = open("/dev/tty", O_RDWR);
  int ttyPoll = open("/dev/tty", O_RDONLY | O_NONBLOCK);  // own file description
  if (tty < 0 || ttyPoll < 0) {
    std::perror("floor: /dev/tty");
    return 1;
  }
  termios saved, raw;
  tcgetattr(tty, &saved);
  raw = saved;
  cfmakeraw(&raw);
  tcsetattr(tty, TCSANOW, &raw);

  const std::string clear = "\033[H\033[2J";
  const std::string dot = "\xc2\xb7";  // U+00B7
  std::string record;
  for (size_t t = 0; t < trials.size(); ++t) {
    const Trial& tr = trials[t];
    WriteAll(tty, clear);
    WriteAll(tty, At(40, 12) + "*");
    for (;;) {
      char c = 0;
      ssize_t n = read(tty, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return 3;
      if (c == ' ') break;
    }
    WriteAll(tty, clear);
    WaitLikeProgram(o.itiMs);
    int len = int(tr.word.size());
    int column = 40 - len / 2;
    if (o.dots) {
      for (int row : {11, 13}) {
        WriteAll(tty, At(column, row));
        for (int k = 0; k < len; ++k) WriteAll(tty, dot);
      }
      WaitLikeProgram(o.dotDelayMs);
    }
    WaitLikeProgram(o.delayMs);
    WriteAll(tty, At(column, 12) + tr.word);  // one write: onset when it returns
    int64_t t1 = rtbench::NowNs();
    int64_t t2;
    char key = 0;
    if (o.blockingPoll) {
      pollfd p{tty, POLLIN, 0};
      while (poll(&p, 1, -1) <= 0) {
      }
      t2 = rtbench::NowNs();
      if (read(tty, &key, 1) != 1) return 3;
    } else {
      while (read(ttyPoll, &key, 1) != 1) {
      }
      t2 = rtbench::NowNs();
    }
    bool right = std::strchr(";l',./op[", key) != nullptr && key != 0;
    int answer = std::atoi(tr.answer.c_str());
    bool correct = right ? answer > 0 : answer <= 0;
    record += std::to_string(t + 1) + "\r\n" + rtbench::ReactionTimeText(double(t2 - t1) / 1e6) +
              "\r\n" + (correct ? "1" : "0") + "\r\n" + tr.answer + "\r\n" + tr.condition +
              "\r\n" + tr.tag + "\r\n \r\n";
  }
  WriteAll(tty, clear);
  WriteAll(tty, "Finished.  Thank you for your participation.\r\n");
  FILE* out = std::fopen(resultsName.c_str(), "wb");
  if (!out || std::fwrite(record.data(), 1, record.size(), out) != record.size() ||
      std::fclose(out) != 0)
    return 101;
  tcsetattr(tty, TCSANOW, &saved);
  return 0;
}
