// `wordrt-kit summary` on a generated table full of awkward cells, every
// output compared byte for byte with the files the summary wrote when the
// expected set was made (tests/kit/data/summary-outputs). The table mixes
// condition names that order as numbers (9 before 10, "1.0" beside "1",
// "1e1", "0x1A", " 5") with names that do not, subjects that only look alike,
// empty cells, texts that need quoting, reaction times on the cut-offs, and
// rows whose subject and condition are interleaved with others.
//
// WORDRT_UPDATE_EXPECTED=1 writes the expected set anew from the binary
// under test instead of comparing (for a deliberate change of an output).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/kit/kitrun.h"
#include "tests/unit/scratchfolder.h"

namespace {

struct Lcg {
  uint64_t state;
  explicit Lcg(uint64_t seed) : state(seed) {}
  uint32_t Next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
  template <size_t N>
  const char* Pick(const char* const (&options)[N]) {
    return options[Next() % N];
  }
};

std::string Quoted(const std::string& cell, char separator) {
  if (cell.find_first_of(std::string{separator, '"', '\n'}) == std::string::npos) return cell;
  std::string out = "\"";
  for (char c : cell) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The table, with separator between cells.
std::string AwkwardTable(char separator) {
  const char* const experiments[] = {"lex", "10", "9"};
  const char* const subjects[] = {"01", "1", "02", "10", "9", "b", " 3", ""};
  const char* const common[] = {"1", "2", "9", "10"};
  const char* const rare[] = {"1.0", "1e1", "x", "", "-2", " 5", "0x1A", "nan"};
  const char* const sides[] = {"left", "right", "right", ""};
  const char* const stimuli[] = {"house", "a,b", "say \"hi\"", "caf\xC3\xA9", " sp", ""};
  const char* const verdicts[] = {"ok", "ok", "ok", "ok", "ok", "ok", "ok", "contended", "delayed", "unknown", ""};
  const char* const odd[] = {"200.0", "2000.0", "199.9", "2000.1", "200", "-0.0", "0.0", "1e3", " 612.3",
                             "612.30000000000001", "+450.5", "5.", ".5", "0612.25"};
  const std::vector<std::string> header = {"experiment", "subject", "list", "trial", "stimulus", "side",
                                           "condition", "tag", "rt_ms", "correct", "simulated",
                                           "timing_verdict", "note", "source"};
  std::vector<std::vector<std::string>> rows;
  Lcg random(2024);
  for (const char* experiment : experiments) {
    for (const char* subject : subjects) {
      int trials = 30 + static_cast<int>(random.Next() % 50);
      for (int t = 1; t <= trials; ++t) {
        std::string condition = random.Next() % 5 ? random.Pick(common) : random.Pick(rare);
        std::string rt;
        uint32_t kind = random.Next() % 10;
        if (kind == 0) {
          rt = random.Pick(odd);
        } else if (std::string(subject) == "9" && condition == "2") {
          rt = "500.0";  // every time the same: an SD of 0
        } else {
          int tenths = 4000 + static_cast<int>(random.Next() % 1500 + random.Next() % 1500 + random.Next() % 1500);
          uint32_t outlier = random.Next() % 100;
          if (outlier < 6) tenths = 15000 + static_cast<int>(random.Next() % 9000);
          else if (outlier < 9) tenths = 1000 + static_cast<int>(random.Next() % 1000);
          rt = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
        }
        int tag = 1 + static_cast<int>(random.Next() % 12);
        bool correct = std::string(subject) == "b" ? random.Next() % 2 == 0 : random.Next() % 8 != 0;
        rows.push_back({experiment, subject, std::to_string(1 + t % 3), std::to_string(t), random.Pick(stimuli),
                        random.Pick(sides), condition, tag == 12 ? "t12" : std::to_string(tag), rt,
                        correct ? "1" : "0", std::string(subject) == "10" ? "1" : (t % 5 ? "0" : ""),
                        random.Pick(verdicts), t % 4 ? "" : "see notes", std::string(experiment) + "dat.s" + subject});
      }
    }
  }
  // Every seventh row moved to the end, so that a subject's trials are not all together.
  std::vector<std::vector<std::string>> ordered;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r % 7 != 3) ordered.push_back(rows[r]);
  }
  for (size_t r = 3; r < rows.size(); r += 7) ordered.push_back(rows[r]);
  std::string text;
  for (const auto* row : {&header}) {
    for (size_t c = 0; c < row->size(); ++c) text += (c ? std::string(1, separator) : "") + (*row)[c];
    text += "\r\n";
  }
  for (const auto& row : ordered) {
    for (size_t c = 0; c < row.size(); ++c) text += (c ? std::string(1, separator) : "") + Quoted(row[c], separator);
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The first difference between two texts, for a failure message.
std::string FirstDifference(const std::string& a, const std::string& b) {
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  size_t from = at < 60 ? 0 : at - 60;
  return "at byte " + std::to_string(at) + ":\n  expected ..." + b.substr(from, 120) + "\n  written  ..." +
         a.substr(from, 120);
}

TEST(SummaryOutputs, EveryFileAndTheLogAsExpected) {
  struct Case {
    const char* name;
    const char* table;
    std::vector<std::string> options;
  } const cases[] = {
      {"abs-sd-drop-contended", "table.csv", {"--trim", "abs:200:2000,sd:2.5", "--drop-contended"}},
      {"sd-only", "table.csv", {"--trim", "sd:1"}},
      {"tsv-abs", "table.tsv", {"--trim", "abs:200:2000"}},
  };
  const std::string expectedRoot = std::string(WORDRT_SOURCE_DIR) + "/tests/kit/data/summary-outputs";
  const bool update = std::getenv("WORDRT_UPDATE_EXPECTED") != nullptr;
  std::string dir = MakeScratchFolder("summaryout");
  ASSERT_FALSE(dir.empty());
  WriteWholeFile(dir + "/table.csv", AwkwardTable(','));
  WriteWholeFile(dir + "/table.tsv", AwkwardTable('\t'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"summary", c.table, "-o", c.name};
    args.insert(args.end(), c.options.begin(), c.options.end());
    KitRun run = RunKit(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    WriteWholeFile(dir + "/" + c.name + "/log.txt", run.err);
    const std::string expected = expectedRoot + "/" + c.name;
    if (update) {
      std::filesystem::remove_all(expected);
      std::filesystem::create_directories(expected);
      for (const std::string& file : FilesIn(dir + "/" + c.name)) {
        std::filesystem::copy_file(dir + "/" + c.name + "/" + file, expected + "/" + file);
      }
      continue;
    }
    ASSERT_EQ(FilesIn(dir + "/" + c.name), FilesIn(expected));
    for (const std::string& file : FilesIn(expected)) {
      std::string written = ReadWholeFile(dir + "/" + c.name + "/" + file);
      std::string wanted = ReadWholeFile(expected + "/" + file);
      EXPECT_TRUE(written == wanted) << file << " differs " << FirstDifference(written, wanted);
    }
  }
  // Through a pipe, which cannot be read twice: the same rows trimmed.
  if (!update) {
    std::string command = "cd '" + dir + "' && cat table.csv | '" WORDRT_KIT_BINARY
                          "' summary /dev/stdin -o piped --trim abs:200:2000,sd:2.5 --drop-contended 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* file : {"trimmed.csv", "timing_dropped.csv", "by_item.csv"}) {
      EXPECT_EQ(ReadWholeFile(dir + "/piped/" + file),
                ReadWholeFile(expectedRoot + "/abs-sd-drop-contended/" + file)) << file;
    }
  }
  std::filesystem::remove_all(dir);
}

// Which fault is named when a table has several: a fault of the CSV itself
// anywhere in the file before a cell that is no number, a quote error before
// a row of the wrong width, a semicolon table before everything.
TEST(SummaryOutputs, TheFaultNamedFirst) {
  struct Case {
    const char* table;
    std::vector<std::string> options;
    const char* says;
  } const cases[] = {
      {"subject,condition,rt_ms,correct\na,1,fast,1\na,1,500,1\na,\"1,500,1\n", {},
       "t.csv:4:1: error: a quoted field is not closed [csv]\n"},
      {"subject,condition,rt_ms,correct\na,1\na,1,500,1\na,1\"x,500,1\n", {},
       "t.csv:4:1: error: a quote inside a field that is not quoted [csv]\n"},
      {"subject,condition,rt_ms,correct\na,1\na,1,fast,1\n", {},
       "t.csv:2:1: error: the row has 2 fields, the header 4 [csv]\n"},
      {"subject;condition\r\na,\"1\n", {},
       "t.csv:1:1: error: the table is separated by semicolons (a spreadsheet saved it so); give the table as "
       "`wordrt-kit results` wrote it, or save it with commas [csv]\n"},
      {"subject,condition,rt,correct\na,1,500,maybe\n", {"--drop-contended"},
       "wordrt-kit summary: --drop-contended: t.csv has no timing_verdict column (no timing log was joined)\n"},
      {"subject,condition,rt,correct\na,1,500,maybe\n", {},
       "t.csv:1:1: error: the table has no column \"rt_ms\"; give the table that `wordrt-kit results` wrote "
       "[missing-column]\n"},
      {"subject,condition,rt_ms,correct,timing_verdict\na,1,fast,1,delayed\na,1,500,2,ok\n", {"--drop-contended"},
       "t.csv:3:4: error: correct \"2\" is neither 1 nor 0 [bad-cell]\n"},
      {"", {}, "t.csv:1:1: error: the table has no header row [csv]\n"},
      {"\xEF\xBB\xBFsubject\tcondition\trt_ms\tcorrect\n\na\t1\t 1e400\t1\n", {},
       "t.csv:3:3: error: rt_ms \" 1e400\" is not a number [bad-cell]\n"},
  };
  std::string dir = MakeScratchFolder("summaryfault");
  ASSERT_FALSE(dir.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    WriteWholeFile(dir + "/t.csv", c.table);
    std::vector<std::string> args = {"summary", "t.csv", "-o", "out"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    KitRun run = RunKit(args, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.says);
    EXPECT_FALSE(std::filesystem::exists(dir + "/out"));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
