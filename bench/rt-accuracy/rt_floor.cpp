// The floor program as a binary of its own for the timing benchmark; the
// self-test runs the same code as `wordrt-kit floor`.
#include <string>
#include <vector>

#include "kit/selftest/floor.h"

int main(int argc, char** argv) { return RunFloor(std::vector<std::string>(argv + 1, argv + argc)); }
