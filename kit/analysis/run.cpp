// Finding R.
#include "kit/analysis/run.h"

#include <sys/personality.h>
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

void MakeRRunsRepeatable() {
  for (const char* name : {"OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS", "BLIS_NUM_THREADS"}) {
    setenv(name, "1", 1);
  }
  // Inherited by the programs this process starts (as setarch -R does); where
  // the system refuses it, R runs as before.
  int current = personality(0xffffffff);
  if (current != -1) personality(static_cast<unsigned long>(current) | ADDR_NO_RANDOMIZE);
}
