// fork and exec with the signal handling of system(), and the quoting of a
// command line for the record.
#include "kit/base/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>

void ExecInChild(const std::vector<char*>& args, const std::string& cwd, int reportFd) {
  int failure = 0;
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) failure = errno;
  if (failure == 0) {
    execvp(args[0], args.data());
    failure = errno;
  }
  ssize_t ignored = write(reportFd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

ProcessOutcome RunProcess(const std::vector<std::string>& argv, const std::string& cwd, bool captureOutput,
                          bool captureErrors) {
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
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGQUIT, &oldQuit, nullptr);
    if (captureOutput) dup2(pipeFds[1], STDOUT_FILENO);
    if (captureOutput && captureErrors) dup2(pipeFds[1], STDERR_FILENO);
    ExecInChild(args, cwd, execFds[1]);
  }
  close(execFds[1]);
  if (captureOutput) close(pipeFds[1]);
  if (pid < 0) {
    outcome.error = std::strerror(errno);
  } else {
    if (captureOutput) {
      char chunk[4096];
      ssize_t n;
      while ((n = read(pipeFds[0], chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) outcome.output.append(chunk, static_cast<size_t>(n));
      }
    }
    int failure = 0;
    ssize_t got;
    do got = read(execFds[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof failure)) {
      outcome.error = std::strerror(failure);
    } else {
      outcome.started = true;
      outcome.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  if (captureOutput) close(pipeFds[0]);
  close(execFds[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return outcome;
}

std::string KitExecutable() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "wordrt-kit";
  return std::string(path, static_cast<size_t>(n));
}

std::string ResolveOnPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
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
  if (kit.find('/') != std::string::npos && access(beside.c_str(), X_OK) == 0) return beside;
  std::string found = ResolveOnPath("wordrt");
  return found.find('/') != std::string::npos ? found : "";
}

std::string ShellLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) {
    if (!line.empty()) line += ' ';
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
    for (char c : word) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += '\'';
  }
  return line;
}
