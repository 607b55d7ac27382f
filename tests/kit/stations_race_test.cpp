// Three stations racing for subjects with `session STUDY next`, each playing
// four sessions at once through the real wordrt: no subject runs twice,
// nothing is lost, the lists stay balanced. The eight-station race is
// bench/kit/stations_race.cpp.
#include <gtest/gtest.h>

#include "tests/kit/stationsrace.h"
#include "tests/unit/scratchfolder.h"

namespace {

TEST(StationsRace, ThreeStationsTakeEverySubjectOnce) {
  const std::string root = MakeScratchFolder("stations-race");
  ASSERT_FALSE(root.empty());
  stationsrace::RaceFigures f = stationsrace::RunStationsRace(WORDRT_KIT_BINARY, root, 3, 4, 7);
  for (const std::string& problem : f.problems) ADD_FAILURE() << problem;
  EXPECT_EQ(f.played, 12);
  EXPECT_EQ(f.tableRefused, 0);
  EXPECT_EQ(f.subjectsTwice, 0);
  EXPECT_EQ(f.filesLost, 0);
  EXPECT_EQ(f.unmatchedLines, 0);
  EXPECT_EQ(f.openReservations, 0);
  EXPECT_EQ(f.unsent, 0);
  ASSERT_EQ(f.listCounts.size(), 3u);
  EXPECT_LE(std::abs(f.listCounts[1] - f.listCounts[2]), 1) << f.listCounts[1] << " " << f.listCounts[2];
  EXPECT_EQ(f.listCounts[1] + f.listCounts[2], 12);
  std::system(("rm -rf '" + root + "'").c_str());
}

}  // namespace
