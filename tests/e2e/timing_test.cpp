// The timing log end to end: its lines after a complete run, after the break
// stop and after the error stop, and the refusal of an existing log. Only the
// form of the values is checked, never a time.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/ptyharness.h"

namespace {

// Runs wordrt with -timing in a terminal session and checks the CSV log it leaves against the
// results file of the same run. Keys are typed trial by trial, and both files are read once the
// program has exited. SplitCrLf and Fields cut the text into lines and values, RecordedTimes takes
// the reaction times out of the results, and ExpectLog matches the two trial by trial. The last
// test expects a refusal instead, so it looks at standard error, the untouched screen and the
// unchanged files.
const TrialLines kHouse = {"house", "1", "4", "101"};
const TrialLines kBlorp = {"blorp", "0", "2", "102"};
// Compared whole with the log's second line and also split to name the values by position, so
// names and order must both match what the program writes.
const std::string kColumns =
    "trial,rt_ms,onset_ns,key_ns,last_write_us,runq_us,involuntary_switches,cpu_stall_us,"
    "load_avg,key_polls,iti_asked_us,iti_us,delay_asked_us,delay_us,prime_asked_us,prime_us,"
    "mask_asked_us,mask_us,bmask_asked_us,bmask_us,dotdelay_asked_us,dotdelay_us,verdict,rt_bound_us,"
    "delay_ms,refresh_ns,onset_source,onset_flags,iti_frames_asked,iti_frames_shown,iti_shown_us,"
    "delay_frames_asked,delay_frames_shown,delay_shown_us,prime_frames_asked,prime_frames_shown,"
    "prime_shown_us,mask_frames_asked,mask_frames_shown,mask_shown_us,bmask_frames_asked,"
    "bmask_frames_shown,bmask_shown_us,dotdelay_frames_asked,dotdelay_frames_shown,dotdelay_shown_us,"
    "late_frames,discarded_frames,early_frames,focus_lost,frames,frames_detail,key_event_ms,key_kernel_ns,"
    "key_time_ns,onset_certainty,onset_bound,onset_earliest_ns,key_delay_us,key_delay_source,rt_from";

// Only text ended by CR LF becomes a line. After the loop, at stands behind the last CR LF, so a
// leftover tail fails the check and is not returned.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  EXPECT_EQ(at, text.size()) << "a last line without CR LF";
  return lines;
}

// Empty fields are kept, since a blank column has a meaning here: "1,,ok" gives "1", "" and "ok".
// For the last field comma is npos, and substr cuts the oversized length to the end of the line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (;;) {
    size_t comma = line.find(',', at);
    fields.push_back(line.substr(at, comma - at));
    if (comma == std::string::npos) return fields;
    at = comma + 1;
  }
}

// Rejects a sign, a point and blanks as well as empty text, so a negative value fails.
bool Digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}
// For readings that may be missing, which the log leaves blank.
bool DigitsOrEmpty(const std::string& text) { return text.empty() || Digits(text); }

// The reaction times of the results file, as its records hold them, without
// their padding.
std::vector<std::string> RecordedTimes(const std::string& results) {
  std::vector<std::string> times;
  std::vector<std::string> lines = SplitCrLf(results);
  // A record takes seven lines with the reaction time on its second, so the times stand at indexes
  // 1, 8, 15 and so on.
  for (size_t i = 1; i < lines.size(); i += 7) times.push_back(lines[i].substr(lines[i].find_first_not_of(' ')));
  return times;
}

// The waits a trial made, by the name their columns begin with, with the
// asked length in microseconds; every other wait's two fields are empty.
using MadeWaits = std::map<std::string, std::string>;

// Checks the header line, the column names and one well-formed line per
// recorded trial, in order, each carrying its record's reaction time. The
// fields are found by their column's name.
void ExpectLog(const std::string& log, const std::string& results, const std::string& resultsName,
               const MadeWaits& made, const std::string& what) {
  std::vector<std::string> lines = SplitCrLf(log);
  std::vector<std::string> times = RecordedTimes(results);
  // Two records need four log lines: header, column names and one per trial. Stopping here keeps
  // the indexing below in range, but an ASSERT leaves only this function, and the calling test
  // goes on.
  ASSERT_EQ(lines.size(), times.size() + 2) << what << "\n" << log;
  const std::string& header = lines[0];
  // With start position 0, rfind can match only at the front, so this tests for a prefix.
  EXPECT_EQ(header.rfind("# wordrt timing log version=", 0), 0u) << header;
  for (const char* key : {" kernel=", " clocksource=", " cpus=", " cpu=", " start=", " delayed=runq_us>",
                          " contended=cpu_stall_us>"})
    EXPECT_NE(header.find(key), std::string::npos) << key << " in " << header;
  // The blanks on both sides make the name match whole, not as part of a longer one.
  EXPECT_NE(header.find(" results=" + resultsName + " "), std::string::npos) << header;
  EXPECT_EQ(lines[1], kColumns);
  const std::vector<std::string> columns = Fields(kColumns);
  for (size_t t = 0; t < times.size(); ++t) {
    const std::string& line = lines[t + 2];
    std::vector<std::string> values = Fields(line);
    // Must hold before the values are paired with the columns by index.
    ASSERT_EQ(values.size(), columns.size()) << what << ": " << line;
    std::map<std::string, std::string> f;
    for (size_t k = 0; k < columns.size(); ++k) f[columns[k]] = values[k];
    EXPECT_EQ(f["trial"], std::to_string(t + 1)) << line;
    EXPECT_EQ(f["rt_ms"], times[t]) << line;
    for (const char* k : {"onset_ns", "key_ns", "last_write_us", "key_polls", "iti_us", "delay_us"})
      EXPECT_TRUE(Digits(f[k])) << k << ": " << line;
    // Nanosecond counts pass the range of a 32-bit int after about 2.1 seconds, hence stoll.
    EXPECT_LT(std::stoll(f["onset_ns"]), std::stoll(f["key_ns"])) << "onset before key: " << line;
    for (const char* k : {"runq_us", "involuntary_switches", "cpu_stall_us"})
      EXPECT_TRUE(DigitsOrEmpty(f[k])) << k << ": " << line;
    // Two decimals: in "0.42" the point is at index 1, which is the size 4 less 3.
    EXPECT_TRUE(f["load_avg"].empty() || f["load_avg"].find('.') == f["load_avg"].size() - 3) << line;
    EXPECT_EQ(f["iti_asked_us"], "0") << line;    // -iti 0
    // The primed cases pass no -delay and are still expected to show 0 here.
    EXPECT_EQ(f["delay_asked_us"], "0") << line;  // -delay 0
    for (const char* wait : {"mask", "prime", "bmask"}) {
      const std::string asked = f[std::string(wait) + "_asked_us"], measured = f[std::string(wait) + "_us"];
      auto m = made.find(wait);
      if (m == made.end()) {
        // The joined text is empty only if both fields are.
        EXPECT_EQ(asked + measured, "") << wait << ": " << line;
        continue;
      }
      EXPECT_EQ(asked, m->second) << wait << ": " << line;
      EXPECT_TRUE(Digits(measured)) << wait << ": " << line;
    }
    // The window's columns stay empty on the terminal.
    for (size_t k = 0; k < columns.size(); ++k) {
      // The underscores on both sides pick names such as iti_frames_asked; late_frames and
      // frames_detail do not match.
      if (columns[k] == "refresh_ns" || columns[k].find("_frames_") != std::string::npos ||
          columns[k] == "frames" || columns[k] == "onset_source") {
        EXPECT_EQ(values[k], "") << columns[k] << ": " << line;
      }
    }
    const std::string& v = f["verdict"];
    EXPECT_TRUE(v == "ok" || v == "contended" || v == "delayed" || v == "unknown") << line;
    // Without a stall reading the verdict can be neither ok nor contended; delayed remains
    // possible because it is judged by runq_us.
    EXPECT_TRUE(!f["cpu_stall_us"].empty() || v == "unknown" || v == "delayed") << line;
  }
}

TEST(TimingLog, OneLinePerTrialAfterACompleteRun) {
  const std::vector<TrialLines> pairs = {{"doctor", "nurse", "1", "1", "301"}, {"bread", "butter", "0", "2", "302"}};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<TrialLines> trials;
    int starRow;
    bool primed;
    // In microseconds, while the options count milliseconds: -mask 30 is expected as 30000. Left
    // empty, the mask, prime and bmask fields must all be blank.
    MadeWaits made;
  } const cases[] = {
      {"normal", {"-iti", "0", "-delay", "0", "-timing", "run.csv"}, {kHouse, kBlorp}, 12, false, {}},
      {"normal, dots erased", {"-erasedots", "-iti", "0", "-delay", "0", "-timing", "run.csv"}, {kHouse}, 12, false, {}},
      {"primed pairs", {"-iti", "0", "-prime", "20", "-timing", "run.csv"}, pairs, 12, true, {{"prime", "20000"}}},
      {"masked primes",
       {"-iti", "0", "-prime", "20", "-mask", "30", "-bmask", "10", "-timing", "run.csv"},
       pairs,
       12,
       true,
       {{"mask", "30000"}, {"prime", "20000"}, {"bmask", "10000"}}},
  };
  for (const Case& c : cases) {
    // Every case logs to run.csv and an existing log is refused, so each needs a session that does
    // not hold one yet.
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt(c.args, {{"infile.dat", StimulusFile(c.trials)}}))) << s.err;
    for (const TrialLines& t : c.trials) {
      // A primed trial is answered at its target, the second word of the pair.
      const std::string& shown = c.primed ? t[1] : t[0];
      ASSERT_TRUE(PassFixation(s, 40, c.starRow)) << c.what << "\n" << ScreenDump(s);
      ASSERT_TRUE(Respond(s, 12, shown, "l")) << c.what << "\n" << ScreenDump(s);
    }
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 0) << c.what << "\n" << s.err;
    ExpectLog(ReadSessionFile(s, "run.csv"), ReadSessionFile(s, "dummydat.s00"), "dummydat.s00", c.made, c.what);
  }
}

// The stops that keep the records write out the timing log's lines too.
TEST(TimingLog, WrittenOutAtTheBreakStopAndTheErrorStop) {
  // "abc" stands where the other trials have a digit.
  const TrialLines broken = {"table", "abc", "3", "103"};
  struct Case {
    const char* what;
    std::vector<TrialLines> trials;
    int status;
  } const cases[] = {
      {"break stop at the third fixation", {kHouse, kBlorp, kHouse}, 255},
      {"invalid number in the third trial", {kHouse, kBlorp, broken}, 106},
  };
  for (const Case& c : cases) {
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt({"-iti", "0", "-delay", "0", "-timing", "t.csv", "-name", "exp"},
                                       {{"infile.dat", StimulusFile(c.trials)}})))
        << s.err;
    ASSERT_TRUE(PassFixation(s, 40, 12)) << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(Respond(s, 12, "house", "l")) << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(PassFixation(s, 40, 12)) << c.what << "\n" << ScreenDump(s);
    ASSERT_TRUE(Respond(s, 12, "blorp", "s")) << c.what << "\n" << ScreenDump(s);
    // Both cases must get as far as the third fixation, so two trials are complete when the stop
    // comes.
    ASSERT_TRUE(WaitForTextAt(s, 40, 12, "*")) << c.what << "\n" << ScreenDump(s);
    // The expected status also picks the key: 0x1C, Ctrl and backslash, for the break, or a blank
    // to go on into the invalid trial.
    if (c.status == 255) ASSERT_TRUE(TypeKeys(s, "\x1c"));
    else ASSERT_TRUE(TypeKeys(s, " "));
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), c.status) << c.what << "\n" << s.err;
    std::string results = ReadSessionFile(s, "expdat.s00");
    // ExpectLog only compares the files with each other, so a trial lost from both would go
    // unnoticed without this fixed count.
    ASSERT_EQ(RecordedTimes(results).size(), 2u) << c.what;
    ExpectLog(ReadSessionFile(s, "t.csv"), results, "expdat.s00", {}, c.what);
  }
}

// An existing log, or one that would be the results file, is refused before
// the screen is touched: one plain line on standard error, status 1, and no
// file created or changed.
TEST(TimingLog, ExistingLogIsRefusedBeforeTheScreen) {
  struct Case {
    const char* what;
    std::string name;
    // Files besides infile.dat, which is added for every case and so already exists when the log
    // is given its name.
    std::vector<SessionFile> files;
  } const cases[] = {
      {"an existing log", "old.csv", {{"old.csv", "earlier\r\n"}}},
      {"the stimulus file", "infile.dat", {}},
      {"the results file's name", "dummydat.s00", {}},
  };
  for (const Case& c : cases) {
    std::vector<SessionFile> files = c.files;
    files.push_back({"infile.dat", StimulusFile({kHouse})});
    PtySession s;
    ASSERT_TRUE(StartSession(s, Wordrt({"-timing", c.name}, files))) << s.err;
    ASSERT_TRUE(WaitForExit(s)) << c.what << "\n" << ScreenDump(s);
    EXPECT_EQ(ExitCode(s), 1) << c.what;
    EXPECT_EQ(s.err.rfind("wordrt: timing log " + c.name + " ", 0), 0u) << s.err;
    // The first line feed is the last byte, so there is exactly one line. Empty text would pass
    // too, but the prefix check above rules it out.
    EXPECT_EQ(s.err.find('\n'), s.err.size() - 1) << s.err;
    EXPECT_EQ(s.transcript, "") << c.what;
    EXPECT_EQ(s.out, "") << c.what;
    // In the third case this is the log's own name, so it also shows that no log was created.
    EXPECT_FALSE(FileExists(s, "dummydat.s00")) << c.what;
    for (const SessionFile& f : files) EXPECT_EQ(ReadSessionFile(s, f.name), f.bytes) << c.what;
  }
}

}  // namespace
