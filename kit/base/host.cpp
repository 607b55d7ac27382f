// This machine's name.
#include "kit/base/host.h"

#include <limits.h>
#include <unistd.h>

std::string HostName() {
  char host[HOST_NAME_MAX + 1] = {};
  // A name longer than the buffer may come back without its end: the last
  // byte stays 0.
  if (gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}
