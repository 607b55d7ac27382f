// fork and exec with the signal handling of system(), and the quoting of a
// command line for the record.
#include "kit/base/subprocess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <map>

namespace {

// The monotonic clock, so that setting the system's time neither shortens nor stretches a timeout.
double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The processes started by pid, and theirs, as /proc shows them now.
std::vector<pid_t> Descendants(pid_t pid) {
  std::multimap<pid_t, pid_t> children;  // parent -> child
  if (DIR* proc = opendir("/proc")) {
    while (dirent* item = readdir(proc)) {
      char* end = nullptr;
      long child = std::strtol(item->d_name, &end, 10);
      // Only entries whose whole name is a positive number are processes; "self" or "meminfo" is
      // passed over.
      if (child <= 0 || *end != '\0') continue;
      char path[64], line[512];
      std::snprintf(path, sizeof path, "/proc/%ld/stat", child);
      FILE* stat = std::fopen(path, "r");
      // A process may end between the listing and this open; it is then simply left out.
      if (stat == nullptr) continue;
      size_t n = std::fread(line, 1, sizeof line - 1, stat);
      std::fclose(stat);
      line[n] = '\0';
      // "pid (name) state ppid ...": the name may hold blanks and parentheses.
      const char* close = std::strrchr(line, ')');
      long parent = 0;
      char state = 0;
      // Read from after the last parenthesis: "12 (a) b) S 7" gives state S and parent 7.
      if (close != nullptr && std::sscanf(close + 1, " %c %ld", &state, &parent) == 2) {
        children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(child));
      }
    }
    closedir(proc);
  }
  std::vector<pid_t> found;
  // Walks down from pid, which is itself not part of the result.
  std::vector<pid_t> queue = {pid};
  while (!queue.empty()) {
    pid_t p = queue.back();
    queue.pop_back();
    auto [from, to] = children.equal_range(p);
    for (auto it = from; it != to; ++it) {
      found.push_back(it->second);
      queue.push_back(it->second);
    }
  }
  return found;
}

// Ends pid and what it started: SIGTERM, so that the program can clean up
// (git removes its lock files), then SIGKILL for whatever is left after
// 2 s. Returns pid's wait status.
int EndProcessTree(pid_t pid) {
  // Listed before any signal: once a parent dies, its children get another parent and can no
  // longer be found from pid.
  std::vector<pid_t> tree = Descendants(pid);
  kill(pid, SIGTERM);
  for (pid_t p : tree) kill(p, SIGTERM);
  int status = 0;
  const double until = Now() + 2;
  // waitpid gives 0 while pid still runs, so the loop looks every 20 ms and ends early when pid
  // does.
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && Now() < until) usleep(20000);
  // Catches what was started since the first list; that list is kept, for orphans that no longer
  // lead back to pid.
  for (pid_t p : Descendants(pid)) tree.push_back(p);
  for (pid_t p : tree) kill(p, SIGKILL);
  // Only when pid has not been reaped yet: after that its number may belong to another process.
  if (done == 0) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  return status;
}

}  // namespace

// Runs in the forked child and never returns. reportFd must be close-on-exec: a successful exec
// then closes it and the parent reads end of file, while a failed chdir or exec sends the errno as
// one int. args must end in a null pointer.
void ExecInChild(const std::vector<char*>& args, const std::string& cwd, int reportFd) {
  int failure = 0;
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) failure = errno;
  if (failure == 0) {
    execvp(args[0], args.data());
    failure = errno;
  }
  ssize_t ignored = write(reportFd, &failure, sizeof failure);
  (void)ignored;
  // _exit, not exit: the child holds a copy of the parent's unflushed stdio buffers, which exit
  // would write a second time.
  _exit(127);
}

ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::string& cwd, bool captureOutput,
                          bool captureErrors, double timeoutSeconds) {
  // 0 stands for no time limit in all the tests below.
  const double deadline = timeoutSeconds > 0 ? Now() + timeoutSeconds : 0;
  ProcessOutcome outcome;
  int pipeFds[2] = {-1, -1};
  if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
    outcome.error = std::strerror(errno);
    return outcome;
  }
  // The child reports a failed chdir or exec through this pipe.
  int execFds[2];
  if (pipe2(execFds, O_CLOEXEC) != 0) {
    outcome.error = std::strerror(errno);
    return outcome;
  }
  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  // As system() does, the parent ignores the keyboard's interrupt and quit while it waits, so that
  // the child decides what they do. Every path from here on reaches the restoring calls at the
  // end.
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  // The pointers lead into argv's own strings. The list is built before fork, so the child need
  // not allocate memory.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    // An ignored signal stays ignored across exec, so the child puts the old handling back first.
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    // The copy made by dup2 is not close-on-exec, so it stays open in the new program while the
    // pipe's original ends close.
    if (captureOutput) dup2(pipeFds[1], STDOUT_FILENO);
    if (captureOutput && captureErrors) dup2(pipeFds[1], STDERR_FILENO);
    ExecInChild(args, cwd, execFds[1]);
  }
  // The parent's copies of the write ends must go, or its reads would never see end of file.
  close(execFds[1]);
  if (captureOutput) close(pipeFds[1]);
  if (pid < 0) {
    outcome.error = std::strerror(errno);
  } else {
    int failure = 0;
    ssize_t got;
    // Waits until the child has either exec'd (0 bytes) or failed (a whole int).
    do got = read(execFds[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    int status = 0;
    bool reaped = false;
    if (captureOutput) {
      char chunk[4096];
      for (;;) {
        int wait = -1;
        if (deadline > 0) {
          double left = deadline - Now();
          if (left <= 0) break;
          // The added millisecond keeps a short remainder from becoming a wait of 0 and a busy
          // loop: 0.0004 s left gives 1 ms.
          wait = static_cast<int>(left * 1000) + 1;
        }
        pollfd ready{pipeFds[0], POLLIN, 0};
        int polled = poll(&ready, 1, wait);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;
        ssize_t n = read(pipeFds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.output.append(chunk, static_cast<size_t>(n));
      }
    }
    // Its output ended, or its time ran out.
    while (!reaped) {
      // The end of the output is not the end of the process, which may close it and run on.
      // Without a deadline this blocks; with one it polls, so that the time limit still holds.
      pid_t done = waitpid(pid, &status, deadline > 0 ? WNOHANG : 0);
      if (done == pid) {
        reaped = true;
      } else if (done < 0 && errno != EINTR) {
        break;
      } else if (done == 0 && Now() >= deadline) {
        // Output captured before the limit stays in outcome, and started is still set below.
        status = EndProcessTree(pid);
        outcome.timedOut = true;
        reaped = true;
      } else if (done == 0) {
        usleep(20000);
      }
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
      outcome.error = std::strerror(failure);
    } else {
      outcome.started = true;
      // A death by signal is given as a shell gives it: SIGKILL, 9, becomes 137.
      outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  if (captureOutput) close(pipeFds[0]);
  close(execFds[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return outcome;
}

// Returns as soon as the program has been exec'd; it is the caller's to wait for. A relative
// outputFile is taken from the parent's current folder, not from cwd, as it is opened before the
// child changes folder.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outputFile,
                   std::string& error) {
  int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) {
    error = "cannot write " + outputFile + ": " + std::strerror(errno);
    return -1;
  }
  int execFds[2];
  if (pipe2(execFds, O_CLOEXEC) != 0) {
    error = std::strerror(errno);
    close(output);
    return -1;
  }
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Both streams share one open file and so one position: their texts follow each other instead
    // of overwriting.
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    ExecInChild(args, cwd, execFds[1]);
  }
  // Saved at once, since the closes below may change errno.
  int forkError = errno;
  close(execFds[1]);
  close(output);
  if (pid < 0) {
    error = std::strerror(forkError);
    close(execFds[0]);
    return -1;
  }
  int failure = 0;
  ssize_t got;
  do got = read(execFds[0], &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  close(execFds[0]);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    // The child that failed to exec is reaped here, as the caller gets no pid to wait for.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    error = std::strerror(failure);
    return -1;
  }
  return pid;
}

std::string KitExecutable() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "wordrt-kit";
  // readlink adds no terminating zero, so the length it returns bounds the string.
  return std::string(path, static_cast<size_t>(n));
}

std::string ResolveOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // Each turn takes one folder up to the next colon; empty entries are skipped. When nothing is
  // found the bare name comes back, and its lack of a slash tells the caller so.
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string folder = folders.substr(start, end - start);
    std::string candidate = folder + "/" + program;
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

std::string FindWordrt() {
  std::string kit = KitExecutable();
  std::string beside = kit.substr(0, kit.rfind('/') + 1) + "wordrt";
  // The wordrt beside the kit wins over PATH: "/opt/k/wordrt-kit" gives "/opt/k/wordrt". Without a
  // slash in kit, beside would be a name in the current folder, so it is not tried.
  if (kit.find('/') != std::string::npos && access(beside.c_str(), X_OK) == 0) return beside;
  std::string found = ResolveOnPath("wordrt");
  return found.find('/') != std::string::npos ? found : "";
}

std::string ShellLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) {
    if (!line.empty()) line += ' ';
    // An empty word is not plain: it must appear as '' or it would vanish from the line.
    bool plain = !word.empty();
    for (char c : word) {
      bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::strchr("-_./=:+,@%", c) != nullptr;
      plain = plain && safe;
    }
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped one and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}
