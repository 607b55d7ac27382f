// The study file: each kind of mistake is found with its key's line, before
// anything runs; subject ranges; the run log's hashes and command lines.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "kit/base/sha256.h"
#include "kit/base/subprocess.h"
#include "kit/study/runlog.h"
#include "kit/study/study.h"
#include "kit/study/studychanges.h"
#include "kit/study/studyrun.h"
#include "kit/study/templates.h"
#include "unit/scratchfolder.h"

namespace {

// Loads study files through LoadStudy from scratch folders and checks either the values that
// arrive in Study or the code and position of the first finding. Most cases take the good text
// below, replace one piece and write the result to a folder of their own. Expected line numbers
// count from the first line of this text, so a line added or moved here shifts them in the tables.
// The other tests call the subject, hash and quoting functions directly, and one runs the built
// kit binary.
const char* const kGoodStudy =
    "[study]\n"
    "name = \"lexdc\"\n"
    "items = \"items.csv\"\n"
    "[run]\n"
    "options = [\"-nodots\", \"-iti\", \"400\", \"-pause\", \"5\"]\n"
    "[lists]\n"
    "seed = 7\n"
    "lists = 2\n"
    "max_run = [\"answer=3\"]\n"
    "[subjects]\n"
    "ids = [\"01-12\", \"x1\"]\n";

// Holds a study folder for the length of a scope. The path is a member initializer, so it exists
// before the constructor body writes into it.
struct StudyFolder {
  std::string dir = MakeScratchFolder("study");
  explicit StudyFolder(const std::string& toml, bool withItems = true) {
    WriteWholeFile(dir + "/study.toml", toml);
    // The two rows belong to lists 1 and 2, matching lists = 2 in the good study. The case that
    // asks for 3 lists relies on this to get lists-mismatch.
    if (withItems) WriteWholeFile(dir + "/items.csv", "stimulus,answer,condition,tag,list\nhouse,1,1,1,1\ntable,1,1,2,2\n");
  }
  // Runs on an early return from a failed ASSERT as well, so failing tests also remove their
  // folder.
  ~StudyFolder() { std::system(("rm -rf '" + dir + "'").c_str()); }
};

TEST(StudyFile, GoodStudyLoadsWithEveryValue) {
  StudyFolder folder(kGoodStudy);
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings)) << (findings.empty() ? "" : findings[0].message);
  EXPECT_EQ(study.name, "lexdc");
  EXPECT_EQ(study.items, folder.dir + "/items.csv");
  EXPECT_EQ(study.wordrtOptions, (std::vector<std::string>{"-nodots", "-iti", "400", "-pause", "5"}));
  EXPECT_EQ(study.seed, 7u);
  EXPECT_EQ(study.lists, 2);
  EXPECT_EQ(study.maxRun, std::vector<std::string>{"answer=3"});
  // 01-12 expands to 12 identifiers and x1 adds one, so index 11 is "12" and the last is "x1".
  ASSERT_EQ(study.subjects.size(), 13u);
  EXPECT_EQ(study.subjects.front(), "01");
  EXPECT_EQ(study.subjects[11], "12");
  EXPECT_EQ(study.subjects.back(), "x1");
  // The five letters of lexdc plus "dat" fill an eight-character file name, and the subject takes
  // two of the three extension characters. The long-name and long-subject cases below come from
  // these widths.
  EXPECT_EQ(ResultsFileFor(study, "07"), folder.dir + "/results/lexdcdat.s07");
  // One identifier rule: what is typed is the study's subject of that value.
  for (const char* typed : {"7", "07", "007"}) EXPECT_EQ(CanonicalSubject(study, typed), "07") << typed;
  EXPECT_EQ(CanonicalSubject(study, "x1"), "x1");
  // An empty string means the typed identifier is no subject of this study. Zero gets no special
  // meaning: it is simply outside 01-12.
  EXPECT_EQ(CanonicalSubject(study, "13"), "");
  EXPECT_EQ(CanonicalSubject(study, "0"), "");
}

struct MistakeCase {
  const char* what;
  // Only the first occurrence is replaced, so from must be long enough to hit the intended line.
  std::string from, to;  // replace in the good study
  int line;
  const char* code;
};

TEST(StudyFile, EachMistakeNamesItsKeyAndLine) {
  const MistakeCase cases[] = {
      {"unknown key", "seed = 7", "sed = 7", 7, "unknown-key"},
      {"unknown table", "[lists]", "[list]", 6, "unknown-key"},
      {"wrong type", "seed = 7", "seed = \"7\"", 7, "wrong-type"},
      {"options not strings", "\"400\"", "400", 5, "wrong-type"},
      {"missing items file", "items.csv", "nothere.csv", 3, "missing-items"},
      {"option wordrt lacks", "\"-nodots\"", "\"-nodot\"", 5, "unknown-option"},
      {"option in capitals", "\"-nodots\"", "\"-NODOTS\"", 5, "unknown-option"},
      {"option the session sets", "\"-nodots\"", "\"-subject\", \"03\"", 5, "session-option"},
      {"option wordrt refuses", "\"-nodots\"", "\"-mask\", \"500\"", 5, "refused-option"},
      {"name wordrt would cut", "lexdc", "lexical", 2, "long-name"},
      {"subject wordrt would cut", "\"x1\"", "\"100\"", 11, "long-subject"},
      {"subject twice", "\"x1\"", "\"05\"", 11, "bad-subjects"},
      {"subject twice by value", "\"x1\"", "\"5\"", 11, "bad-subjects"},
      {"timing not a boolean", "[lists]", "timing = \"yes\"\n[lists]", 6, "wrong-type"},
      {"backwards range", "01-12", "12-01", 11, "bad-subjects"},
      {"bad constraint", "answer=3", "answer", 9, "bad-constraint"},
      {"syntax", "seed = 7", "seed = = 7", 7, "syntax"},
      {"lists the items lack", "lists = 2", "lists = 3", 8, "lists-mismatch"},
      {"no lists", "lists = 2", "lists = 0", 8, "wrong-type"},
  };
  for (const MistakeCase& c : cases) {
    std::string toml = kGoodStudy;
    size_t at = toml.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    toml.replace(at, c.from.size(), c.to);
    StudyFolder folder(toml);
    Study study;
    std::vector<StudyFinding> findings;
    EXPECT_FALSE(LoadStudy(folder.dir, study, findings)) << c.what;
    ASSERT_FALSE(findings.empty()) << c.what;
    EXPECT_EQ(findings[0].code, c.code) << c.what << ": " << findings[0].message;
    EXPECT_EQ(findings[0].line, c.line) << c.what << ": " << findings[0].message;
  }
}

// A subject listed 200,000 times more (05 is in 01-12 already): ten
// findings, then one with the count, not 200,000 lines of the same.
TEST(StudyFile, AFindingRepeatedManyTimesIsSaidWithItsCount) {
  std::string ids;
  for (int k = 0; k < 200000; ++k) ids += "\"05\", ";
  std::string toml = kGoodStudy;
  toml.replace(toml.find("\"x1\""), 4, ids + "\"x1\"");
  StudyFolder folder(toml);
  Study study;
  std::vector<StudyFinding> findings;
  EXPECT_FALSE(LoadStudy(folder.dir, study, findings));
  ASSERT_EQ(findings.size(), 11u);
  for (size_t k = 0; k < 10; ++k) EXPECT_EQ(findings[k].message, "subject '05' is allowed twice");
  EXPECT_EQ(findings[10].message, "subject '05' is allowed twice (199990 more times, 200000 in all)");
  EXPECT_EQ(findings[10].line, 11);
  EXPECT_EQ(findings[10].code, "bad-subjects");
}

// What `session STUDY next` reads: the stations' blocks (ranges as [subjects]
// takes them, written as [subjects] writes them), the reservation limit and
// whether stopped subjects keep their list.
const std::string kStationsStudy = std::string(kGoodStudy) +
                                   "keep_stopped = true\n"
                                   "reservation_hours = 6\n"
                                   "[stations]\n"
                                   "room1 = [\"1-3\"]\n"
                                   "\"room-2\" = [\"04-05\", \"x1\"]\n";

TEST(StudyFile, StationBlocksAndReservationKeysLoad) {
  StudyFolder folder(kStationsStudy);
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings)) << (findings.empty() ? "" : findings[0].message);
  EXPECT_TRUE(study.keepStopped);
  EXPECT_EQ(study.reservationHours, 6);
  ASSERT_EQ(study.stationBlocks.size(), 2u);
  ASSERT_NE(BlockOf(study, "room1"), nullptr);
  // The block is written "1-3", yet its subjects come back as 01, 02 and 03, the spelling used in
  // [subjects].
  EXPECT_EQ(BlockOf(study, "room1")->subjects, (std::vector<std::string>{"01", "02", "03"}));
  EXPECT_EQ(BlockOf(study, "room-2")->subjects, (std::vector<std::string>{"04", "05", "x1"}));
  EXPECT_EQ(BlockOf(study, "room3"), nullptr);

  StudyFolder plain(kGoodStudy);  // without them: stopped subjects give their list back, a day's limit
  // study still holds the values of the first load. The checks below therefore also require
  // LoadStudy to put absent keys back to their defaults and to drop the old station blocks.
  ASSERT_TRUE(LoadStudy(plain.dir, study, findings));
  EXPECT_FALSE(study.keepStopped);
  EXPECT_EQ(study.reservationHours, 24);
  EXPECT_TRUE(study.stationBlocks.empty());
}

TEST(StudyFile, StationMistakesNameTheirLineAndColumn) {
  struct Case {
    const char* what;
    std::string from, to;
    // Both count from 1, and the column points at the faulty value, or at the key when the key
    // itself is wrong. In room1 = ["1-3", 4] the array opens at column 9, the string fills 10 to
    // 14 and the 4 stands at 17.
    int line, column;
    const char* code;
  } const cases[] = {
      {"keep_stopped not a boolean", "keep_stopped = true", "keep_stopped = 1", 12, 16, "wrong-type"},
      {"limit not a number", "reservation_hours = 6", "reservation_hours = \"6\"", 13, 21, "wrong-type"},
      {"limit of nothing", "reservation_hours = 6", "reservation_hours = 0", 13, 21, "wrong-type"},
      {"unknown key", "keep_stopped", "keep_stoped", 12, 1, "unknown-key"},
      {"block not an array", "[\"1-3\"]", "3", 15, 9, "wrong-type"},
      {"block of a number", "[\"1-3\"]", "[\"1-3\", 4]", 15, 17, "wrong-type"},
      {"malformed range", "\"1-3\"", "\"3-1\"", 15, 10, "bad-block"},
      {"outside the subjects allowed", "\"1-3\"", "\"1-13\"", 15, 10, "bad-block"},
      {"blocks overlap", "\"04-05\", \"x1\"", "\"04-05\", \"3\"", 16, 22, "blocks-overlap"},
      {"no station's name", "\"room-2\"", "\"room<2\"", 16, 1, "bad-station"},
  };
  for (const Case& c : cases) {
    std::string toml = kStationsStudy;
    size_t at = toml.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    toml.replace(at, c.from.size(), c.to);
    StudyFolder folder(toml);
    Study study;
    std::vector<StudyFinding> findings;
    EXPECT_FALSE(LoadStudy(folder.dir, study, findings)) << c.what;
    ASSERT_FALSE(findings.empty()) << c.what;
    EXPECT_EQ(findings[0].code, c.code) << c.what << ": " << findings[0].message;
    EXPECT_EQ(findings[0].line, c.line) << c.what << ": " << findings[0].message;
    EXPECT_EQ(findings[0].column, c.column) << c.what << ": " << findings[0].message;
  }
}

// A masked-priming study: its options load, and wordrt's command for each
// subject (which the run log records) carries them as given.
TEST(StudyFile, MaskOptionsGoToWordrtAsGiven) {
  std::string toml = kGoodStudy;
  const std::string from = "options = [\"-nodots\", \"-iti\", \"400\", \"-pause\", \"5\"]";
  // The good study's whole options line is swapped, so from must match it character for character.
  // -mask 500 is refused in the mistakes table, where no -prime goes with it; here it has one.
  toml.replace(toml.find(from), from.size(),
               "options = [\"-prime\", \"50\", \"-mask\", \"500\", \"-bmask\", \"17\", \"-maskchar\", \"X\"]");
  StudyFolder folder(toml);
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings)) << (findings.empty() ? "" : findings[0].message);
  std::vector<std::string> command = WordrtCommand(study, "07", 1, 1, study.stimuliFolder + "/lexdc-s07.dat");
  // Guards the slice below, which reads up to element 8: one leading element and then the eight
  // option words.
  ASSERT_GE(command.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(command.begin() + 1, command.begin() + 9),
            (std::vector<std::string>{"-prime", "50", "-mask", "500", "-bmask", "17", "-maskchar", "X"}));
}

// A resumed session's wordrt gets the break where it falls among the trials
// it runs: a break before trial 5 comes before the run's trial 5 - F + 1
// when the session begins at trial F, at its very first trial too; none
// when the break fell before them.
TEST(StudyFile, AResumedSessionsBreakFallsWhereItWasDue) {
  StudyFolder folder(kGoodStudy);
  Study study;
  std::vector<StudyFinding> findings;
  ASSERT_TRUE(LoadStudy(folder.dir, study, findings)) << (findings.empty() ? "" : findings[0].message);
  const struct {
    int firstTrial;
    const char* pause;  // "" for none
  } cases[] = {{1, "5"}, {2, "4"}, {4, "2"}, {5, "1"}, {6, ""}, {40, ""}};
  for (const auto& c : cases) {
    std::vector<std::string> command = WordrtCommand(study, "07", 2, c.firstTrial, study.stimuliFolder + "/s.dat");
    std::string pause;
    int pauses = 0;
    for (size_t k = 0; k + 1 < command.size(); ++k) {
      if (command[k] != "-pause") continue;
      pause = command[k + 1];
      ++pauses;
    }
    EXPECT_EQ(pause, c.pause) << "first trial " << c.firstTrial;
    EXPECT_LE(pauses, 1) << "first trial " << c.firstTrial;
  }
}

// The inputs a session is held to: the first session's, or the last
// accepted change's; never a later session's (one run on changed inputs by
// a station that did not check must not make them the rule).
TEST(StudyFile, InputsAreComparedWithTheFirstSessionOrTheLastAcceptedChange) {
  auto line = [](const char* event, const char* study, const char* items) {
    RunLogEntry e;
    e.event = event;
    e.studySha256 = study;
    e.itemsSha256 = items;
    return e;
  };
  const struct {
    const char* what;
    std::vector<RunLogEntry> log;
    const char* study;  // the baseline's; "" for none
  } cases[] = {
      {"two sessions", {line("session", "s1", "i1"), line("session", "s2", "i2")}, "s1"},
      {"an accepted change",
       {line("session", "s1", "i1"), line("accept-change", "s2", "i2"), line("session", "s3", "i3")}, "s2"},
      {"a session without hashes first (an older log)", {line("session", "", ""), line("session", "s2", "i2")}, "s2"},
      {"a reservation first", {line("reserve", "", ""), line("session", "s1", "i1"), line("session", "s2", "i2")},
       "s1"},
      {"no session", {line("reserve", "", "")}, ""},
  };
  for (const auto& c : cases) {
    StudyFingerprint baseline;
    EXPECT_EQ(BaselineFingerprint(c.log, baseline), *c.study != '\0') << c.what;
    EXPECT_EQ(baseline.studySha256, c.study) << c.what;
  }
}

TEST(StudyFile, TemplateThatInitWritesLoads) {
  // The default items are left out because the template's own are written next, so both halves of
  // what init supplies are tested together.
  StudyFolder folder(StudyTemplate("pilot", 12345), false);
  WriteWholeFile(folder.dir + "/items.csv", ItemsTemplate());
  Study study;
  std::vector<StudyFinding> findings;
  // Given the path of the file here and the folder elsewhere; LoadStudy has to accept both.
  EXPECT_TRUE(LoadStudy(folder.dir + "/study.toml", study, findings))
      << (findings.empty() ? "" : findings[0].message);
  EXPECT_EQ(study.name, "pilot");
  EXPECT_EQ(study.subjects.size(), 40u);
  EXPECT_EQ(study.seed, 12345u);  // init's own, fresh for every study
  EXPECT_EQ(study.wordrtOptions, (std::vector<std::string>{"-iti", "500"}));  // no break unless asked
  EXPECT_FALSE(study.timingLogs);
}

// init on the folder names a lab gives: blanks, capitals, a quote, letters
// beyond ASCII. What it writes loads; a name with nothing usable is refused.
TEST(StudyFile, InitMakesAStudyThatLoadsFromAnyFolderName) {
  std::string dir = MakeScratchFolder("init");
  ASSERT_FALSE(dir.empty());
  struct Case {
    const char* folder;
    // The first five usable characters of the folder name: blanks, quotes and non-ASCII letters
    // are dropped, so "pr ime" gives prime and the accented three-letter name keeps only its t.
    const char* name;  // "" for refused
  } const cases[] = {{"Lexical Decision", "Lexic"}, {"q\"x", "qx"}, {"pr ime", "prime"}, {"\xC3\xA9t\xC3\xA9", "t"},
                     {"\xC3\xA9", ""}};
  for (const Case& c : cases) {
    // Single quotes carry blanks and the double quote through the shell unchanged. A folder name
    // with a single quote would end the quoting early, so such a case needs other escaping here.
    std::string command = "cd '" + dir + "' && '" WORDRT_KIT_BINARY "' init '" + c.folder + "' >out.txt 2>&1";
    int status = std::system(command.c_str());
    std::string out = ReadWholeFile(dir + "/out.txt");
    Study study;
    std::vector<StudyFinding> findings;
    if (*c.name == '\0') {
      // system() returns a wait status, so the exit code may be read only once WIFEXITED holds. A
      // refusal is status 2.
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << c.folder;
      EXPECT_NE(out.find("holds no character an experiment name can have"), std::string::npos) << out;
      // A refused name must not leave a loadable study behind either.
      EXPECT_FALSE(LoadStudy(dir + "/" + c.folder, study, findings));
      continue;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_TRUE(LoadStudy(dir + "/" + c.folder, study, findings))
        << c.folder << ": " << (findings.empty() ? "" : findings[0].message);
    EXPECT_EQ(study.name, c.name);
    // The suggested command has to work when pasted, so a folder with a blank must appear in it
    // quoted.
    EXPECT_NE(out.find("wordrt-kit session " + ShellLine({c.folder}) + " 01"), std::string::npos) << out;
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(SubjectIds, RangesKeepTheirWidth) {
  std::vector<std::string> ids;
  ASSERT_TRUE(ExpandSubjectIds("08-11", ids));
  // The width comes from the way the range is written: 08 pads to two digits, while 7-9 below
  // stays at one.
  EXPECT_EQ(ids, (std::vector<std::string>{"08", "09", "10", "11"}));
  ids.clear();
  ASSERT_TRUE(ExpandSubjectIds("7-9", ids));
  EXPECT_EQ(ids, (std::vector<std::string>{"7", "8", "9"}));
  // Nothing at all, a letter as a bound, either bound missing, and a range running backwards. "-3"
  // is an open range here, not a negative number.
  for (const char* bad : {"", "a-3", "3-", "-3", "9-7"}) {
    ids.clear();
    EXPECT_FALSE(ExpandSubjectIds(bad, ids)) << bad;
  }
}

// Every allowed subject has a number of its own, and with it its own
// stimulus file, list and order: identifiers of letters come after the
// largest numbered one, wherever they stand.
TEST(SubjectIds, NumbersNeverShared) {
  Study study;
  study.subjects = {"02", "x1", "01", "ab", "05"};
  std::vector<int> numbers;
  for (const std::string& id : study.subjects) numbers.push_back(SubjectNumber(study, id));
  // Numeric identifiers keep their value. The largest is 5, so x1 and ab get 6 and 7 in the order
  // they are listed, even though x1 stands before 05.
  EXPECT_EQ(numbers, (std::vector<int>{2, 6, 1, 7, 5}));
  // 0 marks an identifier outside the study, which is why real numbers start at 1.
  EXPECT_EQ(SubjectNumber(study, "07"), 0);
  study.subjects = {"01", "02", "x1"};  // letters after the numbers: as before
  EXPECT_EQ(SubjectNumber(study, "x1"), 3);
}

TEST(Sha256, KnownVectors) {
  // An empty message still hashes one block, made of padding and length alone.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Two blocks: 56 bytes push the length into a second block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(ShellLine, QuotesWhatAShellWouldSplit) {
  EXPECT_EQ(ShellLine({"wordrt", "-input", "../stimuli/a-s01.dat"}), "wordrt -input ../stimuli/a-s01.dat");
  // A quote inside an argument closes the quoting, adds an escaped quote and opens it again: it's
  // becomes 'it'\''s'. The empty argument needs its '' or the shell would drop it and shift the
  // ones after it.
  EXPECT_EQ(ShellLine({"wordrt", "-name", "a b", "it's", ""}), "wordrt -name 'a b' 'it'\\''s' ''");
}

}  // namespace
