#include "kit/base/file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "unit/scratchfolder.h"

namespace {

// The names in a folder, "." and ".." left out, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = opendir(folder.c_str());
  // A folder that cannot be opened gives an empty list, so a comparison with expected names fails
  // instead of crashing.
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  // readdir gives names in no set order; sorting lets a test compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

class FileTest : public testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test builds paths on an empty dir.
  void SetUp() override { dir = MakeScratchFolder("file"); ASSERT_FALSE(dir.empty()); }
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

TEST_F(FileTest, ReadWholeFileGivesTheBytesOrTheSystemsReason) {
  std::string bytes(200000, '\0');
  // 7 is odd, so the low byte runs through all 256 values before repeating: 0, 7, 14 and so on.
  // The very first byte is NUL, and CR and LF occur too, so a read that stops at NUL or translates
  // line ends would show.
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<char>(k * 7);
  WriteWholeFile(dir + "/a", bytes);
  std::string read, reason;
  ASSERT_TRUE(ReadWholeFile(dir + "/a", read, reason));
  EXPECT_EQ(read, bytes);

  EXPECT_FALSE(ReadWholeFile(dir + "/missing", read, reason));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(reason, "No such file or directory");
  // A folder opens but does not read: a failure, never an empty file.
  EXPECT_FALSE(ReadWholeFile(dir, read, reason));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(reason, "Is a directory");
}

TEST_F(FileTest, WriteNewFileNeverWritesOverAFile) {
  std::string reason;
  ASSERT_TRUE(WriteNewFile(dir + "/new", "text\r\n", reason));
  EXPECT_EQ(ReadWholeFile(dir + "/new"), "text\r\n");
  EXPECT_FALSE(WriteNewFile(dir + "/new", "other", reason));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(reason, "File exists");
  EXPECT_EQ(ReadWholeFile(dir + "/new"), "text\r\n");
  // Here it is the folder that is missing, so the reason is ENOENT and not EEXIST.
  EXPECT_FALSE(WriteNewFile(dir + "/nosuch/new", "x", reason));
  EXPECT_EQ(errno, ENOENT);
}

// A temporary file whose process died on this host (killed before it could
// commit or discard) is removed when the next one beside the same name is
// made; a living process's, another host's, another name's and a name of
// another form stay.
TEST_F(FileTest, TemporaryFilesOfADeadProcessAreRemovedByTheNext) {
  std::string reason;
  PendingFile probe;
  ASSERT_TRUE(probe.Create(dir + "/t.csv", reason)) << reason;
  const std::string ours = probe.TemporaryName();  // DIR/t.csv.tmp-HOST-PID-XXXXXX
  probe.Discard();
  const std::string pid = std::to_string(getpid());
  const size_t at = ours.rfind("-" + pid + "-");
  ASSERT_NE(at, std::string::npos) << ours;
  const std::string hostPrefix = ours.substr(0, at + 1);  // DIR/t.csv.tmp-HOST-
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);  // a process id that no longer runs
  const std::string dead = hostPrefix + std::to_string(child) + "-abcdef";
  const std::vector<std::string> kept = {
      hostPrefix + std::to_string(getppid()) + "-abcdef",      // alive
      dir + "/t.csv.tmp-otherhost-" + std::to_string(child) + "-abcdef",  // another host
      hostPrefix.substr(0, hostPrefix.rfind("t.csv")) + "u.csv" +
          hostPrefix.substr(hostPrefix.rfind("t.csv") + 5) + std::to_string(child) + "-abcdef",  // another name
      dir + "/t.csv.tmpabcdef",                                // another form
  };
  WriteWholeFile(dead, "half\n");
  for (const std::string& k : kept) WriteWholeFile(k, "half\n");
  PendingFile next;
  ASSERT_TRUE(next.Create(dir + "/t.csv", reason)) << reason;
  EXPECT_FALSE(Exists(dead));
  for (const std::string& k : kept) EXPECT_TRUE(Exists(k)) << k;
  ASSERT_TRUE(next.Write("whole\n", reason));
  ASSERT_TRUE(next.Commit(reason)) << reason;
  EXPECT_EQ(ReadWholeFile(dir + "/t.csv"), "whole\n");

  // The folder swept as a whole: the dead one of any name goes, the living,
  // the other host's and the other forms stay.
  WriteWholeFile(dead, "half\n");
  EXPECT_EQ(RemoveDeadTemporaries(dir), 2);  // t.csv's and u.csv's
  EXPECT_FALSE(Exists(dead));
  for (size_t k = 0; k < kept.size(); ++k) EXPECT_EQ(Exists(kept[k]), k != 2) << kept[k];
}

TEST_F(FileTest, APendingFileShowsUnderItsNameOnlyWhenCommitted) {
  WriteWholeFile(dir + "/table.csv", "old\n");
  std::string reason;
  {
    PendingFile file;
    ASSERT_TRUE(file.Create(dir + "/table.csv", reason)) << reason;
    ASSERT_TRUE(file.Write("new\n", reason));
    // rfind with position 0 matches only at the start, so this asks whether the name begins with
    // the target's path.
    EXPECT_EQ(file.TemporaryName().rfind(dir + "/table.csv.tmp", 0), 0u) << file.TemporaryName();
    EXPECT_EQ(ReadWholeFile(dir + "/table.csv"), "old\n");
    // The two names are table.csv and the temporary beside it.
    EXPECT_EQ(Names(dir).size(), 2u);
  }  // dropped before Commit: the temporary goes, the old file stays
  EXPECT_EQ(Names(dir), std::vector<std::string>{"table.csv"});
  EXPECT_EQ(ReadWholeFile(dir + "/table.csv"), "old\n");

  PendingFile a, b;  // two at once beside one name get names of their own
  ASSERT_TRUE(a.Create(dir + "/table.csv", reason));
  ASSERT_TRUE(b.Create(dir + "/table.csv", reason));
  EXPECT_NE(a.TemporaryName(), b.TemporaryName());
  // Nothing is flushed here, so Commit has to bring out what stdio still buffers.
  std::fputs("from a stream\n", a.Stream());
  ASSERT_TRUE(a.Commit(reason)) << reason;
  b.Discard();
  EXPECT_EQ(Names(dir), std::vector<std::string>{"table.csv"});
  EXPECT_EQ(ReadWholeFile(dir + "/table.csv"), "from a stream\n");
}

TEST_F(FileTest, APendingFileOfAGivenNameRefusesOneThatIsThere) {
  WriteWholeFile(dir + "/t.partial", "a lab's notes");
  PendingFile file;
  std::string reason;
  // The third argument sets the temporary's own name in place of a made-up one.
  EXPECT_FALSE(file.Create(dir + "/t", reason, dir + "/t.partial"));
  EXPECT_EQ(errno, EEXIST);
  // Discard after a failed Create must not delete a file that this object did not make.
  file.Discard();
  EXPECT_EQ(ReadWholeFile(dir + "/t.partial"), "a lab's notes");
}

TEST_F(FileTest, ReplaceFileLeavesTheOldFileWhenItCannotWrite) {
  std::string reason;
  ASSERT_TRUE(ReplaceFile(dir + "/r", "one", reason));
  ASSERT_TRUE(ReplaceFile(dir + "/r", "two", reason));
  EXPECT_EQ(ReadWholeFile(dir + "/r"), "two");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"r"});
  EXPECT_FALSE(ReplaceFile(dir + "/nosuch/r", "x", reason));
  EXPECT_EQ(reason, "No such file or directory");
  if (geteuid() != 0) {  // root writes into a read-only folder all the same
    // The folder loses its write permission but r keeps its own, so writing straight into r would
    // still work. EACCES shows that ReplaceFile needs a new name in the folder.
    chmod(dir.c_str(), 0555);
    EXPECT_FALSE(ReplaceFile(dir + "/r", "three", reason));
    EXPECT_EQ(errno, EACCES);
    // Put back so that TearDown can delete the contents; the checks above are EXPECT, so a failure
    // still reaches this line.
    chmod(dir.c_str(), 0755);
    EXPECT_EQ(ReadWholeFile(dir + "/r"), "two");
  }
}

TEST(FilePath, Pieces) {
  struct Case {
    const char* path;
    const char* base;
    const char* prefix;
    const char* folder;
  };
  // In each case prefix + base gives the path back. The folder drops the closing slash, except for
  // the root, and is "." when the path has none.
  for (const Case& c : {Case{"a/b.csv", "b.csv", "a/", "a"}, Case{"b.csv", "b.csv", "", "."},
                        Case{"/b", "b", "/", "/"}, Case{"/x/y/", "", "/x/y/", "/x/y"}}) {
    EXPECT_EQ(BaseName(c.path), c.base) << c.path;
    EXPECT_EQ(FolderPrefix(c.path), c.prefix) << c.path;
    EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
  }
  EXPECT_EQ(WithoutExtension("items.csv"), "items");
  EXPECT_EQ(WithoutExtension("a.b.dat"), "a.b");
  // A dot at the start begins the name, not an extension.
  EXPECT_EQ(WithoutExtension(".hidden"), ".hidden");
  EXPECT_EQ(WithoutExtension("plain"), "plain");
}

TEST(FileLines, SplitCrLfKeepsWhatFollowsTheLastLineEnd) {
  std::string rest;
  // Only CR LF ends a line: the lone LF stays inside "b\nc", and the empty line is kept.
  EXPECT_EQ(SplitCrLf("a\r\n\r\nb\nc\r\n", &rest), (std::vector<std::string>{"a", "", "b\nc"}));
  EXPECT_EQ(rest, "");
  // The last CR has no LF yet, so it stays in rest with its text.
  EXPECT_EQ(SplitCrLf("a\r\nopen\r", &rest), std::vector<std::string>{"a"});
  EXPECT_EQ(rest, "open\r");
  EXPECT_TRUE(SplitCrLf("", &rest).empty());
}

}  // namespace
