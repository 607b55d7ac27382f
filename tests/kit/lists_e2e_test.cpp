// A list written by wordrt-kit lists, run by wordrt in a pseudo-terminal with
// keys typed: one record per manifest row, with the manifest's codes.
#include <gtest/gtest.h>
#include <unistd.h>

#include "kit/commands/commands.h"
#include "kit/lists/manifest.h"
#include "tests/e2e/ptyharness.h"
#include "tests/unit/scratchfolder.h"

namespace {

// The manifest read back here supplies the stimuli, the keys and the expected records, so the test
// passes only when the .dat file holds the same trials in the same order.
TEST(ListsEndToEnd, WordrtRunsTheWrittenFileOneRecordPerManifestRow) {
  std::string folder = MakeScratchFolder("lists-e2e");
  ASSERT_FALSE(folder.empty());
  // The tags include a negative one and 32767, the largest signed 16-bit value; both must come
  // back in the results file.
  WriteWholeFile(folder + "/items.csv",
                 "stimulus,answer,condition,tag,frequency\n"
                 "house,1,1,101,50\n"
                 "blorp,0,2,102,\n"
                 "table,1,1,103,20\n"
                 "frimp,0,2,104,\n"
                 "chair,1,3,-7,5\n"
                 "snard,0,4,32767,\n");
  // With answer=1 as the longest run, the three 1s and three 0s must alternate. The pattern gives
  // items-s03.dat for subject 3.
  ASSERT_EQ(RunListsCommand({folder + "/items.csv", "--subjects", "3", "--seed", "99", "--max-run", "answer=1",
                             "--out", folder + "/{items}-s{subject}.dat"}),
            0);
  std::string err;
  std::optional<Manifest> m = ReadManifest(folder + "/items-s03.manifest.csv", err);
  ASSERT_TRUE(m) << err;
  ASSERT_EQ(m->rows.size(), 6u);

  PtySession s;
  ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0", "-input", "s03.dat"},
                                     {{"s03.dat", ReadWholeFile(folder + "/items-s03.dat")}})))
      << s.err;
  std::string expected;
  for (size_t r = 0; r < m->rows.size(); ++r) {
    const int answer = std::stoi(m->Value(r, "answer"));
    ASSERT_TRUE(PassFixation(s, 40, 12)) << r << "\n" << ScreenDump(s);
    // The key follows the row's answer: l for 1, s for 0.
    ASSERT_TRUE(Respond(s, 12, m->Value(r, "stimulus"), answer > 0 ? "l" : "s")) << r << "\n" << ScreenDump(s);
    expected += Record(m->rows[r].trial, 1, answer, std::stoi(m->Value(r, "condition")), std::stoi(m->Value(r, "tag")));
  }
  ASSERT_TRUE(WaitForExit(s)) << ScreenDump(s);
  EXPECT_EQ(ExitCode(s), 0) << ScreenDump(s);
  // Reaction times differ from run to run, so they are masked before the records are compared.
  EXPECT_EQ(MaskReactionTimes(ReadSessionFile(s, "dummydat.s00")), expected);
  std::string command = "rm -rf '" + folder + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
