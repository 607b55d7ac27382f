// Every text the kit prints from files, names, git or the command line goes
// through the shown-name rule: a name holding ESC, an OSC 52 clipboard
// write, CR or LF reaches the terminal as \xHH, never as the byte.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/kit/studyfixture.h"

namespace {

struct ShownNames : StudyFixture {};

// Bytes of out that would steer a terminal: any control byte but LF.
std::string Steering(const std::string& out) {
  std::string found;
  for (unsigned char c : out) {
    if ((c < 0x20 && c != '\n') || c == 0x7f) found += std::to_string(c) + " ";
  }
  return found;
}

TEST_F(ShownNames, NoOutputPathPrintsAControlByte) {
  const std::string esc = "\x1b[2J", osc52 = "\x1b]52;c;cm0gLXJmIH4K\x07", cr = "\rX", lf = "\nY";
  const std::string bad = esc + osc52 + cr + lf;
  const std::string dir = root + "/names" + esc;
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  WriteWholeFile(dir + "/f" + bad + ".dat", "x");
  WriteWholeFile(study + "/results-lexsdat.s" + bad, "x");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string edit;  // a shell command in the study folder first
    std::string shown = "\\x1b";  // how the name's first control byte is shown
  } const cases[] = {
      {"a station's name", {"station", "add", root + "/none", root + "/x", "--name", "a" + bad}, ""},
      {"the study's path", {"session", root + "/st" + bad, "01"}, ""},
      {"status of a study's path", {"status", root + "/st" + bad}, ""},
      {"check of a file's name", {"check", dir + "/f" + bad + ".dat"}, ""},
      {"results of a file's name", {"results", dir + "/f" + bad + ".dat"}, ""},
      {"an identifier in the study file", {"status", study}, "sed -i 's/ids = \\[\"01-04\"\\]/ids = [\"0\\\\n1\"]/' study.toml", "\\x0a"},
      {"the items' name in the study file", {"session", study, "01", "--yes"},
       "sed -i 's/^items = .*/items = \"it\\\\u001b[2J\\\\r.csv\"/' study.toml"},
      {"a results file's name", {"status", study}, "mkdir -p results && mv 'results-lexsdat.s" + bad + "' 'results/lexsdat.s" + bad + "'"},
      {"a subject typed", {"session", study, "0" + bad, "--yes"}, ""},
  };
  const std::string toml = ReadWholeFile(study + "/study.toml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWholeFile(study + "/study.toml", toml);
    if (!c.edit.empty()) {
      ASSERT_EQ(Sh("cd '" + study + "' && " + c.edit), 0);
    }
    std::string out;
    Kit(c.args, &out);
    EXPECT_EQ(Steering(out), "") << out;
    EXPECT_NE(out.find(c.shown), std::string::npos) << out;  // the name is shown, as \xHH
  }
}

}  // namespace
