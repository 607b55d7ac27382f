// Stations racing for subjects, in full: STATIONS clones of one bare
// repository (8), each running SESSIONS sessions (20) of `session STUDY next`
// at the same time with the pilot's virtual subjects at the real wordrt.
// Prints what the store holds afterwards: subjects run twice, files lost,
// the lists' counts, run log lines without their results file. The reduced
// race (3 x 4) is the test StationsRace.
//
//   stations_race [--stations N] [--sessions N] [--seed N] [--keep DIR]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/kit/stationsrace.h"

int main(int argc, char** argv) {
  int stations = 8, sessions = 20;
  uint64_t seed = 1;
  std::string keep;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--stations") == 0) stations = std::atoi(argv[k + 1]);
    else if (std::strcmp(argv[k], "--sessions") == 0) sessions = std::atoi(argv[k + 1]);
    else if (std::strcmp(argv[k], "--seed") == 0) seed = std::strtoull(argv[k + 1], nullptr, 10);
    else if (std::strcmp(argv[k], "--keep") == 0) keep = argv[k + 1];
  }
  if (stations < 1 || sessions < 1) {
    std::fprintf(stderr, "usage: stations_race [--stations N] [--sessions N] [--seed N] [--keep DIR]\n");
    return 2;
  }
  std::string root = keep.empty() ? MakeScratchFolder("stations-race") : keep;
  if (!keep.empty()) std::system(("mkdir -p '" + keep + "'").c_str());
  stationsrace::RaceFigures f = stationsrace::RunStationsRace(WORDRT_KIT_BINARY, root, stations, sessions, seed);
  for (const std::string& problem : f.problems) std::printf("problem: %s\n", problem.c_str());
  std::printf("stations %d x sessions %d, %.1f s for the sessions\n", f.stations, f.sessionsEach, f.seconds);
  std::printf("sessions played to their end  %d of %d\n", f.played, f.stations * f.sessionsEach);
  std::printf("  of them, study table refused %d (subjects of letters, a0 ...)\n", f.tableRefused);
  std::printf("subjects run twice            %d\n", f.subjectsTwice);
  std::printf("files lost                    %d\n", f.filesLost);
  std::printf("log lines without their file  %d\n", f.unmatchedLines);
  std::printf("reservations left open       %d\n", f.openReservations);
  std::printf("stations with unsent commits  %d\n", f.unsent);
  std::printf("races lost (release lines)    %d\n", f.releases);
  std::printf("subjects per list            ");
  for (size_t k = 1; k < f.listCounts.size(); ++k) std::printf(" %d", f.listCounts[k]);
  std::printf("\n");
  if (keep.empty()) std::system(("rm -rf '" + root + "'").c_str());
  const bool balanced = f.listCounts.size() < 3 || std::abs(f.listCounts[1] - f.listCounts[2]) <= 1;
  const bool ok = f.problems.empty() && f.played == f.stations * f.sessionsEach && f.subjectsTwice == 0 &&
                  f.filesLost == 0 && f.unmatchedLines == 0 && f.openReservations == 0 && f.unsent == 0 && balanced;
  return ok ? 0 : 1;
}
