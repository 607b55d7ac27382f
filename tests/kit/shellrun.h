// A shell command run to its end for the kit's tests: its exit status and
// its output (standard error too); git's output in a folder.
#pragma once
#include <sys/wait.h>

#include <cstdio>
#include <string>

inline int Sh(const std::string& command, std::string* out = nullptr) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) text.append(chunk, n);
  int status = pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string GitOut(const std::string& folder, const std::string& args) {
  std::string out;
  Sh("git -C '" + folder + "' " + args, &out);
  return out;
}
