// Helpers for tests that work with real files: a fresh temporary folder, whole
// files written and read back byte for byte, standard output into a file.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

// Creates /tmp/wordrt-<tag>-XXXXXX and returns its path; "" when it cannot.
inline std::string MakeScratchFolder(const char* tag) {
  std::string pattern = std::string("/tmp/wordrt-") + tag + "-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

inline void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file's bytes; "" when it is missing.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Inside a death-test statement: fd 1 into the file path, which the parent
// reads afterwards (death tests match only standard error).
inline void CaptureStdoutTo(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 1);
  close(fd);
}
