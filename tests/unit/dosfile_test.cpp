/*
 * Exercises character-wise file access with DOS-style error numbers, using real files in a scratch
 * folder and fake system calls that can fail, transfer less than asked, or be counted. A test
 * binds a name to a DosFile, opens it with ResetFile or creates it with RewriteFile, passes
 * characters through its 128-byte buffer and closes it. A failure stays pending until IoResult
 * returns and clears it, so tests collect it right after the step they check. Faults and call
 * counts in the fake are shared state as well, and are reset between tests and between the cases
 * that arm them.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dosfile.h"
#include "tests/fakes/fake_sysfile.h"
#include "tests/unit/scratchfolder.h"

namespace {

// Every test works in a fresh temporary directory, removed afterwards.
class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeSysfileReset();
    // Discards an error number left pending by an earlier test, which would otherwise be blamed on
    // this test's first operation.
    IoResult();
    dir_ = MakeScratchFolder("dosfile");
    ASSERT_NE(dir_, "");
  }
  void TearDown() override {
    FakeSysfileReset();
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void WriteBytes(const std::string& name, const std::string& bytes) const { WriteWholeFile(Path(name), bytes); }
  std::string ReadBytes(const std::string& name) const { return ReadWholeFile(Path(name)); }
  // The name is handed over as a pointer and a length, so the length alone decides where it ends.
  static void Bind(DosFile& f, const std::string& path) {
    AssignFile(f, reinterpret_cast<const uint8_t*>(path.data()), static_cast<int16_t>(path.size()));
  }
  // A negative result ends the loop both at the end of the file and on a failed read; only
  // IoResult afterwards tells the two apart.
  static std::string ReadAll(DosFile& f) {
    std::string text;
    for (int c = ReadFileChar(f); c >= 0; c = ReadFileChar(f)) text.push_back(static_cast<char>(c));
    return text;
  }
  // Keeps writing after a failure without checking, which the tests of failed blocks depend on.
  static void WriteString(DosFile& f, const std::string& text) {
    for (char c : text) WriteFileChar(f, static_cast<uint8_t>(c));
  }

  std::string dir_;
};

// Repeats the alphabet for n characters. As 128 is not a multiple of 26, blocks start on different
// letters (the second on 'y'), so a swapped or repeated block shows in a comparison.
std::string Pattern(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26));
  return s;
}

// The direction matters for EIO, which is 160 when writing and 161 when reading. Error values
// without a number of their own fall to 162.
TEST(DosErrorNumbers, SystemErrorsMapToDosNumbers) {
  struct Case {
    int errnoValue;
    bool writing;
    int dos;
  };
  const Case cases[] = {
      {0, false, 0},
      // Opening
      {ENOENT, false, 2},
      {ENOTDIR, false, 3},
      {EMFILE, false, 4},
      {ENFILE, false, 4},
      {EACCES, false, 5},
      {EPERM, true, 5},
      {EISDIR, false, 5},
      {EEXIST, true, kDosFileExists},
      // Writing
      {ENOSPC, true, 101},
      {EDQUOT, true, 101},
      {EFBIG, true, 101},
      {EROFS, true, 150},
      {EIO, true, 160},
      // Reading
      {EIO, false, 161},
      // Anything else
      {EBADF, false, 162},
      {EINVAL, true, 162},
      {ENXIO, false, 162},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorNumber(c.errnoValue, c.writing), c.dos)
        << "errno " << c.errnoValue << (c.writing ? " writing" : " reading");
  }
}

// The system reports ENOENT both for a missing file and for a missing directory in its path, yet 2
// and 3 must be told apart here. A directory gives 5 for reading and creating alike, not
// kDosFileExists.
TEST_F(DosFileTest, OpeningFailuresGiveDosNumbers) {
  WriteBytes("present", "x");
  std::filesystem::create_directory(Path("folder"));
  struct Case {
    const char* name;
    bool create;
    int dos;
  };
  const Case cases[] = {
      // Reading
      {"missing", false, 2},
      {"nodir/missing", false, 3},
      {"nodir/deeper/missing", false, 3},
      {"present/inside", false, 3},
      {"folder", false, 5},
      {"present", false, 0},
      // Creating
      {"present", true, kDosFileExists},
      {"folder", true, 5},
      {"nodir/new", true, 3},
      {"folder/new", true, 0},
  };
  for (const Case& c : cases) {
    DosFile f;
    Bind(f, Path(c.name));
    if (c.create) RewriteFile(f);
    else ResetFile(f);
    EXPECT_EQ(IoResult(), c.dos) << c.name << (c.create ? " created" : " opened");
    // A descriptor is held exactly when the open succeeded, so a failed one leaves nothing to
    // close.
    EXPECT_EQ(f.fd >= 0, c.dos == 0) << c.name;
    if (f.fd >= 0) CloseFile(f);
    // Drops whatever the close reported, so that the next row starts with no error pending.
    IoResult();
  }
  EXPECT_EQ(ReadBytes("present"), "x");  // create never replaces a file
}

// The 300 characters arrive as blocks of 128, 128 and 44. When the third read fails, 128 * (3 - 1)
// = 256 characters have been delivered; when the first fails, none. Rows that fail at the open
// skip the reading part.
TEST_F(DosFileTest, ForcedSystemFailuresGiveDosNumbers) {
  WriteBytes("in", Pattern(300));
  struct Case {
    SysCall call;
    int k;
    int errnoValue;
    int dos;
  };
  const Case cases[] = {
      {SysCall::kOpen, 1, ENOENT, 2},
      {SysCall::kOpen, 1, EACCES, 5},
      {SysCall::kOpen, 1, EMFILE, 4},
      {SysCall::kRead, 1, EIO, 161},
      {SysCall::kRead, 3, EIO, 161},
  };
  for (const Case& c : cases) {
    FakeSysfileReset();
    FakeSysfileFailCall(c.call, c.k, c.errnoValue);
    DosFile f;
    Bind(f, Path("in"));
    ResetFile(f);
    int dos = IoResult();
    if (dos == 0) {
      std::string text = ReadAll(f);
      dos = IoResult();
      // The blocks before the failing read arrived whole.
      EXPECT_EQ(text, Pattern(300).substr(0, static_cast<size_t>(128 * (c.k - 1))));
      CloseFile(f);
    }
    EXPECT_EQ(dos, c.dos) << "call " << static_cast<int>(c.call) << " #" << c.k << " errno " << c.errnoValue;
  }
}

// The reason text outlives the number: it can still be fetched after IoResult has cleared the
// error.
TEST_F(DosFileTest, ReasonGivesTheSystemsWords) {
  DosFile f;
  Bind(f, Path("missing"));
  ResetFile(f);
  EXPECT_EQ(IoResult(), 2);
  EXPECT_EQ(IoResult(), 0);  // reading the number cleared it
  EXPECT_STREQ(IoErrorReason(), "No such file or directory");
}

// The folder's path must be shorter than the limit, so that the cut falls among the n's and the
// shortened name still lies inside the scratch folder.
TEST_F(DosFileTest, NameKeepsFirst79Characters) {
  std::string name = dir_ + "/" + std::string(120, 'n');
  DosFile f;
  Bind(f, name);
  EXPECT_EQ(std::string(f.name), name.substr(0, 79));
  RewriteFile(f);
  ASSERT_EQ(IoResult(), 0);
  CloseFile(f);
  EXPECT_TRUE(std::filesystem::exists(name.substr(0, 79)));
}

TEST_F(DosFileTest, CreateUsesMode0666LessUmask) {
  mode_t old = umask(027);
  DosFile f;
  Bind(f, Path("out"));
  RewriteFile(f);
  // Restored before the assertion, which would otherwise return from the test with the changed
  // mask still in force.
  umask(old);
  ASSERT_EQ(IoResult(), 0);
  CloseFile(f);
  struct stat st {};
  ASSERT_EQ(stat(Path("out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A limit of 0 leaves reads at full size; 127, 128 and 129 lie around the block size. The text
// must come out the same however the system splits it.
TEST_F(DosFileTest, ReadsThroughBlocksAndShortReads) {
  const std::string content = Pattern(1000);
  WriteBytes("in", content);
  for (int limit : {0, 1, 7, 127, 128, 129}) {
    FakeSysfileReset();
    FakeSysfileShortReads(limit);
    DosFile f;
    Bind(f, Path("in"));
    ResetFile(f);
    ASSERT_EQ(IoResult(), 0);
    EXPECT_EQ(PeekFileChar(f), 'a');
    EXPECT_EQ(PeekFileChar(f), 'a');  // peeking consumes nothing
    EXPECT_EQ(ReadAll(f), content) << "reads limited to " << limit;
    EXPECT_EQ(PeekFileChar(f), -1);
    EXPECT_EQ(IoResult(), 0);  // the end is no error
    CloseFile(f);
    EXPECT_EQ(IoResult(), 0);
  }
  // Lifts the last limit and clears the count, so that the number below is that of full-size
  // reads.
  FakeSysfileReset();
  DosFile f;
  Bind(f, Path("in"));
  ResetFile(f);
  ReadAll(f);
  EXPECT_EQ(FakeSysfileCalls(SysCall::kRead), 9);  // 7 full blocks, 104, then the end
  CloseFile(f);
}

// The read position counts the characters consumed from the start, across
// blocks of any size; peeking and the end of the file add nothing.
TEST_F(DosFileTest, ReadPositionCountsConsumedCharacters) {
  const std::string content = Pattern(300);
  WriteBytes("in", content);
  for (int limit : {0, 1, 7, 128}) {
    FakeSysfileReset();
    FakeSysfileShortReads(limit);
    DosFile f;
    Bind(f, Path("in"));
    ResetFile(f);
    ASSERT_EQ(IoResult(), 0);
    EXPECT_EQ(FileReadPosition(f), 0);
    int64_t consumed = 0;
    // The peek may fetch the next block before the position is compared, so a refill that moved
    // the position would be caught.
    while (PeekFileChar(f) >= 0) {
      ASSERT_EQ(FileReadPosition(f), consumed) << "reads limited to " << limit;
      ReadFileChar(f);
      ++consumed;
    }
    EXPECT_EQ(consumed, 300);
    EXPECT_EQ(FileReadPosition(f), 300) << "reads limited to " << limit;
    EXPECT_EQ(ReadFileChar(f), -1);
    EXPECT_EQ(FileReadPosition(f), 300) << "reads limited to " << limit;
    CloseFile(f);
  }
}

// Descriptor 0 of the test process is swapped for the file and put back at the end. Only EXPECT
// checks stand in between, because a failing ASSERT would return with standard input still
// replaced.
TEST_F(DosFileTest, EmptyNameReadsStandardInput) {
  WriteBytes("in", "from stdin");
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  FILE* in = fopen(Path("in").c_str(), "rb");
  ASSERT_NE(in, nullptr);
  dup2(fileno(in), 0);
  DosFile f;
  AssignFile(f, reinterpret_cast<const uint8_t*>(""), 0);
  ResetFile(f);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(f.fd, 0);
  std::string text = ReadAll(f);
  CloseFile(f);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_NE(fcntl(0, F_GETFD), -1);  // the close leaves standard input open
  dup2(saved, 0);
  close(saved);
  fclose(in);
  EXPECT_EQ(text, "from stdin");
}

// At 127 characters the buffer is one short of full and the file is still empty. At 300, two
// blocks of 128 are out, and the remaining 44 follow at the close as the third write.
TEST_F(DosFileTest, BlockWritesReachTheFileWhenFullAndAtClose) {
  DosFile f;
  Bind(f, Path("out"));
  RewriteFile(f);
  ASSERT_EQ(IoResult(), 0);
  WriteString(f, Pattern(127));
  EXPECT_EQ(ReadBytes("out").size(), 0u);
  WriteString(f, Pattern(173));  // 300 in all
  EXPECT_EQ(ReadBytes("out").size(), 256u);
  EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), 2);
  CloseFile(f);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(ReadBytes("out"), Pattern(127) + Pattern(173));
  EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), 3);
}

// Whatever the buffer holds at the close reaches the file, one character
// included, and nothing when it is empty.
TEST_F(DosFileTest, CloseWritesOutWhatTheBufferHolds) {
  // A full buffer goes out at once, so 128 characters need one write and the close adds none. With
  // 257, two full blocks go out and the close writes the last character.
  const struct {
    int count;
    int writes;
  } kCases[] = {{0, 0}, {1, 1}, {2, 1}, {127, 1}, {128, 1}, {129, 2}, {256, 2}, {257, 3}};
  for (const auto& c : kCases) {
    FakeSysfileReset();
    // RewriteFile refuses an existing name, so the previous row's file has to go first.
    std::filesystem::remove(Path("out"));
    DosFile f;
    Bind(f, Path("out"));
    RewriteFile(f);
    WriteString(f, Pattern(c.count));
    CloseFile(f);
    EXPECT_EQ(IoResult(), 0) << c.count << " characters";
    EXPECT_EQ(ReadBytes("out"), Pattern(c.count)) << c.count << " characters";
    EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), c.writes) << c.count << " characters";
  }
}

// A write that takes only part of a block is continued from where it stopped, and is no error.
TEST_F(DosFileTest, ShortWritesAreCompleted) {
  FakeSysfileShortWrites(50);
  DosFile f;
  Bind(f, Path("out"));
  RewriteFile(f);
  WriteString(f, Pattern(300));
  CloseFile(f);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(ReadBytes("out"), Pattern(300));
  EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), 3 + 3 + 1);  // 50+50+28 twice, then 44
}

// The first 127 characters only fill the buffer, so the armed fault is not met until the 128th.
// Once IoResult has reported the failure, the close does not report it again, and writeFailed
// keeps the lost block from being tried a second time.
TEST_F(DosFileTest, FailedWriteShowsAtTheCharacterThatFillsTheBuffer) {
  struct Case {
    int errnoValue;
    int dos;
  };
  const Case cases[] = {{ENOSPC, 101}, {EDQUOT, 101}, {EIO, 160}, {EROFS, 150}};
  for (const Case& c : cases) {
    FakeSysfileReset();
    std::filesystem::remove(Path("out"));
    FakeSysfileFailCall(SysCall::kWrite, 1, c.errnoValue);
    DosFile f;
    Bind(f, Path("out"));
    RewriteFile(f);
    WriteString(f, Pattern(127));
    EXPECT_EQ(IoResult(), 0);
    WriteFileChar(f, 'z');
    EXPECT_EQ(IoResult(), c.dos) << "errno " << c.errnoValue;
    EXPECT_TRUE(f.writeFailed);
    CloseFile(f);
    EXPECT_EQ(IoResult(), 0);
    EXPECT_EQ(ReadBytes("out"), "");
  }
}

// A line longer than the buffer (a timing log line) is checked at its end:
// after the first block failed, the rest of the line must not reach the file
// behind the lost block.
TEST_F(DosFileTest, NothingIsWrittenAfterAFailedBlock) {
  FakeSysfileFailCall(SysCall::kWrite, 1, EIO);
  DosFile f;
  Bind(f, Path("out"));
  RewriteFile(f);
  // The write fails at character 128. The 172 that follow neither clear the pending error nor
  // cause another system call.
  WriteString(f, Pattern(300));
  EXPECT_EQ(IoResult(), 160);
  WriteOutFileBuffer(f);
  CloseFile(f);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(ReadBytes("out"), "");
  EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), 1);
}

// A write that takes nothing but gives no error could be retried forever, so it counts as a full
// disk. The 100 characters taken by the first call stay in the file, and the count of two calls
// shows that later flushes and the close add none.
TEST_F(DosFileTest, WriteWithoutProgressIsDiskFullAndNothingIsWrittenTwice) {
  FakeSysfileShortWrites(100);
  FakeSysfileFailCall(SysCall::kWrite, 2, 0);  // the retry for the last 28 takes nothing
  DosFile f;
  Bind(f, Path("out"));
  RewriteFile(f);
  WriteString(f, Pattern(128));
  EXPECT_EQ(IoResult(), 101);
  EXPECT_STREQ(IoErrorReason(), "No space left on device");
  WriteOutFileBuffer(f);  // what the stops do: nothing after the failure
  WriteOutFileBuffer(f);
  CloseFile(f);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(ReadBytes("out"), Pattern(100));
  EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), 2);
}

// Writing out the buffer leaves the file open for more output. An empty buffer, a closed file, an
// input file and a file never bound are all left alone without an error, so the final count is two
// writes: "record" and "+more".
TEST_F(DosFileTest, WriteOutFileBufferWritesOnceAndIsHarmlessElsewhere) {
  WriteBytes("in", "abc");
  DosFile out;
  Bind(out, Path("out"));
  RewriteFile(out);
  WriteString(out, "record");
  WriteOutFileBuffer(out);
  EXPECT_EQ(ReadBytes("out"), "record");
  WriteOutFileBuffer(out);  // nothing left to write
  WriteString(out, "+more");
  CloseFile(out);
  EXPECT_EQ(ReadBytes("out"), "record+more");
  WriteOutFileBuffer(out);  // closed
  EXPECT_EQ(ReadBytes("out"), "record+more");

  DosFile in;
  Bind(in, Path("in"));
  ResetFile(in);
  EXPECT_EQ(ReadFileChar(in), 'a');
  WriteOutFileBuffer(in);  // input: untouched
  EXPECT_EQ(ReadAll(in), "bc");
  CloseFile(in);
  DosFile never;
  WriteOutFileBuffer(never);
  EXPECT_EQ(IoResult(), 0);
  EXPECT_EQ(FakeSysfileCalls(SysCall::kWrite), 2);
}

// Nothing is buffered in these rows, so the error can only come from the close call itself. The
// descriptor is given up even when closing fails.
TEST_F(DosFileTest, CloseFailuresAreReported) {
  struct Case {
    bool writing;
    int errnoValue;
    int dos;
  };
  const Case cases[] = {{true, EIO, 160}, {true, ENOSPC, 101}, {false, EIO, 161}};
  WriteBytes("in", "abc");
  for (const Case& c : cases) {
    FakeSysfileReset();
    std::filesystem::remove(Path("out"));
    DosFile f;
    Bind(f, Path(c.writing ? "out" : "in"));
    if (c.writing) RewriteFile(f);
    else ResetFile(f);
    ASSERT_EQ(IoResult(), 0);
    FakeSysfileFailCall(SysCall::kClose, 1, c.errnoValue);
    CloseFile(f);
    EXPECT_EQ(IoResult(), c.dos) << "errno " << c.errnoValue;
    EXPECT_EQ(f.fd, -1);
  }
  // The buffer written out at the close fails: that is the close's error.
  FakeSysfileReset();
  std::filesystem::remove(Path("out"));
  DosFile f;
  Bind(f, Path("out"));
  RewriteFile(f);
  WriteString(f, "abc");
  // Three characters stay in the buffer until the close, so its write is the first one and meets
  // the fault.
  FakeSysfileFailCall(SysCall::kWrite, 1, ENOSPC);
  CloseFile(f);
  EXPECT_EQ(IoResult(), 101);
  EXPECT_EQ(f.fd, -1);
}

// Only a new file that nothing reached is taken back.
TEST_F(DosFileTest, EraseNewFileRemovesOnlyAnUntouchedNewFile) {
  // One character is enough to keep the file, even though it is still only in the buffer when
  // EraseNewFile is called.
  const struct {
    int count;
    bool kept;
  } kCases[] = {{0, false}, {1, true}, {128, true}};
  for (const auto& c : kCases) {
    std::filesystem::remove(Path("out"));
    DosFile f;
    Bind(f, Path("out"));
    RewriteFile(f);
    WriteString(f, Pattern(c.count));
    EraseNewFile(f);
    EXPECT_EQ(std::filesystem::exists(Path("out")), c.kept) << c.count << " characters";
    CloseFile(f);
    (void)IoResult();
  }
}

// Each failure is collected before the next call, so it is certain which operation raised it. The
// exact number is left open; it only has to be nonzero.
TEST_F(DosFileTest, OperationsOnAFileNotOpenFail) {
  DosFile f;
  EXPECT_EQ(ReadFileChar(f), -1);
  EXPECT_NE(IoResult(), 0);
  WriteFileChar(f, 'x');
  EXPECT_NE(IoResult(), 0);
  CloseFile(f);
  EXPECT_NE(IoResult(), 0);
}

}  // namespace
