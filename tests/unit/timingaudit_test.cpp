// The timing audit and its log lines against the fake kernel statistics,
// the fake clock and the scripted keyboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "devices/console.h"
#include "devices/fineclock.h"
#include "devices/timingaudit.h"
#include "fakes/fake_kernelstats.h"
#include "fakes/fake_ports.h"
#include "fakes/fake_terminal.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tone.h"
#include "presentation/response.h"
#include "trialfiles/stimulusreader.h"
#include "trialfiles/timinglog.h"

namespace {

constexpr int64_t kMs = 1000000;

// Drives one trial through the audit: AuditBeforeLastWrite takes the first kernel reading,
// CaptureResponse completes the record in the global trialTiming, and FormatTimingLine turns that
// record into text. The record, the switch and the fakes are shared by all tests, so SetUp resets
// them before each one.
class TimingAudit : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeTimeReset();
    FakePortsReset();
    // Fake time moves on with clock readings and, through the step set below, with keyboard polls.
    // Without these steps a loop that waits for a time, such as the one for a key queued 5 ms
    // ahead, would not come to its end.
    FakeTimeStepPerTickReadNs(1000);
    FakeTerminalReset();
    FakeTerminalStepPerPollNs(10000);
    FakeToneReset();
    FakeKernelStatsReset();
    InitConsole();
    StartFineClock();
    trialRecord = TrialRecord{};
    trialRecord.answerCode = 1;
    trialResult = TrialResult{};
    ClearTrialTiming();
    timingAuditOn = true;
  }
  void TearDown() override { timingAuditOn = false; }

  // The readings before the last write, the write, and the response to an
  // "l" that waits from 5 ms on; returns the trial's log line.
  std::string RunTrial() {
    AuditBeforeLastWrite();
    WriteText("word");
    FakeTerminalQueueChar('l', FakeTimeNs() + 5 * kMs);
    CaptureResponse();
    trialResult.trialNumber = 1;
    char line[512];
    FormatTimingLine(line, sizeof line, trialResult.trialNumber, trialResult.reactionTimeMs, trialTiming);
    return line;
  }
};

// Field k (from 0) of a CSV line.
std::string Field(const std::string& line, int k) {
  // Skips k commas and cuts up to the next one: field 1 of "12,400.0,9" starts at index 3 and
  // gives "400.0". In the last field find returns npos and substr takes the rest. k must lie
  // within the line: past the last comma npos + 1 is 0, and the count would start again at the
  // front.
  size_t from = 0;
  for (int i = 0; i < k; ++i) from = line.find(',', from) + 1;
  return line.substr(from, line.find(',', from) - from);
}

TEST_F(TimingAudit, ReadsTheKernelOnlyBeforeTheLastWriteAndAfterTheKey) {
  // The first list is the first reading: run-queue wait in ns, involuntary switches, stall in
  // microseconds, load in hundredths. The second is the growth up to the next reading. So 30000 ns
  // come out as 30 microseconds, the stall as 20, and the unchanged 52 as a load of 0.52.
  FakeKernelStatsSet({1000000, 7, 500, 52}, {30000, 0, 20, 0});
  std::string line = RunTrial();
  // One reading comes before the last write and one after the key. A third would mean that the
  // audit went to the kernel inside the interval it measures.
  EXPECT_EQ(FakeKernelStatsReads(), 2);
  EXPECT_TRUE(trialTiming.taken);
  // The window's ends are the fine clock's readings: the key reading after
  // the onset, neither before the last write began.
  EXPECT_LE(trialTiming.lastWriteStartNs, trialTiming.onsetNs);
  EXPECT_LT(trialTiming.onsetNs, trialTiming.keyNs);
  EXPECT_EQ(trialTiming.keyPolls, static_cast<uint32_t>(FakeTerminalPolls()));
  EXPECT_EQ(Field(line, 5), "30");   // runq_us
  EXPECT_EQ(Field(line, 6), "0");    // involuntary switches
  EXPECT_EQ(Field(line, 7), "20");   // cpu_stall_us
  EXPECT_EQ(Field(line, 8), "0.52"); // load average
  EXPECT_EQ(Field(line, 22), "ok");
}

TEST_F(TimingAudit, UnreadablePressureGivesUnknown) {
  // -1 marks a figure that could not be read. The run-queue wait of 0 excludes "delayed", but
  // without the stall figure "contended" can be neither found nor excluded.
  FakeKernelStatsSet({1000000, 7, -1, -1}, {0, 0, 0, 0});
  std::string line = RunTrial();
  EXPECT_EQ(Field(line, 7), "");  // cpu_stall_us
  EXPECT_EQ(Field(line, 8), "");  // load average
  EXPECT_EQ(Field(line, 22), "unknown");
}

TEST_F(TimingAudit, OffTakesNoReadingAndWritesNoLine) {
  timingAuditOn = false;
  AuditBeforeLastWrite();
  FakeTerminalQueueChar('l');
  CaptureResponse();
  AuditedWaitMs(TimedWait::kIti, 1);
  EXPECT_EQ(FakeKernelStatsReads(), 0);
  EXPECT_FALSE(trialTiming.taken);
  EXPECT_FALSE(trialTiming.waits[0].made);
}

TEST_F(TimingAudit, WaitsAreNotedWithTheirAskedLength) {
  // The asked length keeps its sign, so -5 is noted as it is and not raised to 0. No call is made
  // for kDelay; its made flag tells a wait left out from one of 0 ms.
  AuditedWaitMs(TimedWait::kIti, 2);
  AuditedWaitMs(TimedWait::kPrime, -5);
  const WaitTiming& iti = trialTiming.waits[static_cast<int>(TimedWait::kIti)];
  EXPECT_TRUE(iti.made);
  EXPECT_EQ(iti.askedMs, 2);
  EXPECT_GT(iti.measuredNs, 0);
  EXPECT_FALSE(trialTiming.waits[static_cast<int>(TimedWait::kDelay)].made);
  EXPECT_EQ(trialTiming.waits[static_cast<int>(TimedWait::kPrime)].askedMs, -5);
}

TEST(TimingVerdict, RunQueueThenPressure) {
  // The run queue is judged first: above its threshold the verdict is "delayed", whatever the
  // stall says. Then the stall decides: unknown gives "unknown", above its threshold "contended",
  // otherwise "ok". An unknown run queue with a stall of 0 is therefore still "ok".
  struct Case {
    int64_t runQueueUs;  // -1 unknown
    int64_t stallUs;     // -1 unknown
    const char* verdict;
  } const cases[] = {
      {0, 0, "ok"},
      {kDelayedRunQueueUs, kContendedStallUs, "ok"},  // at the thresholds
      {0, kContendedStallUs + 1, "contended"},
      {kDelayedRunQueueUs + 1, 5000, "delayed"},
      {kDelayedRunQueueUs + 1, -1, "delayed"},  // its own wait needs no pressure figures
      {0, -1, "unknown"},
      {-1, 0, "ok"},
      {-1, -1, "unknown"},
  };
  for (const Case& c : cases) {
    TrialTiming t;
    t.taken = true;
    // An unknown figure is -1 in both readings; otherwise the second reading is the first plus the
    // wanted growth. The run queue is kept in ns, so 5 microseconds take it from 1000 to 6000,
    // while 5 microseconds of stall go from 100 to 105.
    t.before = {c.runQueueUs < 0 ? -1 : 1000, 0, c.stallUs < 0 ? -1 : 100, 0};
    t.after = {c.runQueueUs < 0 ? -1 : 1000 + c.runQueueUs * 1000, 0, c.stallUs < 0 ? -1 : 100 + c.stallUs, 0};
    EXPECT_STREQ(VerdictName(JudgeTiming(t)), c.verdict) << c.runQueueUs << " " << c.stallUs;
  }
  EXPECT_STREQ(VerdictName(JudgeTiming(TrialTiming{})), "unknown");  // nothing taken
}

// The window's verdict: the bound of the RT's error (the key's delay from
// its own time to wordrt's read, an uncertain onset's doubt) against 1 ms.
TEST(TimingVerdict, WindowBoundAgainstOneMillisecond) {
  struct Case {
    const char* what;
    std::function<void(TrialTiming&)> change;
    const char* verdict;
    // Up to and including 1000 the verdict is "ok" and delay_ms stays empty; above that delay_ms
    // repeats the bound in ms, 3250 as 3.25. Where no bound can be formed both are empty and the
    // verdict is "unknown".
    const char* bound;  // rt_bound_us
    const char* delay;  // delay_ms
    const char* keyDelay;
    const char* source;
  } const cases[] = {
      {"read 0.2 ms after the kernel's time", [](TrialTiming&) {}, "ok", "200", "", "200", "kernel"},
      {"read exactly 1 ms after", [](TrialTiming& t) { t.keyNs = t.frames.keyTimeNs + kMs; }, "ok", "1000", "",
       "1000", "kernel"},
      {"read 3.25 ms after", [](TrialTiming& t) { t.keyNs = t.frames.keyTimeNs + 3250000; }, "delayed", "3250",
       "3.25", "3250", "kernel"},
      {"from the event's ms", [](TrialTiming& t) { t.frames.keyTimeSource = KeyTimeSource::kEventMs; }, "ok", "200",
       "", "200", "event_ms"},
      {"to the kernel's time: no delay counts",
       [](TrialTiming& t) {
         // The reaction time ends at the event's own time here, so the 30 ms until the read are
         // reported as key delay but add nothing to the bound.
         t.frames.rtToEvent = true;
         t.keyNs = t.frames.keyTimeNs + 30 * kMs;
       },
       "ok", "0", "", "30000", "kernel"},
      {"no key time", [](TrialTiming& t) { t.frames.keyTimeNs = -1; t.frames.keyTimeSource = KeyTimeSource::kNone; },
       "unknown", "", "", "", ""},
      {"an onset not presented", [](TrialTiming& t) { t.frames.onsetSource = OnsetSource::kFrameCallback; },
       "unknown", "", "", "200", "kernel"},
      {"an uncertain onset",
       [](TrialTiming& t) {
         // The onset may have come one refresh period earlier, so 16666667 ns of doubt join the
         // key delay of 200000 ns: 16866667 ns, written as 16867 microseconds and 16.87 ms.
         t.frames.onsetUncertain = true;
         t.frames.onsetEarliestNs = t.frames.onsetNs - 16666667;
       },
       "delayed", "16867", "16.87", "200", "kernel"},
      {"a time of the trial 2.5 ms off its grid", [](TrialTiming& t) { t.frames.gridOffsetNs = 2500000; },
       "delayed", "2700", "2.70", "200", "kernel"},
      // wordrt's own wait for a CPU says nothing more where the delay is measured.
      {"a long run-queue wait", [](TrialTiming& t) { t.after.runQueueNs = t.before.runQueueNs + 5 * kMs; }, "ok",
       "200", "", "200", "kernel"},
  };
  for (const Case& c : cases) {
    TrialTiming t;
    t.taken = true;
    t.before = {1000, 0, 100, 0};
    t.after = {2000, 0, 200, 0};
    t.frames.counted = true;
    t.frames.onsetSource = OnsetSource::kPresented;
    t.frames.onsetNs = 5000 * kMs;
    t.frames.refreshNs = 16666667;
    t.frames.keyTimeNs = 5400 * kMs;
    t.frames.keyTimeSource = KeyTimeSource::kKernel;
    // The basic trial is read 0.2 ms after the key's own time, hence the 200 in most cases. change
    // runs after this line so that it can overwrite any of the values, and a case that moves keyNs
    // computes it from keyTimeNs.
    t.keyNs = t.frames.keyTimeNs + 200000;
    c.change(t);
    EXPECT_STREQ(VerdictName(JudgeTiming(t)), c.verdict) << c.what;
    char line[1024];
    FormatTimingLine(line, sizeof line, 1, 400, t);
    const std::string text = line;
    const std::string columns = TimingColumns();
    // Looks a value up by its column name, so these checks do not depend on column positions. The
    // comma added to each string closes its last cell. The bracketed results for a missing value
    // or name match nothing in the table.
    auto field = [&](const std::string& name) {
      std::vector<std::string> names, values;
      std::string cell;
      for (char ch : columns + ",") {
        if (ch == ',') { names.push_back(cell); cell.clear(); } else cell += ch;
      }
      for (char ch : text + ",") {
        if (ch == ',') { values.push_back(cell); cell.clear(); } else cell += ch;
      }
      for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return i < values.size() ? values[i] : std::string("<none>");
      return std::string("<no column>");
    };
    EXPECT_EQ(field("verdict"), c.verdict) << c.what;
    EXPECT_EQ(field("rt_bound_us"), c.bound) << c.what;
    EXPECT_EQ(field("delay_ms"), c.delay) << c.what;
    EXPECT_EQ(field("key_delay_us"), c.keyDelay) << c.what;
    EXPECT_EQ(field("key_delay_source"), c.source) << c.what;
  }
}

TEST(TimingLogFormat, HeaderAndTrialLine) {
  // The name comes with a length and has no terminator. Its blank and its control byte 0x1b are
  // written as ?, which keeps the results entry one word in a line whose entries are parted by
  // blanks.
  const uint8_t name[] = {'e', 'x', 'p', 'd', 'a', 't', '.', 's', ' ', 0x1b};
  TimingLogStart start;
  start.version = "1.0";
  start.kernel = "6.1.0";
  start.clockSource = "tsc";
  start.cpus = 16;
  start.cpu = 3;
  start.startSeconds = 1767225600;
  start.resultsName = name;
  start.resultsNameLength = sizeof name;
  char line[512];
  FormatTimingHeader(line, sizeof line, start);
  EXPECT_EQ(std::string(line),
            "# wordrt timing log version=1.0 kernel=6.1.0 clocksource=tsc cpus=16 cpu=3 "
            "start=2026-01-01T00:00:00Z results=expdat.s?? delayed=runq_us>1000 contended=cpu_stall_us>1000 "
            "unknown=no_cpu_pressure");
  // The window's: its thresholds, the start-up check's figures and the
  // priority got.
  DisplayCheck check;
  check.made = true;
  check.presented = true;
  check.withinBounds = true;
  check.intervals = 119;
  check.refreshNs = 16666666;
  check.sdNs = 2400;
  check.worstNs = 9000;
  check.flags = kPresentedVsync | kPresentedHwClock;
  check.clock = "monotonic";
  // A window's trials are judged by the bound of the reaction time, so the header names that
  // threshold in place of the run-queue and stall ones. The display figures follow in whole
  // microseconds, 2400 ns as 2.
  start.window = true;
  start.display = &check;
  start.realtime = "rt=fifo:10 mlock=yes";
  FormatTimingHeader(line, sizeof line, start);
  const std::string window(line);
  EXPECT_EQ(window.substr(window.find(" delayed=")),
            " delayed=rt_bound_us>1000 unknown=no_bound display_check=ok display_refresh_ns=16666666 "
            "display_intervals=119 display_sd_us=2 display_worst_us=9 display_off_grid=0 "
            "display_flags=vsync|hw_clock display_clock=monotonic rt=fifo:10 mlock=yes");

  TrialTiming t;
  t.taken = true;
  // The line holds differences, except for the load, which is the later reading: 150 hundredths as
  // 1.50. The run queue grew by 150000 ns, written as 150, the switches by 1 and the stall by 900.
  // The last write began 12500 ns before the onset, and 12.5 microseconds round up to 13.
  t.before = {2000000, 4, 1000, 123};
  t.after = {2150000, 5, 1900, 150};
  t.lastWriteStartNs = 9000000;
  t.onsetNs = 9012500;
  t.keyNs = 409012500;
  t.keyPolls = 812345;
  t.waits[static_cast<int>(TimedWait::kIti)] = {true, 500, 499490000};
  // A wait of 0 ms that was made writes 0 and its 1200 ns as 1, while a wait that was not made
  // leaves both of its columns empty.
  t.waits[static_cast<int>(TimedWait::kDelay)] = {true, 0, 1200};
  FormatTimingLine(line, sizeof line, 12, 400.04, t);
  EXPECT_EQ(std::string(line),
            "12,400.0,9012500,409012500,13,150,1,900,1.50,812345,500000,499490,0,1,,,,,,,,,ok,150,"
            ",,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,");
  // The masks after the prime.
  t.waits[static_cast<int>(TimedWait::kMask)] = {true, 500, 500004000};
  t.waits[static_cast<int>(TimedWait::kPrime)] = {true, 50, 49996000};
  t.waits[static_cast<int>(TimedWait::kBackwardMask)] = {true, 17, 17001000};
  FormatTimingLine(line, sizeof line, 12, 400.04, t);
  EXPECT_EQ(std::string(line), "12,400.0,9012500,409012500,13,150,1,900,1.50,812345,500000,499490,0,1,"
                               "50000,49996,500000,500004,17000,17001,,,ok,150,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,,");
}

// The number formats of a trial's line, field by field, at the edges where a
// format slips: microseconds rounded to the nearest (499 ns down, 500 ns up,
// also for a measured wait), a last write after the onset or a counter that
// went back, the load average with its two decimals, an asked wait that keeps
// its sign, the reaction time as the record writes it without its padding,
// and every field of readings not taken left empty.
TEST(TimingLogFormat, NumberFormatsAtTheirEdges) {
  // The two readings are equal and the last write starts at the onset, so the text a case expects
  // comes from the value it changes and not from the base.
  auto base = [] {
    TrialTiming t;
    t.taken = true;
    t.before = {1000, 2, 100, 0};
    t.after = {1000, 2, 100, 0};
    t.lastWriteStartNs = 1000000;
    t.onsetNs = 1000000;
    t.keyNs = 2000000;
    return t;
  };
  struct Case {
    const char* what;
    int field;  // from 0: trial, rt_ms, onset_ns, key_ns, last_write_us, runq_us, ...
    std::function<void(TrialTiming&, double&)> change;
    const char* text;
  };
  const Case cases[] = {
      {"last write 499 ns before onset", 4, [](TrialTiming& t, double&) { t.onsetNs += 499; }, "0"},
      {"last write 500 ns before onset", 4, [](TrialTiming& t, double&) { t.onsetNs += 500; }, "1"},
      {"last write 1499500 ns before onset", 4, [](TrialTiming& t, double&) { t.onsetNs += 1499500; }, "1500"},
      {"last write after the onset", 4, [](TrialTiming& t, double&) { t.lastWriteStartNs += 1; }, ""},
      {"run queue 50999 ns, rounded down", 5, [](TrialTiming& t, double&) { t.after.runQueueNs += 50999; }, "50"},
      {"run queue not read", 5, [](TrialTiming& t, double&) { t.before.runQueueNs = -1; }, ""},
      {"a counter that went back", 6, [](TrialTiming& t, double&) { t.after.involuntarySwitches = 1; }, "0"},
      {"stall unknown", 7, [](TrialTiming& t, double&) { t.after.cpuStallUs = -1; }, ""},
      {"load 1.05", 8, [](TrialTiming& t, double&) { t.after.loadAverageHundredths = 105; }, "1.05"},
      {"load 0.07", 8, [](TrialTiming& t, double&) { t.after.loadAverageHundredths = 7; }, "0.07"},
      {"load 12.50", 8, [](TrialTiming& t, double&) { t.after.loadAverageHundredths = 1250; }, "12.50"},
      {"load unknown", 8, [](TrialTiming& t, double&) { t.after.loadAverageHundredths = -1; }, ""},
      {"iti asked -5 ms", 10, [](TrialTiming& t, double&) { t.waits[0] = {true, -5, 0}; }, "-5000"},
      {"iti measured 1499 ns", 11, [](TrialTiming& t, double&) { t.waits[0] = {true, 0, 1499}; }, "1"},
      {"iti measured 1500 ns", 11, [](TrialTiming& t, double&) { t.waits[0] = {true, 0, 1500}; }, "2"},
      {"prime not made", 14, [](TrialTiming&, double&) {}, ""},
      {"rt -0.04", 1, [](TrialTiming&, double& rt) { rt = -0.04; }, "-0.0"},
      {"rt 999.96", 1, [](TrialTiming&, double& rt) { rt = 999.96; }, "1000.0"},
      {"rt 12345.678", 1, [](TrialTiming&, double& rt) { rt = 12345.678; }, "12345.7"},
      {"not taken: onset", 2, [](TrialTiming& t, double&) { t.taken = false; }, ""},
      {"not taken: polls", 9, [](TrialTiming& t, double&) { t.taken = false; }, ""},
      {"not taken: load", 8, [](TrialTiming& t, double&) { t.taken = false; }, ""},
  };
  for (const Case& c : cases) {
    TrialTiming t = base();
    double rt = 500;
    c.change(t, rt);
    char line[1024];
    FormatTimingLine(line, sizeof line, -32768, rt, t);
    const std::string text = line;
    EXPECT_EQ(Field(text, 0), "-32768") << c.what;
    EXPECT_EQ(Field(text, c.field), c.text) << c.what << ": " << text;
    const std::string columns = TimingColumns();
    // An empty field still needs its comma: a line with one too few would put the later values
    // under the wrong column names.
    EXPECT_EQ(std::count(text.begin(), text.end(), ','), std::count(columns.begin(), columns.end(), ','))
        << c.what << ": " << text;
  }
}

// The window's columns: the onset's source and flags, each wait's frames,
// and the trial's frame verdict.
TEST(TimingLogFormat, WindowColumnsCarryTheFrames) {
  ScreenTrialFrames f;
  f.counted = true;
  f.onsetSource = OnsetSource::kPresented;
  f.onsetFlags = kPresentedVsync | kPresentedHwClock;
  f.refreshNs = 16666667;
  // A wait lists whether it was made, the frames asked, the frames shown, the time shown in ns and
  // the frames by the counter, with -1 for a figure not known. The prime's 50000001 ns are three
  // periods of 16666667.
  f.waits[static_cast<int>(TimedWait::kIti)] = {true, 30, 30, 500000000, 30};
  f.waits[static_cast<int>(TimedWait::kPrime)] = {true, 3, 3, 50000001, -1};
  f.gridOffsetNs = 1000;
  f.keyEventMs = 1234;
  TrialTiming t;
  t.frames = f;
  char line[1024];
  FormatTimingLine(line, sizeof line, 1, 500.0, t);
  const std::string text(line);
  // taken is not set, so the timing verdict is "unknown", while the frame verdict further on is
  // "ok". The 9 skips the word found and both of its commas, which leaves the columns behind it.
  EXPECT_EQ(text.substr(text.find(",unknown,") + 9),
            ",,16666667,presented,vsync|hw_clock,30,30,500000,,,,3,3,50000,,,,,,,,,,0,0,0,0,ok,,1234,,,,,,,,read");

  // The verdict and its detail: every wait's presented duration within a
  // quarter period (4.17 ms at 60 Hz) of its frames, every time on the
  // trial's grid, the counter agreeing.
  constexpr int64_t kP = 16666667;
  // The detail gives presented durations in periods: 3 * kP - 8000000 is 42000001 ns, and divided
  // by 16666667 that is 2.52. A deviation of exactly kP / 4 still passes. On the grid 4 ms is 0.24
  // of a period and passes, while 8 ms is 0.48 and does not.
  const int prime = static_cast<int>(TimedWait::kPrime);
  struct Case {
    const char* what;
    std::function<void(ScreenTrialFrames&)> change;
    const char* verdict;
    const char* detail;
  } const cases[] = {
      // Presented durations.
      {"every wait as asked", [](ScreenTrialFrames&) {}, "ok", ""},
      {"the prime a quarter period long", [&](ScreenTrialFrames& g) { g.waits[prime].shownNs = 3 * kP + kP / 4; },
       "ok", ""},
      {"the prime 8 ms short (one stamp late)",
       [&](ScreenTrialFrames& g) { g.waits[prime].shownNs = 3 * kP - 8000000; }, "wrong", "prime 2.52"},
      {"the prime 60 ms (3.6 periods) though counted 3",
       [](ScreenTrialFrames& g) { g.waits[prime].shownNs = 60000000; }, "wrong", "prime 3.60"},
      {"two waits off", [&](ScreenTrialFrames& g) {
         g.waits[prime].shownNs = 4 * kP;
         g.waits[static_cast<int>(TimedWait::kIti)].shownNs = 29 * kP;
       }, "wrong", "iti 29.00|prime 4.00"},
      // The counter as second witness.
      {"the counter says 4 where the times say 3",
       [](ScreenTrialFrames& g) { g.waits[prime].counterFrames = 4; }, "wrong", "prime counter 4"},
      // The grid.
      {"a time 4 ms off the grid", [](ScreenTrialFrames& g) { g.gridOffsetNs = 4000000; }, "ok", ""},
      {"a time 8 ms off the grid", [](ScreenTrialFrames& g) { g.gridOffsetNs = 8000000; }, "wrong", "grid 0.48"},
      // Without presented durations: the vblanks.
      {"the prime a frame long by vblanks", [](ScreenTrialFrames& g) { g.waits[prime] = {true, 3, 4, -1, -1}; },
       "wrong", "prime 4"},
      {"a frame thrown away, shown again in time", [](ScreenTrialFrames& g) { g.discardedFrames = 1; }, "ok", ""},
      {"a discarded onset shown again a frame later", [](ScreenTrialFrames& g) {
         // A discarded frame alone is still "ok", as in the case before. Here the onset is in
         // doubt too and the prime's frames are not known, so nothing is proved wrong and the
         // verdict is "unknown".
         g.discardedFrames = 1;
         g.onsetUncertain = true;
         g.waits[prime] = {true, 3, -1, -1, -1};
       }, "unknown", "onset uncertain|prime unknown"},
      {"the prime not known", [](ScreenTrialFrames& g) { g.waits[prime] = {true, 3, -1, -1, -1}; }, "unknown",
       "prime unknown"},
      {"no presentation times", [](ScreenTrialFrames& g) {
         g.onsetSource = OnsetSource::kFrameCallback;
         // The count of 3 agrees with what was asked, but without a presentation time for the
         // onset that is not enough for "ok".
         g.waits[prime] = {true, 3, 3, -1, -1};
       }, "unknown", "onset frame-callback"},
      {"wrong even so", [](ScreenTrialFrames& g) {
         g.onsetSource = OnsetSource::kCommit;
         // A known count that differs from the asked one settles the verdict: "wrong" goes before
         // "unknown", and the detail still names the onset's source.
         g.waits[prime] = {true, 3, 2, -1, -1};
       }, "wrong", "onset commit|prime 2"},
      // The browser's frame times, and the frames it missed.
      {"the browser's frame times", [](ScreenTrialFrames& g) {
         // Unlike kFrameCallback and kCommit, this source is accepted for the onset, so matching
         // counts give "ok" even without a presented duration.
         g.onsetSource = OnsetSource::kAnimationFrame;
         g.waits[prime] = {true, 3, 3, -1, -1};
       }, "ok", ""},
      {"a frame the browser missed", [](ScreenTrialFrames& g) {
         g.onsetSource = OnsetSource::kAnimationFrame;
         g.waits[prime] = {true, 3, 3, -1, -1};
         // With this source a discarded frame makes the trial "wrong" although the prime's count
         // matches; with presentation times the same value was "ok".
         g.discardedFrames = 1;
       }, "wrong", "missed"},
  };
  for (const Case& c : cases) {
    ScreenTrialFrames g = f;
    g.waits[prime].shownNs = 3 * kP;
    c.change(g);
    char detail[160];
    EXPECT_STREQ(JudgeFrames(g, detail, sizeof detail), c.verdict) << c.what;
    EXPECT_STREQ(detail, c.detail) << c.what;
    // FrameVerdictName gives the verdict without the detail and has to agree with JudgeFrames in
    // each case.
    EXPECT_STREQ(FrameVerdictName(g), c.verdict) << c.what;
  }
}

}  // namespace
