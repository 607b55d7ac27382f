// The README's first shell blocks typed, as written, into a bash in a
// pseudo-terminal, in a folder laid out as a fresh clone is (the Makefile,
// scripts/ and examples/, no build/), every run of wordrt answered at the
// keyboard. Only cmake stands in: it "builds" a target by linking this
// test's own build of it into build/, so what `make run` names is exactly
// what the README's next line finds (a target it leaves out is missing, as
// on a fresh clone). `make test` is the one line left out: it is the command
// this test runs in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit/base/file.h"
#include "tests/e2e/ptyharness.h"
#include "tests/unit/scratchfolder.h"

namespace {

std::string ReadText(const std::string& path) {
  std::string bytes, reason;
  EXPECT_TRUE(ReadWholeFile(path, bytes, reason)) << path << ": " << reason;
  return bytes;
}

// The lines of the README's first `count` ```sh blocks.
std::vector<std::string> FirstShellBlocks(const std::string& readme, int count) {
  std::vector<std::string> lines;
  bool inside = false;
  size_t from = 0;
  for (size_t at; count > 0 && (at = readme.find('\n', from)) != std::string::npos; from = at + 1) {
    const std::string line = readme.substr(from, at - from);
    if (!inside && line == "```sh") {
      inside = true;
    } else if (inside && line == "```") {
      inside = false;
      --count;
    } else if (inside && !line.empty()) {
      lines.push_back(line);
    }
  }
  return lines;
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Whether the screen's row shows a letter (a word on the screen).
bool RowHasLetter(PtySession& s, int row) {
  for (char c : RowText(s, row)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

struct Readme : testing::Test {
  std::string root = MakeScratchFolder("readme");
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }
};

TEST_F(Readme, FirstBlocksRunAsWrittenOnAFreshClone) {
  ASSERT_FALSE(root.empty());
  const std::string source = WORDRT_SOURCE_DIR;
  const std::string clone = root + "/wordrt", bin = root + "/bin";
  const std::string built = FolderOf(WORDRT_KIT_BINARY);
  ASSERT_EQ(FolderOf(WORDRT_BINARY), built);
  ASSERT_EQ(std::system(("mkdir -p '" + clone + "' '" + bin + "' && cp '" + source + "/Makefile' '" + clone +
                         "/' && ln -s '" + source + "/scripts' '" + source + "/examples' '" + clone + "/'")
                            .c_str()),
            0);
  // cmake: configuring makes the folder; building links each target named.
  std::string cmake =
      "#!/bin/sh\n"
      "case \" $* \" in\n"
      "  *' --build '*) ;;\n"
      "  *) mkdir -p build; exit 0 ;;\n"
      "esac\n"
      "targets=''; take=0\n"
      "for a in \"$@\"; do\n"
      "  if [ \"$a\" = --target ]; then take=1; continue; fi\n"
      "  case \"$a\" in -*) take=0 ;; *) [ $take = 1 ] && targets=\"$targets $a\" ;; esac\n"
      "done\n"
      "[ -n \"$targets\" ] || targets='wordrt wordrt-kit'\n"
      "for t in $targets; do ln -sf '" + built + "'/$t build/$t || exit 1; done\n";
  std::string reason;
  ASSERT_TRUE(WriteNewFile(bin + "/cmake", cmake, reason)) << reason;
  ASSERT_EQ(chmod((bin + "/cmake").c_str(), 0755), 0);

  std::vector<std::string> lines;
  for (const std::string& line : FirstShellBlocks(ReadText(source + "/README.md"), 3)) {
    if (line.find("make test") == std::string::npos) lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 8u);

  PtySession s;
  SessionOptions options;
  options.program = "/bin/bash";
  options.args = {"--norc", "--noprofile", "-i"};
  options.workDir = clone;
  options.stdinTerminal = true;
  options.cols = 80;
  options.rows = 25;
  setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
  ASSERT_TRUE(StartSession(s, options)) << s.err;
  // The status of each line, said by bash before its next prompt (a line
  // may end in a comment, so nothing is typed after it).
  const std::string mark = "@@status ";
  ASSERT_TRUE(TypeKeys(s, "stty -echo; PS1=''; PS2=''; PROMPT_COMMAND='echo \"@@status $?@@\"'\r"));
  ASSERT_TRUE(WaitUntil(s, [&] { return Count(s.out, mark + "0@@") >= 1; })) << s.transcript;
  Pump(s, 200);
  int done = Count(s.out, mark);
  for (const std::string& line : lines) {
    ASSERT_TRUE(TypeKeys(s, line + "\r"));
    ++done;
    int enters = Count(s.out, "ress Enter"), stars = 0;
    // Until the line's status comes: Enter where one is asked for, the space
    // bar at each fixation star, a right-hand key at each word.
    const auto finished = [&] { return Count(s.out, mark) >= done; };
    const int64_t until = MonotonicNs() + 240LL * 1000000000;
    while (!finished() && MonotonicNs() < until && !ChildExited(s)) {
      Pump(s, 20);
      if (Count(s.out, "ress Enter") > enters) {
        enters = Count(s.out, "ress Enter");
        ASSERT_TRUE(TypeKeys(s, "\r"));
      }
      if (TextAt(s, 40, 12, 1) == "*") {
        ++stars;
        ASSERT_TRUE(TypeKeys(s, " "));
        ASSERT_TRUE(WaitUntil(s, [&] { return finished() || RowHasLetter(s, 12); }, 20000)) << ScreenDump(s);
        if (!finished()) {
          ASSERT_TRUE(TypeKeys(s, "l"));
        }
        WaitUntil(s, [&] { return finished() || TextAt(s, 40, 12, 1) == "*" || !RowHasLetter(s, 12); }, 20000);
      }
    }
    ASSERT_TRUE(finished()) << line << "\n" << s.out.substr(s.out.size() > 3000 ? s.out.size() - 3000 : 0) << s.err;
    const size_t at = s.out.rfind(mark);
    const std::string status = s.out.substr(at + mark.size(), s.out.find("@@", at + mark.size()) - at - mark.size());
    EXPECT_EQ(status, "0") << line << "\n" << s.out.substr(s.out.size() > 3000 ? s.out.size() - 3000 : 0) << s.err;
    if (line.find("wordrt -name") != std::string::npos || line.find("make run") != std::string::npos) {
      EXPECT_GT(stars, 0) << line;  // a run was answered at the keyboard
    }
  }
  TypeKeys(s, "exit\r");
  WaitForExit(s);
  // What the lines promise is there.
  for (const char* made : {"/tour/lexdedat.s07", "/tour/table.csv", "/tour/analysis/report.html",
                           "/tour/lexdc/study.toml"}) {
    EXPECT_TRUE(IsFile(clone + made)) << made;
  }
}

}  // namespace
