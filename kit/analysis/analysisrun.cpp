// Finding R and writing the analysis files.
#include "kit/analysis/analysisrun.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kit/analysis/analysisscript.h"
#include "kit/base/subprocess.h"

// Finds an executable R front end, words the message for a missing requirement and replaces files
// through a temporary sibling, telling failure by an empty path or false.
std::string FindRscript() {
  const char* given = std::getenv("WORDRT_RSCRIPT");
  std::string program = given != nullptr ? given : "Rscript";
  std::string path = ResolveOnPath(program);
  if (path.find('/') == std::string::npos || access(path.c_str(), X_OK) != 0) return "";
  return path;
}

std::string MissingRMessage(const std::string& command, const std::string& what) {
  return "wordrt-kit " + command + ": " + what + ": install the Debian packages " + kRPackagesDebian +
         " (apt-get install " + kRPackagesDebian + ")";
}

bool ReplaceFileBytes(const std::string& path, const std::string& bytes) {
  std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // fclose runs even after a short write, to release the handle, and its result counts because
  // buffered bytes may fail only here.
  ok = std::fclose(file) == 0 && ok;
  // The temporary name is in the same folder, so the rename swaps the whole file in at once.
  if (ok && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}
