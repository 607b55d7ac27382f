// Finding R.
#include "kit/analysis/run.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "kit/base/subprocess.h"
#include "kit/analysis/script.h"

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
