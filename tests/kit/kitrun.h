// Runs the wordrt-kit binary with arguments, standard output and error
// collected, for the tests of its commands.
#pragma once
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct KitRun {
  int status = -1;  // exit status; -1 when it did not exit normally
  std::string out;
  std::string err;
};

namespace kitrun_detail {
inline std::string Drain(int fd) {
  std::string text;
  char block[4096];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) > 0) text.append(block, static_cast<size_t>(n));
  return text;
}
}  // namespace kitrun_detail

// Runs WORDRT_KIT_BINARY with args in directory dir (empty: the current one),
// its address space limited to memoryLimitBytes when that is not 0.
inline KitRun RunKit(const std::vector<std::string>& args, const std::string& dir = "", long memoryLimitBytes = 0) {
  KitRun run;
  char outName[] = "/tmp/wordrt-kitrun-out-XXXXXX";
  char errName[] = "/tmp/wordrt-kitrun-err-XXXXXX";
  int out = mkstemp(outName);
  int err = mkstemp(errName);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(err, 2);
    if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(127);
    if (memoryLimitBytes > 0) {
      struct rlimit limit = {static_cast<rlim_t>(memoryLimitBytes), static_cast<rlim_t>(memoryLimitBytes)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    std::vector<char*> argv;
    std::string program = WORDRT_KIT_BINARY;
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  lseek(out, 0, SEEK_SET);
  lseek(err, 0, SEEK_SET);
  run.out = kitrun_detail::Drain(out);
  run.err = kitrun_detail::Drain(err);
  close(out);
  close(err);
  unlink(outName);
  unlink(errName);
  return run;
}
