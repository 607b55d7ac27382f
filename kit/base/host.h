// This machine's name, as every part of the kit names it: in the run log,
// in a station's name and its commits, in the names of temporary files.
#pragma once
#include <string>

// The host name the system gives (gethostname); "" when it gives none, which
// each caller words its own way ("this station").
std::string HostName();
