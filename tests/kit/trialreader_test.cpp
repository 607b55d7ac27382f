/*
 * Checks the kit's reader of stimulus files, first on small files with known byte offsets and then
 * against the runner's own ReadTrial. Each test writes its bytes to a scratch folder and reads
 * them with ReadStimulusFileAsWordrt, which returns trials, field positions and any error as one
 * value. The runner instead works on the globals stimulusFile and trialRecord and reports a fault
 * by throwing KitStop. The last test therefore prepares those globals for every generated file
 * before it compares the two readings.
 */
#include "kit/wordrt/trialreader.h"

#include <gtest/gtest.h>

#include "kit/stimulusgen.h"
#include "kit/wordrt/kitstops.h"
#include "kit/wordrt/modeoptions.h"
#include "platform/dosfile.h"
#include "trialfiles/stimulusreader.h"
#include "unit/scratchfolder.h"

namespace {

class TrialReader : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = MakeScratchFolder("kit-reader"); }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    WriteWholeFile(path, bytes);
    return path;
  }
  std::string dir_;
};

TEST_F(TrialReader, ReadsTrialsWithFieldSpans) {
  std::string path = Write("a.dat", "doghouse\r\n1\r\n4\r\n1\r\n3\r\n201\r\nx y\r\n0\r\n2 two\r\n-5\r\n");
  // The options add an offset of 2 to the split position for condition 3, so the first trial's
  // split of 4 takes effect at 6.
  KitReadResult r = ReadStimulusFileAsWordrt(path, {"-compound", "-cond", "3", "2"});
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.errorNumber, 0);
  ASSERT_EQ(r.trials.size(), 2u);
  const KitTrial& t = r.trials[0];
  EXPECT_EQ(t.stimulus, "doghouse");
  EXPECT_EQ(t.compoundType, 1);
  EXPECT_EQ(t.splitPosition, 4);
  EXPECT_EQ(t.effectiveSplit, 6);
  EXPECT_EQ(t.tagCode, 201);
  EXPECT_EQ(t.displayLength, 8);
  ASSERT_EQ(t.fields.size(), 6u);
  EXPECT_EQ(t.fields[1].field, KitField::kCompoundType);
  // Spans are half open and include the line end: "doghouse" and its CR LF fill bytes 0 to 9, and
  // "1" with its own fills 10 to 12.
  EXPECT_EQ(t.fields[1].start, 10);
  EXPECT_EQ(t.fields[1].end, 13);
  const KitTrial& u = r.trials[1];
  EXPECT_EQ(u.number, 2);
  EXPECT_EQ(u.startOffset, 27);
  EXPECT_EQ(u.displayLength, 1);
  EXPECT_EQ(u.compoundType, 0);
  // A number ends at the first blank, so "2 two" reads as 2.
  EXPECT_EQ(u.splitPosition, 2);
  EXPECT_EQ(u.answerCode, -5);
  EXPECT_EQ(u.conditionCode, 0);   // the end of the file: 0
  EXPECT_EQ(u.effectiveSplit, 2);  // no offset for condition 0
}

TEST_F(TrialReader, InvalidNumberComesBackAsAValue) {
  std::string path = Write("b.dat", "house\r\n1\r\n4\r\n101\r\nblorp\r\n0\r\n3rd\r\n102\r\n");
  KitReadResult r = ReadStimulusFileAsWordrt(path, {});
  ASSERT_TRUE(r.opened);
  EXPECT_EQ(r.errorNumber, 106);
  EXPECT_EQ(r.errorTrial, 2);
  EXPECT_EQ(r.errorField, KitField::kConditionCode);
  // The first trial takes 18 bytes, "blorp" 7 and "0" 3, so "3rd" starts at 28, and reading
  // stopped just after it, at 31. The unfinished trial is reported by the error fields and is not
  // among the trials.
  EXPECT_EQ(r.errorFieldStart, 28);
  EXPECT_EQ(r.errorOffset, 31);
  EXPECT_EQ(r.trials.size(), 1u);
}

TEST_F(TrialReader, UnopenableFileGivesTheSystemsReason) {
  KitReadResult r = ReadStimulusFileAsWordrt(dir_ + "/missing.dat", {});
  EXPECT_FALSE(r.opened);
  EXPECT_EQ(r.errorNumber, 2);
  EXPECT_EQ(r.errorReason, "No such file or directory");
  r = ReadStimulusFileAsWordrt(dir_, {});
  EXPECT_FALSE(r.opened);
  EXPECT_EQ(r.errorNumber, 5);
}

TEST_F(TrialReader, InputOptionNamesTheFileAndPathsLongerThanDosNamesOpen) {
  std::string longName = std::string(120, 'n') + ".dat";
  std::string path = Write(longName, "house\r\n1\r\n4\r\n101\r\n");
  EXPECT_EQ(ReadStimulusFileAsWordrt(path, {}).trials.size(), 1u);
  // With an empty path the name comes from the -input option, and without that option it falls
  // back to infile.dat.
  EXPECT_EQ(ReadStimulusFileAsWordrt("", {"-input", path}).trials.size(), 1u);
  EXPECT_EQ(StimulusFileNameFor("", {"-pairs"}), "infile.dat");
}

// The kit's reading equals the runner's ReadTrial, trial by trial, on files
// with every kind of fault, in every mode.
TEST_F(TrialReader, EqualsTheRunnersReadTrialOnGeneratedFiles) {
  for (unsigned seed = 1; seed <= 400; ++seed) {
    GeneratedFile g = GenerateStimulusFile(seed, 8);
    std::string path = Write("g.dat", g.bytes);
    KitReadResult r = ReadStimulusFileAsWordrt(path, g.options);
    ASSERT_TRUE(r.opened);

    // ReadTrial takes no arguments, so its mode, open file and record must be set here. They are
    // set anew for each seed, so that nothing of the previous file carries over.
    ApplyModeOptions(g.options);
    AssignFile(stimulusFile, reinterpret_cast<const uint8_t*>(path.data()), static_cast<int16_t>(path.size()));
    ResetFile(stimulusFile);
    ASSERT_EQ(IoResult(), 0);
    trialRecord = TrialRecord{};
    size_t n = 0;
    int error = 0;
    try {
      while (!StimulusFileAtEnd()) {
        ReadTrial();
        // Stops before the index below runs past the kit's trials when the runner reads more of
        // them; the count after the loop catches the opposite case.
        ASSERT_LT(n, r.trials.size()) << "seed " << seed;
        const KitTrial& t = r.trials[n++];
        EXPECT_EQ(t.stimulus, std::string(reinterpret_cast<char*>(trialRecord.stimulus.chars),
                                          static_cast<size_t>(trialRecord.stimulus.length)))
            << "seed " << seed;
        EXPECT_EQ(t.secondWord, std::string(reinterpret_cast<char*>(trialRecord.secondWord.chars),
                                            static_cast<size_t>(trialRecord.secondWord.length)))
            << "seed " << seed;
        EXPECT_EQ(t.compoundType, trialRecord.compoundType) << "seed " << seed;
        EXPECT_EQ(t.splitPosition, trialRecord.splitPosition) << "seed " << seed;
        EXPECT_EQ(t.answerCode, trialRecord.answerCode) << "seed " << seed;
        EXPECT_EQ(t.conditionCode, trialRecord.conditionCode) << "seed " << seed;
        EXPECT_EQ(t.tagCode, trialRecord.tagCode) << "seed " << seed;
        EXPECT_EQ(t.displayLength, trialRecord.displayLength) << "seed " << seed;
      }
    } catch (const KitStop& stop) {
      // A stop leaves ReadTrial before n is advanced, so the faulty trial is not counted, just as
      // the kit leaves it out of its list.
      error = stop.errorNumber;
    }
    CloseFile(stimulusFile);
    (void)IoResult();
    EXPECT_EQ(n, r.trials.size()) << "seed " << seed;
    EXPECT_EQ(error, r.errorNumber) << "seed " << seed;
  }
}

}  // namespace
