/*
 * Checks how a run's data files are named and opened. The results name is built from the settings,
 * and OpenDataFiles then has to open the stimulus file and create the results file, or end the
 * program with a status that tells why. Cases that end the program go through EXPECT_EXIT, so the
 * exit happens in a child process while the parent inspects the folder the child leaves behind.
 * The settings, the output name and the two DosFile variables are shared globals, so the tests put
 * them into a known state first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "control/datafiles.h"
#include "control/settings.h"
#include "platform/dosfile.h"
#include "trialfiles/resultswriter.h"
#include "trialfiles/stimulusreader.h"
#include "unit/scratchfolder.h"
#include "fakes/fake_sysfile.h"

namespace {

// Copies by the stored length rather than up to a terminator, so a wrong length shows up in the
// comparison.
std::string TextString(const Text& t) {
  return std::string(reinterpret_cast<const char*>(t.chars), static_cast<size_t>(t.length));
}

struct NameCase {
  const char* experimentName;
  const char* subjectId;
  const char* outputFileName;
};

// A traced row: "experiment1" is cut to "exper", "dat.s" is appended, and "123" is cut to "12",
// giving "experdat.s12".
const NameCase kNameCases[] = {
    {"dummy", "00", "dummydat.s00"},
    {"ab", "7", "abdat.s7"},
    {"experiment1", "123", "experdat.s12"},
    {"exp", "00", "expdat.s00"},
    // Empty texts
    {"", "00", "dat.s00"},
    {"", "", "dat.s"},
    // A drive or directory part is carried into the path
    {"a:x", "00", "a:xdat.s00"},
    {"d/e/f", "9", "d/e/fdat.s9"},
};

TEST(ResultsFileName, FirstFiveOfNameAndFirstTwoOfSubject) {
  for (const NameCase& c : kNameCases) {
    SetDefaultSettings();
    SetText(settings.experimentName, c.experimentName);
    SetText(settings.subjectId, c.subjectId);
    BuildOutputFileName();
    EXPECT_EQ(TextString(outputFileName), c.outputFileName)
        << "name \"" << c.experimentName << "\" subject \"" << c.subjectId << "\"";
  }
  // At 255 characters each, still only five and two survive: "nnnnn", "dat.s" and "ss".
  SetText(settings.experimentName, std::string(255, 'n').c_str());
  SetText(settings.subjectId, std::string(255, 's').c_str());
  BuildOutputFileName();
  EXPECT_EQ(TextString(outputFileName), "nnnnndat.sss");
}

// Each test runs in a fresh temporary folder with the default settings.
class DataFilesDeathTest : public testing::Test {
 protected:
  // The old working directory is saved before the change, because the tests use relative names
  // such as infile.dat. Fresh DosFile values keep a descriptor number from an earlier test from
  // being taken for an open file.
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = MakeScratchFolder("datafiles");
    ASSERT_NE(folder_, "");
    std::filesystem::current_path(folder_);
    FakeSysfileReset();
    SetDefaultSettings();
    stimulusFile = DosFile{};
    resultsFile = DosFile{};
  }
  // Closes the raw descriptors directly, so no buffered text is written and no error number is
  // left pending. The working directory is restored before the folder is removed.
  void TearDown() override {
    if (stimulusFile.fd >= 0) close(stimulusFile.fd);
    if (resultsFile.fd >= 0) close(resultsFile.fd);
    stimulusFile = DosFile{};
    resultsFile = DosFile{};
    FakeSysfileReset();
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  // Relies on Linux's /proc. The iterator's own descriptor is counted too, so only the difference
  // between two calls is meaningful.
  static int OpenDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

// OpenDataFiles returns here, so it runs in the test process itself and its descriptors can be
// counted. The peek shows that the stimulus file is still at its first character.
TEST_F(DataFilesDeathTest, OpensStimulusAndCreatesEmptyResults) {
  WriteWholeFile("infile.dat", "house\r\n1\r\n4\r\n101\r\n");
  int before = OpenDescriptors();
  OpenDataFiles();
  EXPECT_EQ(OpenDescriptors(), before + 2);  // the probe leaves no handle open
  EXPECT_TRUE(TextEquals(outputFileName, "dummydat.s00"));
  EXPECT_GE(stimulusFile.fd, 0);
  EXPECT_GE(resultsFile.fd, 0);
  EXPECT_EQ(PeekFileChar(stimulusFile), 'h');
  ASSERT_TRUE(std::filesystem::exists("dummydat.s00"));
  EXPECT_EQ(std::filesystem::file_size("dummydat.s00"), 0u);
}

// The empty pattern accepts whatever is on standard error; the exit status and the unchanged
// contents are what count.
TEST_F(DataFilesDeathTest, ExistingResultsFileIsRefused) {
  WriteWholeFile("infile.dat", "house\r\n1\r\n4\r\n101\r\n");
  WriteWholeFile("dummydat.s00", "earlier results\r\n");
  EXPECT_EXIT(OpenDataFiles(), testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadWholeFile("dummydat.s00"), "earlier results\r\n");
}

// No infile.dat exists here, so opening the stimulus file first would give status 2 instead of 1.
// The existing results file is empty, which shows that its mere existence is enough for the
// refusal.
TEST_F(DataFilesDeathTest, RefusalComesBeforeTheMissingStimulusFile) {
  SetText(settings.experimentName, "ab");
  SetText(settings.subjectId, "7");
  WriteWholeFile("abdat.s7", "");
  EXPECT_EXIT({ CaptureStdoutTo("stdout.txt"); OpenDataFiles(); }, testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadWholeFile("stdout.txt"), "");  // no error report
}

// A results file that the probe cannot open (not readable, or made after the
// probe) is still never overwritten: the create refuses it.
TEST_F(DataFilesDeathTest, ResultsFileTheProbeCannotOpenIsRefused) {
  WriteWholeFile("infile.dat", "house\r\n1\r\n4\r\n101\r\n");
  WriteWholeFile("dummydat.s00", "earlier results\r\n");
  // The fault is armed inside the child's statement, so it cannot affect the parent.
  EXPECT_EXIT(
      {
        FakeSysfileFailCall(SysCall::kOpen, 1, EACCES);  // the probe
        OpenDataFiles();
      },
      testing::ExitedWithCode(1), "");
  EXPECT_EQ(ReadWholeFile("dummydat.s00"), "earlier results\r\n");
}

// The exit status and the printed number are both the DOS error number. The absent results file
// shows that it is created only after the stimulus file has opened.
TEST_F(DataFilesDeathTest, MissingStimulusFileIsErrorTwo) {
  EXPECT_EXIT({ CaptureStdoutTo("stdout.txt"); OpenDataFiles(); }, testing::ExitedWithCode(2),
              "wordrt: cannot open stimulus file infile.dat: No such file or directory");
  EXPECT_EQ(ReadWholeFile("stdout.txt"), "Runtime error 002 at 0001:0003.\r\n");
  EXPECT_FALSE(std::filesystem::exists("dummydat.s00"));
}

TEST_F(DataFilesDeathTest, MissingDirectoryInStimulusPathIsErrorThree) {
  SetText(settings.inputFileName, "nowhere/infile.dat");
  EXPECT_EXIT({ CaptureStdoutTo("stdout.txt"); OpenDataFiles(); }, testing::ExitedWithCode(3),
              "wordrt: cannot open stimulus file nowhere/infile.dat");
  EXPECT_EQ(ReadWholeFile("stdout.txt"), "Runtime error 003 at 0001:0003.\r\n");
}

// A directory holding the results name is a failed create, status 5, not the status 1 of an
// existing results file. The address ends in 0004, where a stimulus failure gives 0003.
TEST_F(DataFilesDeathTest, DirectoryOfTheResultsNameIsErrorFive) {
  WriteWholeFile("infile.dat", "house\r\n1\r\n4\r\n101\r\n");
  std::filesystem::create_directory("dummydat.s00");
  EXPECT_EXIT({ CaptureStdoutTo("stdout.txt"); OpenDataFiles(); }, testing::ExitedWithCode(5),
              "wordrt: cannot create results file dummydat.s00");
  EXPECT_EQ(ReadWholeFile("stdout.txt"), "Runtime error 005 at 0001:0004.\r\n");
}

// A timing log that cannot be created ends the run before its first trial;
// the results file created just before it must not stay behind, empty, to
// refuse the subject's next run.
TEST_F(DataFilesDeathTest, TimingLogThatCannotBeCreatedLeavesNoResultsFile) {
  // The first name lies in a missing directory. The second is a link without a target: it cannot
  // be opened, yet its name is taken, so the create is refused with status 1.
  const struct {
    const char* timingName;
    int status;
  } kCases[] = {{"nowhere/timing.csv", 3}, {"dangling.csv", 1}};
  WriteWholeFile("infile.dat", "house\r\n1\r\n4\r\n101\r\n");
  std::filesystem::create_symlink("nowhere/target", "dangling.csv");  // the probe cannot open it
  for (const auto& c : kCases) {
    SetText(settings.timingFileName, c.timingName);
    EXPECT_EXIT({ CaptureStdoutTo("stdout.txt"); OpenDataFiles(); }, testing::ExitedWithCode(c.status), "timing log")
        << c.timingName;
    // Checked after each row, since a leftover from the first would make the second meet an
    // existing results file.
    EXPECT_FALSE(std::filesystem::exists("dummydat.s00")) << c.timingName;
  }
}

// The setting holds 86 characters, but only the file with the first 79 exists, so the open
// succeeds only if the name is cut.
TEST_F(DataFilesDeathTest, LongStimulusNameIsCutTo79) {
  std::string name(79, 'f');
  WriteWholeFile(name, "house\r\n");
  SetText(settings.inputFileName, (name + "ignored").c_str());
  OpenDataFiles();
  EXPECT_EQ(PeekFileChar(stimulusFile), 'h');
}

}  // namespace
