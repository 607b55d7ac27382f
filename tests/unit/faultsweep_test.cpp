// Faults swept over a whole run, not sampled: a complete 5-trial run on the
// fake platform, with every file operation it performs made to fail in turn
// with each system error the mapping knows (and one it does not know), and
// with a break request at every look taken for one (each screen write and
// key read, each open and block read) and while every key read waits.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "control/commandline.h"
#include "control/driver.h"
#include "devices/console.h"
#include "fakes/fake_ports.h"
#include "fakes/fake_sysfile.h"
#include "fakes/fake_terminal.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tone.h"
#include "platform/stops.h"
#include "unit/scratchfolder.h"

namespace {

constexpr char kStimulusName[] = "infile.dat";
constexpr char kResultsName[] = "dummydat.s00";
constexpr char kTimingName[] = "timing.csv";
constexpr int kTrials = 5;
// The space bar and a response for each trial.
constexpr char kKeys[] = " l s ; a .";

// Who reads a byte of the stimulus file first: the trial loop's end test
// (the first byte of a trial, and the end), a text line or a number line.
enum class Reader { kEndTest, kTextLine, kNumberLine };

struct StimulusFile {
  std::string bytes;
  std::vector<Reader> readerOf;  // per byte, and one more for the end
  std::vector<size_t> trialEnds;
};

void AddLine(StimulusFile& file, const std::string& text, Reader reader) {
  file.bytes += text + "\r\n";
  file.readerOf.resize(file.bytes.size(), reader);
}

// Five trials whose lengths put the block boundaries at 128 and 256 inside a
// text line (trial 3) and a number line (trial 4).
StimulusFile MakeStimulusFile() {
  const std::string stimuli[kTrials] = {"house", "a longer stimulus line of words", std::string(80, 'x'),
                                        std::string(98, 'y'), "blorp"};
  StimulusFile file;
  for (int i = 0; i < kTrials; ++i) {
    const size_t start = file.bytes.size();
    AddLine(file, stimuli[i], Reader::kTextLine);
    file.readerOf[start] = Reader::kEndTest;
    AddLine(file, i % 2 == 0 ? "1" : "0", Reader::kNumberLine);
    AddLine(file, std::to_string(i + 1), Reader::kNumberLine);
    AddLine(file, std::to_string(101 + i), Reader::kNumberLine);
    file.trialEnds.push_back(file.bytes.size());
  }
  file.readerOf.push_back(Reader::kEndTest);
  return file;
}

struct Mapped {
  int errnoValue;
  int reading;  // the DOS number of a failed open, read or stimulus close
  int writing;  // of a failed results write or close
};

// The mapping's errors, written out, and one it does not know (162).
const Mapped kErrors[] = {
    {ENOENT, 2, 2},     {ENOTDIR, 3, 3},    {EMFILE, 4, 4},     {EACCES, 5, 5},
    {EISDIR, 5, 5},     {ENOSPC, 101, 101}, {EDQUOT, 101, 101}, {EFBIG, 101, 101},
    {EROFS, 150, 150},  {EIO, 161, 160},    {ENXIO, 162, 162},
};

// What the child leaves behind: its calls of the file system, the keys it
// read and the last text it drew.
struct ChildLog {
  std::vector<SysCallRecord> calls;
  int keysRead = -1;
  std::string lastDraw;
};

void WriteChildLog() {
  std::ofstream out("child.txt", std::ios::binary);
  out << FakeTerminalKeysRead() << '\n';
  // A draw's codes; for a redraw of the whole screen (after a scroll), the
  // screen's rows one after the other.
  std::string last;
  for (const TerminalEvent& e : FakeTerminalEvents()) {
    if (e.kind == TerminalEvent::kDraw) last = e.codes;
    if (e.kind == TerminalEvent::kDrawScreen) last = "screen";
  }
  if (last == "screen") {
    last.clear();
    for (int16_t row = 1; row <= 25; ++row) {
      for (int16_t column = 1; column <= 80; ++column) last += static_cast<char>(ScreenCell(column, row));
    }
  }
  out << last.size() << ' ' << last << '\n';
  for (const SysCallRecord& r : FakeSysfileLog()) {
    out << static_cast<int>(r.call) << ' ' << r.flags << ' ' << r.fd << ' ' << r.count << ' ' << r.result << ' '
        << r.path << '\n';
  }
}

ChildLog ReadChildLog() {
  ChildLog log;
  std::ifstream in("child.txt", std::ios::binary);
  size_t lastSize = 0;
  if (!(in >> log.keysRead >> lastSize)) return log;
  in.get();
  log.lastDraw.resize(lastSize);
  in.read(log.lastDraw.data(), static_cast<std::streamsize>(lastSize));
  int call = 0;
  SysCallRecord r{};
  while (in >> call >> r.flags >> r.fd >> r.count >> r.result) {
    r.call = static_cast<SysCall>(call);
    in.get();
    std::getline(in, r.path);
    log.calls.push_back(r);
  }
  return log;
}

// Inside a death-test statement: standard output and standard error into
// files, the fake platform for a run with the keys typed, the log at the end.
void StartFakeRun(bool timingLog = false) {
  CaptureStdoutTo("stdout.txt");
  int fd = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(fd, 2);
  close(fd);
  static char program[] = "wordrt";
  static char iti[] = "-iti";
  static char zero[] = "0";
  static char timing[] = "-timing";
  static char timingName[] = "timing.csv";
  static char* argv[] = {program, iti, zero, timing, timingName, nullptr};
  SetCommandLineArguments(timingLog ? 5 : 3, argv);
  FakeTimeReset();
  FakePortsReset(1000);
  FakeTimeStepPerTickReadNs(50000);
  FakeTerminalReset();
  FakeToneReset();
  FakeSysfileReset();
  for (const char* k = kKeys; *k != '\0'; ++k) FakeTerminalQueueChar(static_cast<uint8_t>(*k));
  std::atexit(WriteChildLog);
  InitConsole();
}

// The records of the complete run, split into their seven lines each.
std::vector<std::string> SplitRecords(const std::string& results) {
  std::vector<std::string> records;
  size_t start = 0;
  while (start < results.size()) {
    size_t end = start;
    for (int line = 0; line < 7 && end != std::string::npos; ++line) {
      end = results.find("\r\n", end);
      if (end != std::string::npos) end += 2;
    }
    if (end == std::string::npos) break;
    records.push_back(results.substr(start, end - start));
    start = end;
  }
  return records;
}

std::string Report(int errorNumber, uint32_t place) {
  char text[64];
  std::snprintf(text, sizeof text, "Runtime error %03d at %04X:%04X.\r\n", errorNumber, place >> 16, place & 0xFFFF);
  return text;
}

// The parameter picks a share of the sweep (an error, or a part of the break
// points), so that each test stays short and ctest runs them side by side.
class FaultSweep : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    folder_ = MakeScratchFolder("sweep");
    ASSERT_NE(folder_, "");
    std::filesystem::current_path(folder_);
    stimulus_ = MakeStimulusFile();
    Reset();
    // The complete run, once, for its calls and its results.
    EXPECT_EXIT(
        {
          StartFakeRun();
          RunExperiment();
        },
        testing::ExitedWithCode(0), "");
    reference_ = ReadChildLog();
    results_ = ReadWholeFile(kResultsName);
    records_ = SplitRecords(results_);
    ASSERT_EQ(records_.size(), static_cast<size_t>(kTrials)) << results_;
    ASSERT_EQ(reference_.keysRead, 2 * kTrials);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  // A fresh stimulus file, no results file.
  void Reset() {
    std::filesystem::remove(kResultsName);
    std::filesystem::remove(kTimingName);
    WriteWholeFile(kStimulusName, stimulus_.bytes);
  }
  // The first n records of the complete run.
  std::string FirstRecords(int n) const {
    std::string text;
    for (int i = 0; i < n; ++i) text += records_[static_cast<size_t>(i)];
    return text;
  }

  std::filesystem::path previous_;
  std::filesystem::path folder_;
  StimulusFile stimulus_;
  ChildLog reference_;
  std::string results_;
  std::vector<std::string> records_;
};

// What a failure of one call must give.
struct Expected {
  std::string what;        // the call, in words
  int status = 0;          // 0: the run completes as if nothing failed
  std::string report;      // standard output
  std::string reasonLine;  // standard error
  std::string results;     // the results file afterwards
};

// Where the complete run stood when it made a call.
struct RunPoint {
  int stimulusFd = -1;
  int resultsFd = -1;
  long readOffset = 0;     // of the stimulus file, before the call
  long writtenBefore = 0;  // bytes of the results file, before the call
  bool stimulusClosed = false;
};

const std::string kStimulusLine = std::string("stimulus file ") + kStimulusName + ": ";
const std::string kResultsLine = std::string("results file ") + kResultsName + ": ";

// The outcome of call failing with m at point of the complete run; what is ""
// for a call the run should not make.
Expected ExpectedFailure(const SysCallRecord& call, const Mapped& m, const RunPoint& point,
                         const StimulusFile& stimulus, const std::vector<std::string>& records,
                         const std::string& results) {
  const std::string reason = std::strerror(m.errnoValue);
  auto firstRecords = [&records](int n) {
    std::string text;
    for (int i = 0; i < n; ++i) text += records[static_cast<size_t>(i)];
    return text;
  };
  switch (call.call) {
    case SysCall::kOpen:
      if (call.path == kResultsName && (call.flags & O_CREAT) == 0) {
        return {"the existence probe", 0, "", "", results};  // any failure: no such file
      }
      if (call.path == kStimulusName && (call.flags & O_DIRECTORY) != 0) {
        // A directory that may not be read is a directory still.
        if (m.errnoValue != EACCES) return {"the directory test of the stimulus file", 0, "", "", results};
        return {"the directory test of the stimulus file", 5, Report(5, kPlaceOpenStimulus),
                "wordrt: cannot open " + kStimulusLine + std::strerror(EISDIR) + "\n", ""};
      }
      if (call.path == kStimulusName) {
        return {"the stimulus open", m.reading, Report(m.reading, kPlaceOpenStimulus),
                "wordrt: cannot open " + kStimulusLine + reason + "\n", ""};
      }
      if (call.path == kResultsName) {
        return {"the results create", m.reading, Report(m.reading, kPlaceCreateResults),
                "wordrt: cannot create " + kResultsLine + reason + "\n", ""};
      }
      break;
    case SysCall::kRead:
      if (call.fd == point.stimulusFd) {
        const Reader reader = stimulus.readerOf[static_cast<size_t>(point.readOffset)];
        const uint32_t place = reader == Reader::kEndTest    ? kPlaceStimulusAtEnd
                               : reader == Reader::kTextLine ? kPlaceReadTextLine
                                                             : kPlaceReadNumberLine;
        // The trials that end before the byte read are complete.
        int complete = 0;
        while (complete < kTrials &&
               stimulus.trialEnds[static_cast<size_t>(complete)] <= static_cast<size_t>(point.readOffset)) {
          ++complete;
        }
        return {"the stimulus read at byte " + std::to_string(point.readOffset), m.reading, Report(m.reading, place),
                "wordrt: cannot read " + kStimulusLine + reason + "\n", firstRecords(complete)};
      }
      break;
    case SysCall::kWrite:
    case SysCall::kSync:
      // A record is written and synced as soon as it is complete, so the close
      // has nothing left to write. A failed write keeps the records before
      // it; a failed sync, those written so far (its own one included).
      if (call.fd == point.resultsFd && !point.stimulusClosed) {
        return {call.call == SysCall::kWrite ? "a record's write" : "a record's sync", m.writing,
                Report(m.writing, kPlaceWriteResult), "wordrt: cannot write " + kResultsLine + reason + "\n",
                results.substr(0, static_cast<size_t>(point.writtenBefore))};
      }
      break;
    case SysCall::kClose:
      if (call.fd == point.stimulusFd) {
        return {"the stimulus close", m.reading, Report(m.reading, kPlaceCloseStimulus),
                "wordrt: cannot close " + kStimulusLine + reason + "\n", results};
      }
      if (call.fd == point.resultsFd) {
        return {"the results close", m.writing, Report(m.writing, kPlaceCloseResults),
                "wordrt: cannot close " + kResultsLine + reason + "\n", results};
      }
      break;
  }
  return {};
}

class FileFaultSweepDeathTest : public FaultSweep {};

// The error of the parameter, at every call of the run.
TEST_P(FileFaultSweepDeathTest, EveryFileOperationFailing) {
  const Mapped& m = kErrors[GetParam()];
  RunPoint point;
  for (const SysCallRecord& r : reference_.calls) {
    if (r.call != SysCall::kOpen || r.result < 0) continue;
    if (r.path == kStimulusName) point.stimulusFd = static_cast<int>(r.result);
    if (r.path == kResultsName) point.resultsFd = static_cast<int>(r.result);
  }
  ASSERT_GE(point.stimulusFd, 0);
  ASSERT_GE(point.resultsFd, 0);

  const int calls = static_cast<int>(reference_.calls.size());
  bool seen[3] = {};  // the stimulus file read by each Reader
  int resultsWrites = 0;
  int resultsSyncs = 0;
  for (int k = 1; k <= calls; ++k) {
    const SysCallRecord& call = reference_.calls[static_cast<size_t>(k - 1)];
    if (call.call == SysCall::kRead && call.fd == point.stimulusFd) {
      seen[static_cast<int>(stimulus_.readerOf[static_cast<size_t>(point.readOffset)])] = true;
    }
    {
      const Expected e = ExpectedFailure(call, m, point, stimulus_, records_, results_);
      ASSERT_NE(e.what, "") << "call " << k << " is none the run should make: " << static_cast<int>(call.call) << ' '
                          << call.path;
      const std::string context =
          "call " + std::to_string(k) + " (" + e.what + ") failing with " + std::strerror(m.errnoValue);
      Reset();
      EXPECT_EXIT(
          {
            StartFakeRun();
            FakeSysfileFailNthCall(k, m.errnoValue);
            RunExperiment();
          },
          testing::ExitedWithCode(e.status), "")
          << context;
      const ChildLog child = ReadChildLog();
      EXPECT_EQ(ReadWholeFile("stdout.txt"), e.report) << context;
      EXPECT_EQ(ReadWholeFile("stderr.txt"), e.reasonLine) << context;
      // Every record completed before the fault is kept, and none twice.
      EXPECT_EQ(ReadWholeFile(kResultsName), e.results) << context;
      // The failed operation is not tried again.
      for (size_t later = static_cast<size_t>(k); e.status != 0 && later < child.calls.size(); ++later) {
        const SysCallRecord& again = child.calls[later];
        EXPECT_FALSE(again.call == call.call && again.fd == call.fd && again.path == call.path)
            << context << ": call " << later + 1 << " tries it again";
      }
    }
    if (call.call == SysCall::kRead && call.fd == point.stimulusFd) point.readOffset += call.result;
    if (call.call == SysCall::kWrite && call.fd == point.resultsFd) {
      point.writtenBefore += call.result;
      ++resultsWrites;
    }
    if (call.call == SysCall::kSync && call.fd == point.resultsFd) ++resultsSyncs;
    if (call.call == SysCall::kClose && call.fd == point.stimulusFd) point.stimulusClosed = true;
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]) << "the stimulus file is not read at each kind of place";
  EXPECT_EQ(point.readOffset, static_cast<long>(stimulus_.bytes.size()));
  EXPECT_EQ(resultsWrites, kTrials);
  EXPECT_EQ(resultsSyncs, kTrials);
}

class TimingLogFaultSweepDeathTest : public FaultSweep {};

// A run that keeps a timing log, with every call on the log failing in turn
// (its create, each block write, the write-out and the close at the finish)
// with the error of the parameter: the error stop of that place, the line
// naming the log, and every record completed before it in the results file.
// A log that fails before the first trial leaves no results file behind.
TEST_P(TimingLogFaultSweepDeathTest, EveryTimingLogOperationFailing) {
  const Mapped& m = kErrors[GetParam()];
  Reset();
  EXPECT_EXIT(
      {
        StartFakeRun(true);
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  const ChildLog reference = ReadChildLog();
  ASSERT_EQ(ReadWholeFile(kResultsName), results_);
  int timingFd = -1;
  int resultsFd = -1;
  int stimulusFd = -1;
  for (const SysCallRecord& r : reference.calls) {
    if (r.call != SysCall::kOpen || r.result < 0 || (r.flags & O_DIRECTORY) != 0) continue;
    if (r.path == kTimingName && (r.flags & O_CREAT) != 0) timingFd = static_cast<int>(r.result);
    if (r.path == kResultsName && (r.flags & O_CREAT) != 0) resultsFd = static_cast<int>(r.result);
    if (r.path == kStimulusName) stimulusFd = static_cast<int>(r.result);
  }
  ASSERT_GE(timingFd, 0);
  const std::string reason = std::strerror(m.errnoValue);
  const std::string logLine = std::string(" timing log ") + kTimingName + ": " + reason + "\n";
  long resultsWritten = 0;
  bool finishing = false;  // the stimulus file is closed: the finish is under way
  int timingCalls = 0;
  bool timingOpen = false;  // the create is behind us
  for (size_t k = 1; k <= reference.calls.size(); ++k) {
    const SysCallRecord& call = reference.calls[k - 1];
    const bool create = call.call == SysCall::kOpen && call.path == kTimingName && (call.flags & O_CREAT) != 0;
    const bool onLog = timingOpen && call.call != SysCall::kOpen && call.fd == timingFd;
    if (create || onLog) {
      ++timingCalls;
      Expected e;
      if (create) {
        e = {"the create", m.reading, Report(m.reading, kPlaceCreateTiming), "wordrt: cannot create" + logLine, ""};
      } else if (call.call == SysCall::kClose || finishing) {
        e = {call.call == SysCall::kClose ? "the close" : "the write-out at the close", m.writing,
             Report(m.writing, kPlaceCloseTiming), "wordrt: cannot close" + logLine, results_};
      } else {
        e = {"a block write", m.writing, Report(m.writing, kPlaceWriteTiming), "wordrt: cannot write" + logLine,
             results_.substr(0, static_cast<size_t>(resultsWritten))};
      }
      const std::string context = "call " + std::to_string(k) + " (" + e.what + ") failing with " + reason;
      Reset();
      EXPECT_EXIT(
          {
            StartFakeRun(true);
            FakeSysfileFailNthCall(static_cast<int>(k), m.errnoValue);
            RunExperiment();
          },
          testing::ExitedWithCode(e.status), "")
          << context;
      EXPECT_EQ(ReadWholeFile("stdout.txt"), e.report) << context;
      EXPECT_EQ(ReadWholeFile("stderr.txt"), e.reasonLine) << context;
      EXPECT_EQ(ReadWholeFile(kResultsName), e.results) << context;
      if (resultsWritten == 0 && !finishing) {
        EXPECT_FALSE(std::filesystem::exists(kResultsName)) << context << ": an empty results file is left";
      }
    }
    if (create) timingOpen = true;
    if (call.call == SysCall::kWrite && call.fd == resultsFd) resultsWritten += call.result;
    if (call.call == SysCall::kClose && call.fd == stimulusFd) finishing = true;
  }
  // The create, the header's block, the lines' blocks, the write-out, the close.
  EXPECT_GE(timingCalls, 5);
}

INSTANTIATE_TEST_SUITE_P(EachError, TimingLogFaultSweepDeathTest,
                         testing::Range(0, static_cast<int>(sizeof kErrors / sizeof kErrors[0])));

INSTANTIATE_TEST_SUITE_P(EachError, FileFaultSweepDeathTest,
                         testing::Range(0, static_cast<int>(sizeof kErrors / sizeof kErrors[0])));

constexpr int kBreakShares = 6;  // the looks, shared out by their number

class BreakSweepDeathTest : public FaultSweep {};

// A break request at every look taken for one (the console's at each screen
// write and key read, the file layer's before each open and block read; the
// parameter takes every kBreakShares-th of them), or with the last parameter
// while every key read waits: status 255, "^C" in the last draw, no report,
// and the records of the trials whose response was read, once each.
TEST_P(BreakSweepDeathTest, BreakAtEveryScreenWriteAndKeyRead) {
  // The counts of the complete run.
  int checks = 0;
  int reads = 0;
  Reset();
  EXPECT_EXIT(
      {
        StartFakeRun();
        std::atexit([] {
          std::ofstream("counts.txt") << FakeTerminalBreakChecks() << ' ' << FakeTerminalReadCalls() << '\n';
        });
        RunExperiment();
      },
      testing::ExitedWithCode(0), "");
  std::ifstream("counts.txt") >> checks >> reads;
  ASSERT_GT(checks, 2 * kTrials);
  ASSERT_EQ(reads, 2 * kTrials);

  const bool whileReading = GetParam() == kBreakShares;
  const char* what = whileReading ? "while key read" : "at look";
  void (*deliver)(int) = whileReading ? FakeTerminalBreakAtRead : FakeTerminalBreakAtCheck;
  const int first = whileReading ? 1 : GetParam() + 1;
  const int step = whileReading ? 1 : kBreakShares;
  for (int n = first; n <= (whileReading ? reads : checks); n += step) {
    const std::string context = std::string("break ") + what + " " + std::to_string(n);
    Reset();
    EXPECT_EXIT(
        {
          StartFakeRun();
          deliver(n);
          RunExperiment();
        },
        testing::ExitedWithCode(255), "")
        << context;
    const ChildLog child = ReadChildLog();
    EXPECT_NE(child.lastDraw.find("^C"), std::string::npos) << context << ": last drawn " << child.lastDraw;
    EXPECT_EQ(ReadWholeFile("stdout.txt"), "") << context;
    EXPECT_EQ(ReadWholeFile(kResultsName), FirstRecords(child.keysRead / 2))
        << context << ", " << child.keysRead << " keys read";
  }
}

INSTANTIATE_TEST_SUITE_P(EachShare, BreakSweepDeathTest, testing::Range(0, kBreakShares + 1));

}  // namespace
