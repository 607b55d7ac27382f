// The pool of R processes.
#include "kit/analysis/rpool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "kit/analysis/run.h"
#include "kit/base/subprocess.h"

namespace {

// Keeps several R processes busy on a numbered list of studies from a single thread. RunRPool
// starts the workers, gives each a study as one line on its standard input, then waits in poll for
// their answers. An answer line frees its worker, which gets the next study at once; when none is
// left its input is closed, and the end of its output leads to waitpid and a look at its exit
// status. A Worker holds one process's pipe ends and half-read line, and its busy flag means a
// study was handed over and not yet answered.
struct Worker {
  pid_t pid = -1;
  int in = -1, out = -1;  // its standard input (ours to write) and output (ours to read)
  bool busy = false, open = true;
  std::string pending;    // what it wrote of a line so far
};

// Starts one R on the script in --serve mode.
bool StartWorker(const std::string& rscript, const std::string& folder, const std::string& log, Worker& w,
                 std::string& error) {
  int toR[2], fromR[2], report[2];
  // Close-on-exec keeps a later R from inheriting an earlier one's pipe ends; with a stray copy of
  // the write end open, closing w.in would not give that R an end of input.
  if (pipe2(toR, O_CLOEXEC) != 0 || pipe2(fromR, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("cannot start R: ") + std::strerror(errno);
    return false;
  }
  if (pid == 0) {
    dup2(toR[0], 0);
    dup2(fromR[1], 1);
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) dup2(fd, 2);
    std::vector<std::string> args = {rscript, "analysis.R", "--serve"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ExecInChild(argv, folder, report[1]);
  }
  close(toR[0]);
  close(fromR[1]);
  // The parent must drop its own write end, or the read below would not end after a successful
  // exec. That exec closes the child's copy, so zero bytes mean R started, and a whole int is the
  // errno of a failure.
  close(report[1]);
  int childErrno = 0;
  ssize_t got = read(report[0], &childErrno, sizeof childErrno);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof childErrno)) {
    waitpid(pid, nullptr, 0);
    close(toR[1]);
    close(fromR[0]);
    error = "cannot run " + rscript + ": " + std::strerror(childErrno);
    return false;
  }
  w.pid = pid;
  w.in = toR[1];
  w.out = fromR[0];
  return true;
}

// A pipe may take only part of the text, so the loop goes on from what was written; false means
// the reader is gone or the write failed.
bool WriteAll(int fd, const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

RPoolOutcome RunRPool(const std::string& rscript, const std::string& folder, int jobs, size_t count,
                      const std::function<std::pair<std::string, std::string>(size_t)>& prepare,
                      const std::function<void(size_t)>& done) {
  RPoolOutcome outcome;
  // A worker that died must not take us with it when we write to it.
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  std::vector<Worker> workers(static_cast<size_t>(jobs));
  // Every R starts first: their start (loading lme4) overlaps the writing
  // of the first studies.
  for (size_t j = 0; j < workers.size(); ++j) {
    if (!StartWorker(rscript, folder, folder + "/r-" + std::to_string(j + 1) + ".log", workers[j], outcome.error)) {
      // Closing their input ends the workers already started, so the waitpid after it can return.
      for (size_t k = 0; k < j; ++k) {
        close(workers[k].in);
        close(workers[k].out);
        waitpid(workers[k].pid, nullptr, 0);
      }
      sigaction(SIGPIPE, &saved, nullptr);
      return outcome;
    }
  }
  size_t next = 0, finished = 0;
  // Gives w its next study or, with none left, closes its input but leaves w open until its output
  // ends. With 3 studies and 2 workers, studies 0 and 1 go out first, and whichever worker answers
  // first gets study 2.
  auto handOut = [&](Worker& w) {
    if (!w.open) return;
    if (next >= count) {
      if (w.in >= 0) close(w.in);  // no more: its loop ends
      w.in = -1;
      return;
    }
    auto [data, results] = prepare(next++);
    w.busy = WriteAll(w.in, data + "\t" + results + "\n");
  };
  for (Worker& w : workers) handOut(w);
  size_t open = workers.size();
  while (open > 0) {
    std::vector<pollfd> fds;
    std::vector<Worker*> of;
    for (Worker& w : workers) {
      if (!w.open) continue;
      fds.push_back({w.out, POLLIN, 0});
      of.push_back(&w);
    }
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      Worker& w = *of[k];
      char buffer[512];
      ssize_t n = read(w.out, buffer, sizeof buffer);
      if (n > 0) {
        w.pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // A read may bring half a line or several, so only whole lines are taken and the rest
        // waits in pending.
        while ((end = w.pending.find('\n')) != std::string::npos) {
          bool answer = w.pending.rfind("done ", 0) == 0;
          w.pending.erase(0, end + 1);
          if (!answer) continue;  // anything else R printed
          w.busy = false;
          // The argument is how many studies are finished so far, not which one.
          done(++finished);
          handOut(w);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // Its output ended: it is done, or it died.
      w.open = false;
      --open;
      close(w.out);
      if (w.in >= 0) close(w.in);
      w.in = -1;
      int status = 0;
      waitpid(w.pid, &status, 0);
      // A signal, a nonzero status or a study still unanswered each count as a failure, even where
      // R exited with 0.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || w.busy) {
        ++outcome.failed;
        if (WIFEXITED(status) && WEXITSTATUS(status) == kScriptMissingPackage) ++outcome.missingPackage;
      }
    }
  }
  sigaction(SIGPIPE, &saved, nullptr);
  return outcome;
}
