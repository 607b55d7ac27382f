// wordrt-kit lists: the files one call writes (kit/lists/call.h), read back
// as wordrt reads them, and everything the command refuses, with nothing
// written.
#include "kit/commands/commands.h"

#include <dirent.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <set>

#include "kit/lists/call.h"
#include "kit/lists/manifest.h"
#include "kit/wordrt/trialreader.h"
#include "tests/unit/scratchfolder.h"

namespace {

// A scratch folder that the command runs in (its default names are relative).
class ListsCommand : public ::testing::Test {
 protected:
  // The current directory belongs to the whole process, so it is saved before the move into the
  // scratch folder, and TearDown goes back to it.
  void SetUp() override {
    folder_ = MakeScratchFolder("lists");
    ASSERT_FALSE(folder_.empty());
    ASSERT_EQ(getcwd(previous_, sizeof previous_), previous_);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
  }
  void TearDown() override {
    // The process leaves the folder before deleting it; otherwise the next test's getcwd would
    // start from a directory that is gone.
    ASSERT_EQ(chdir(previous_), 0);
    std::string command = "rm -rf '" + folder_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  // Names in the current directory, without . and .. entries. A set has one order whatever readdir
  // returns, so two snapshots can be compared with ==.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    DIR* dir = opendir(".");
    while (dirent* e = readdir(dir)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(dir);
    return names;
  }
  std::string folder_;
  char previous_[4096] = {};
};

// Two rows belong to list 1 (house, flim), two to list 2, and five with an empty list cell go into
// both, so each subject gets 5 + 2 = 7 trials. The quoted stimulus holds a comma and a non-ASCII
// letter.
const char* kItems =
    "stimulus,answer,condition,tag,list,block,fixed,frequency\r\n"
    "practice,1,9,900,,,1,\r\n"
    "house,1,1,101,1,main,,12.5\r\n"
    "blorp,0,2,102,,main,,\r\n"
    "\"caf\xC3\xA9, grand\",1,1,103,2,main,,3\r\n"
    "door,1,1,104,2,main,,\r\n"
    "flim,0,2,105,1,main,,\r\n"
    "zarg,0,2,106,,main,,\r\n"
    "table,1,1,107,,main,,\r\n"
    "end,0,3,300,,last,,\r\n";

// The call for items.csv's subjects with a seed, as the command makes it.
ListsRequest Request(const std::string& subjects, uint64_t seed) {
  ListsRequest request;
  request.items = "items.csv";
  request.subjects = subjects;
  request.seed = seed;
  request.kitVersion = KitVersion();
  return request;
}

TEST_F(ListsCommand, SameSeedSameBytesAndTheOrderIsPinned) {
  WriteWholeFile("items.csv", kItems);
  ListsRequest request = Request("1-4", 42);
  request.maxRuns = {"answer=2"};
  ASSERT_EQ(MakeLists(request).status, ListsStatus::kWritten);
  std::string first = ReadWholeFile("items-s01.dat");
  std::string manifest = ReadWholeFile("items-s01.manifest.csv");
  std::string summary = ReadWholeFile("items-lists.csv");
  for (const std::string& name : Files()) {
    if (name != "items.csv") std::remove(name.c_str());
  }
  ASSERT_EQ(MakeLists(request).status, ListsStatus::kWritten);
  EXPECT_EQ(ReadWholeFile("items-s01.dat"), first);
  EXPECT_EQ(ReadWholeFile("items-s01.manifest.csv"), manifest);
  EXPECT_EQ(ReadWholeFile("items-lists.csv"), summary);
  EXPECT_NE(ReadWholeFile("items-s03.dat"), first) << "same list, own order";
  // The order of subject 1 with seed 42: a change of generator, mixing or
  // search shows here first (files must be the same on every machine).
  std::string err;
  std::optional<Manifest> m = ReadManifest("items-s01.manifest.csv", err);
  ASSERT_TRUE(m) << err;
  std::vector<std::string> order;
  for (size_t r = 0; r < m->rows.size(); ++r) order.push_back(m->Value(r, "stimulus"));
  EXPECT_EQ(order, (std::vector<std::string>{"practice", "zarg", "house", "blorp", "flim", "table", "end"}));
}

TEST_F(ListsCommand, ListsRotateBlocksStayFixedRowsLead) {
  WriteWholeFile("items.csv", kItems);
  ASSERT_EQ(MakeLists(Request("1-6", 7)).status, ListsStatus::kWritten);
  for (int s = 1; s <= 6; ++s) {
    std::string name = "items-s0" + std::to_string(s);
    std::string err;
    std::optional<Manifest> m = ReadManifest(name + ".manifest.csv", err);
    ASSERT_TRUE(m) << err;
    const std::string list = s % 2 == 1 ? "1" : "2";
    std::set<std::string> stimuli;
    for (size_t r = 0; r < m->rows.size(); ++r) {
      EXPECT_EQ(m->Value(r, "list"), list);
      EXPECT_EQ(m->Value(r, "subject"), std::to_string(s));
      EXPECT_EQ(m->Value(r, "seed"), "7");
      std::string own = m->Value(r, "item_list");
      EXPECT_TRUE(own.empty() || own == list) << name << " row " << r;
      stimuli.insert(m->Value(r, "stimulus"));
    }
    ASSERT_EQ(m->rows.size(), 7u);
    EXPECT_EQ(m->Value(0, "stimulus"), "practice");
    EXPECT_EQ(m->Value(6, "stimulus"), "end");
    EXPECT_EQ(stimuli.count(list == "1" ? "house" : "caf\xC3\xA9, grand"), 1u);
    EXPECT_EQ(m->Value(0, "frequency"), "");
    // wordrt reads exactly the manifest's trials, in code page 437.
    KitReadResult read = ReadStimulusFileAsWordrt(name + ".dat", {});
    ASSERT_EQ(read.errorNumber, 0);
    ASSERT_EQ(read.trials.size(), m->rows.size());
    for (size_t r = 0; r < m->rows.size(); ++r) {
      EXPECT_EQ(std::to_string(read.trials[r].tagCode), m->Value(r, "tag"));
      EXPECT_EQ(std::to_string(read.trials[r].answerCode), m->Value(r, "answer"));
    }
  }
  std::string even = ReadWholeFile("items-s02.dat");
  EXPECT_NE(even.find("caf\x82, grand\r\n"), std::string::npos) << "UTF-8 e-acute is 0x82 in code page 437";
}

// Each mode's lines in the order that mode reads them, from TSV with a BOM.
TEST_F(ListsCommand, ModeOptionsChooseTheLinesOfEachTrial) {
  // The byte order mark touches the first column name, and the answer header ends in a space; both
  // must be ignored for the columns to be found. +1 is read as 1, and $10 is hexadecimal, 1 * 16 +
  // 0 = 16.
  WriteWholeFile("set.tsv",
                 "\xEF\xBB\xBFstimulus\tsecond\ttype\tsplit\tanswer \tcondition\ttag\r\n"
                 "doghouse\tkennel\t1\t4\t+1\t3\t$10\r\n");
  // -compound puts type and split before the answer, hence 1, 4 and then 1, 3, 16. -pairs and
  // -prime each put the second stimulus on a line of its own after the first. -mask and -bmask add
  // no lines to those of -prime.
  struct Case {
    std::vector<std::string> options;
    std::string file;
  } const cases[] = {
      {{}, "doghouse\r\n1\r\n3\r\n16\r\n"},
      {{"-compound"}, "doghouse\r\n1\r\n4\r\n1\r\n3\r\n16\r\n"},
      {{"-pairs"}, "doghouse\r\nkennel\r\n1\r\n3\r\n16\r\n"},
      {{"-prime", "40"}, "doghouse\r\nkennel\r\n1\r\n3\r\n16\r\n"},
      {{"-prime", "40", "-compound"}, "doghouse\r\nkennel\r\n1\r\n4\r\n1\r\n3\r\n16\r\n"},
      {{"-prime", "40", "-mask", "500", "-bmask", "17"}, "doghouse\r\nkennel\r\n1\r\n3\r\n16\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    // Every case writes the same set-s01 files, so all but the first would be refused without
    // --force.
    for (const char* a : {"set.tsv", "--seed", "1", "--force"}) args.push_back(a);
    ASSERT_EQ(RunListsCommand(args), 0) << c.file;
    EXPECT_EQ(ReadWholeFile("set-s01.dat"), c.file);
    std::string err;
    std::optional<Manifest> m = ReadManifest("set-s01.manifest.csv", err);
    ASSERT_TRUE(m) << err;
    EXPECT_EQ(m->Value(0, "tag"), "16") << "codes as wordrt reads them";
    // The file passes wordrt-kit check with the same mode options.
    std::string check = std::string(WORDRT_KIT_BINARY) + " check --cp437";
    // check needs the same options, since the number of lines in a trial depends on them: four
    // with none, seven with -prime and -compound together.
    for (const std::string& a : c.options) check += " " + a;
    check += " set-s01.dat >/dev/null 2>&1";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
  }
}

TEST_F(ListsCommand, RefusalsWriteNothing) {
  WriteWholeFile("items.csv", kItems);
  // Three rows are bad in different ways: one has no stimulus, one has an answer that is not a
  // number and a condition too large for 16 bits, and one has a euro sign, which code page 437
  // lacks.
  WriteWholeFile("bad.csv",
                 "stimulus,answer,condition,tag\n"
                 "ok,1,1,1\n"
                 ",1,2,3\n"
                 "bad,x,70000,1\n"
                 "\xE2\x82\xAC" "uro,1,1,1\n");
  // 150 rows have answer 0 and 50 have answer 1. In runs of at most 2 the 0s make at least 75
  // runs, which need 74 other rows between them.
  WriteWholeFile("heavy.csv", [] {
    std::string t = "stimulus,answer,condition,tag\n";
    for (int i = 0; i < 200; ++i) t += "w" + std::to_string(i) + "," + (i < 150 ? "0" : "1") + ",1," + std::to_string(i) + "\n";
    return t;
  }());
  // Read as numbers, a, b and c all have answer 1, and d alone cannot keep three of them apart.
  // Compared as text the four answers would all differ and the limit would be met.
  WriteWholeFile("spelt.csv", "stimulus,answer,condition,tag\na,1,1,1\nb,+1,1,2\nc,$1,1,3\nd,0,1,4\n");
  // Status 1 is for a table or a constraint that cannot be satisfied, 2 for a wrong option,
  // column, subject list or path. In the items.csv case with answer=1, subject 2's main block has
  // three 1s and two 0s, so it must begin with a 1, right after practice, which is also a 1.
  struct Case {
    std::vector<std::string> args;
    int status;
  } const cases[] = {
      {{"bad.csv"}, 1},
      {{"spelt.csv", "--max-run", "answer=1"}, 1},  // 1, +1 and $1 are one answer to wordrt
      {{"-compound", "items.csv"}, 1},                              // no type and split columns
      {{"heavy.csv", "--max-run", "answer=2"}, 1},                  // the counting argument
      {{"items.csv", "--subjects", "1-2", "--max-run", "answer=1"}, 1},  // fixed row's run carries on
      {{"items.csv", "--max-run", "nosuch=2"}, 2},
      {{"items.csv", "--min-gap", "tag=0"}, 2},
      {{"items.csv", "--subjects", "1-3", "--out", "same.dat"}, 2},
      {{"items.csv", "--subjects", "3-1"}, 2},
      {{"missing.csv"}, 2},
      {{"items.csv", "--out", "nosuch/{items}-{subject}.dat"}, 2},
      {{"items.csv", "--out", "./items.csv", "--force"}, 2},          // never the items file itself
      {{"-mask", "500", "items.csv"}, 2},                             // wordrt would refuse the run
      {{"items.csv", "--subjects", "0"}, 2},                           // subjects count from 1
      {{"items.csv", "--subjects", "0-2"}, 2},
      {{"items.csv", "--subjects", "1,,2"}, 2},
      {{"items.csv", "--subjects", "x"}, 2},
      {{"items.csv", "--subjects", "1,1"}, 2},                         // one subject's files twice
      {{"items.csv", "--subjects", "1-2", "--out", "{items}-{list}.dat"}, 2},  // two subjects, one name
      {{"items.csv", "--attempts", "0"}, 2},
  };
  // Taken after the input tables are written, so the comparison after each case fails on any file
  // added or removed, whatever its name.
  const std::set<std::string> before = Files();
  for (const Case& c : cases) {
    EXPECT_EQ(RunListsCommand(c.args), c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(Files(), before) << c.args[0];
  }
  // An existing file is never replaced without --force, and nothing else is written.
  WriteWholeFile("items-s02.dat", "keep");
  // Only subject 2's file exists, yet subject 1's must not appear either, so every output name has
  // to be checked before the first file is written.
  EXPECT_EQ(RunListsCommand({"items.csv", "--subjects", "1-2"}), 2);
  EXPECT_EQ(ReadWholeFile("items-s02.dat"), "keep");
  EXPECT_FALSE(Files().count("items-s01.dat"));
}

// The binary: wordrt's options anywhere on the line, picked out as wordrt
// takes them; check's warnings shown, and the files kept.
TEST_F(ListsCommand, TheBinaryTakesWordrtsOptionsAnywhereAndShowsWarnings) {
  // The 90-letter stimulus makes a trial that is out of the ordinary but not refused: the command
  // must still return 0 and leave its files.
  WriteWholeFile("set.csv", "stimulus,second,answer,condition,tag\n" + std::string(90, 'w') +
                                ",nurse,1,1,1\nbread,butter,0,2,2\n");
  // -prime 40 stands between the table and --subjects, so 40 must be taken as the value of -prime
  // and not as a second table.
  std::string command = std::string(WORDRT_KIT_BINARY) +
                        " lists --seed 5 set.csv -prime 40 --subjects 1-2 >out.txt 2>err.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << ReadWholeFile("err.txt");
  std::string file = ReadWholeFile("set-s02.dat");
  EXPECT_NE(file.find("bread\r\nbutter\r\n0\r\n2\r\n2\r\n"), std::string::npos) << file;
  std::string err = ReadWholeFile("err.txt");
  EXPECT_NE(err.find("set-s01.dat:"), std::string::npos) << err;
  EXPECT_NE(err.find(": warning: "), std::string::npos) << err;
  // The summary records the command in a settled order, wordrt's options first and --seed last,
  // although --seed was typed first.
  EXPECT_NE(ReadWholeFile("set-lists.csv").find("wordrt-kit lists -prime 40 set.csv --subjects 1-2 --seed 5"),
            std::string::npos);
  command = std::string(WORDRT_KIT_BINARY) + " help lists >help.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(ReadWholeFile("help.txt").find("--max-run COLUMN=N"), std::string::npos);
}

// Limits far beyond the list: no overflow in the counting, no long scans.
TEST_F(ListsCommand, LimitsFarBeyondTheListAreMet) {
  WriteWholeFile("items.csv", kItems);
  // Three of subject 1's rows have condition 2, so this gap would need 2 * 999999999 + 1 =
  // 1999999999 positions where there are 7.
  ASSERT_EQ(RunListsCommand({"items.csv", "--seed", "3", "--min-gap", "condition=999999999", "--max-run",
                             "answer=999999999", "--min-gap", "tag=999999999"}),
            1);  // condition 2 repeats: no gap can be that large
  // Without the gap on condition the same limits hold for any order: no run can be longer than the
  // 7 rows, and no tag occurs twice.
  ASSERT_EQ(RunListsCommand({"items.csv", "--seed", "3", "--max-run", "answer=999999999", "--min-gap", "tag=999999999"}), 0);
  EXPECT_NE(ReadWholeFile("items-lists.csv").find(",999999999,,"), std::string::npos) << "no tag repeats: gap empty";
}

TEST(ListsManifest, ReadsWhatItWritesAndRefusesAnotherTable) {
  Manifest m;
  m.columns = {"stimulus", "note"};
  // The comma and the line break inside cells must be quoted when written, or the text would come
  // back as other columns and rows.
  m.rows = {{1, {"a,b", "two\nlines"}}, {2, {"c", ""}}};
  std::string err;
  std::optional<Manifest> back = ParseManifest(ManifestText(m), err);
  ASSERT_TRUE(back) << err;
  EXPECT_EQ(back->columns, m.columns);
  EXPECT_EQ(back->Value(0, "note"), "two\nlines");
  // Value gives an empty string for a column the manifest does not have, the same as for an empty
  // cell, so a caller cannot tell the two apart by it.
  EXPECT_EQ(back->Value(1, "nosuch"), "");
  // Refused for want of a trial column.
  EXPECT_FALSE(ParseManifest("stimulus\r\na\r\n", err));
  EXPECT_FALSE(ParseManifest("trial,x\r\n1,a\r\n3,b\r\n", err));
  EXPECT_EQ(err, "3: trial '3' where 2 should stand");
  // Only an extension of the file name itself is replaced. The dot in dir.v2 must not count, which
  // the name without an extension shows.
  EXPECT_EQ(ManifestNameFor("dir.v2/items-s07.dat"), "dir.v2/items-s07.manifest.csv");
  EXPECT_EQ(ManifestNameFor("dir.v2/noext"), "dir.v2/noext.manifest.csv");
}

}  // namespace

// Tables as spreadsheets save them: rows of empty cells left at the end are
// no items; a semicolon table, another encoding and capitalised column names
// are refused with a message that says what to do.
TEST_F(ListsCommand, SpreadsheetSavedTablesReadOrSayWhatToDo) {
  // One row of empty cells stands between the two items and one at the end, the latter with a
  // space in a cell; neither may become a trial.
  WriteWholeFile("cleared.csv", "stimulus,answer,condition,tag\r\nhouse,1,1,101\r\n,,,\r\nblorp,0,2,102\r\n, ,,\r\n");
  ASSERT_EQ(RunListsCommand({"cleared.csv", "--seed", "1"}), 0);
  std::optional<Manifest> m;
  std::string err;
  m = ReadManifest("cleared-s01.manifest.csv", err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->rows.size(), 2u);

  struct Case {
    const char* name;
    const char* table;
    const char* says;
  } const cases[] = {
      {"semi.csv", "stimulus;answer;condition;tag\r\nhouse;1;1;101\r\n", "separated by semicolons"},
      {"latin1.csv", "stimulus,answer,condition,tag\r\ncaf\xE9,1,1,101\r\n",
       "latin1.csv:2:1: error: row 1: stimulus holds byte 0xE9, which is not UTF-8"},
      {"caps.csv", "Stimulus,answer,condition,tag\r\nhouse,1,1,101\r\n",
       "caps.csv:1:1: error: the header has no column 'stimulus', but 'Stimulus': column names are lower case"},
  };
  for (const Case& c : cases) {
    WriteWholeFile(c.name, c.table);
    std::string command = std::string(WORDRT_KIT_BINARY) + " lists --seed 1 " + c.name + " >out.txt 2>err.txt";
    // system returns a wait status, not the exit code, so WIFEXITED is tested first: a command
    // ended by a signal must not pass for a refusal.
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name;
    EXPECT_NE(ReadWholeFile("err.txt").find(c.says), std::string::npos) << ReadWholeFile("err.txt");
  }
  const std::set<std::string> made = Files();
  // out.txt, err.txt and the tables have been added meanwhile, so the refused outputs are looked
  // for by name instead of comparing the whole folder.
  EXPECT_EQ(made.count("semi-s01.dat") + made.count("latin1-s01.dat") + made.count("caps-s01.dat"), 0u);
}

// A file name pattern under which `results` would not find the manifests
// beside the results files: said at once, the files still written.
TEST_F(ListsCommand, APatternResultsCannotFollowIsSaid) {
  WriteWholeFile("items.csv", kItems);
  const std::string kit = std::string(WORDRT_KIT_BINARY) + " lists --seed 3 items.csv ";
  // This pattern gives subj01.manifest.csv, which lacks the -s before the number. The note goes to
  // standard error and the status stays 0.
  ASSERT_EQ(std::system((kit + "--out 'subj{subject}.dat' >out.txt 2>err.txt").c_str()), 0);
  EXPECT_NE(ReadWholeFile("err.txt").find("note: wordrt-kit results finds a manifest by a name ending in "
                                          "-s01.manifest.csv; give subj01.manifest.csv to it with --manifest"),
            std::string::npos)
      << ReadWholeFile("err.txt");
  EXPECT_TRUE(Files().count("subj01.dat"));
  // Here subject 1 gets x-1-s01.dat, whose manifest name ends in -s01.manifest.csv, so no note may
  // appear.
  ASSERT_EQ(std::system((kit + "--force --out 'x-{list}-s{subject}.dat' >out.txt 2>err.txt").c_str()), 0);
  EXPECT_EQ(ReadWholeFile("err.txt").find("note:"), std::string::npos) << ReadWholeFile("err.txt");
}
