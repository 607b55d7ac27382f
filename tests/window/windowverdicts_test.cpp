// What the window's record claims, held against the test compositor's
// ground truth: start-up waits that end within their limit, the start-up
// check of the display, frame verdicts from jittered presentation times, and
// the key's delay with the timing verdict it gives.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/window/windowrun.h"

using testcomp::AtTime;
using testcomp::TestCompositor;
using testcomp::Vblank;
using windowrun::Field;
using windowrun::Row;

namespace {

constexpr int64_t kMs = 1000000;

std::string At(int column, const std::string& text) { return std::string(static_cast<size_t>(column - 1), ' ') + text; }
bool Fixation(const std::string& text) { return Row(text, 12) == At(40, "*"); }

void Press(TestCompositor& comp, uint32_t key, testcomp::When when = testcomp::Now()) {
  comp.Key(key, true, when);
  comp.Key(key, false, when);
}

std::vector<std::string> PrimedTrials(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.insert(lines.end(), {"doctor", "nurse", "1", "5", std::to_string(300 + i)});
  return lines;
}

// A socket that takes connections and then says nothing (or closes each at
// once): what a hung or dying compositor looks like at start.
class MuteSocket {
 public:
  explicit MuteSocket(bool closeAtOnce) {
    char dir[] = "/tmp/wordrt-mute-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    dir_ = dir;
    chmod(dir_.c_str(), 0755);
    path_ = dir_ + "/wayland-mute";
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0) std::abort();
    chmod(path_.c_str(), 0777);
    if (closeAtOnce) {
      thread_ = std::thread([this] {
        for (;;) {
          const int c = accept(fd_, nullptr, nullptr);
          if (c < 0) return;
          close(c);
        }
      });
    }
  }
  ~MuteSocket() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string dir_, path_;
  int fd_ = -1;
  std::thread thread_;
};

// Every wait for the compositor at start ends at its limit in one line
// naming what did not come: exit status 1, nothing written.
TEST(WindowStart, EachWaitForTheCompositorEndsInOneLineAtItsLimit) {
  struct Case {
    const char* what;
    int mute;  // 0: the test compositor; 1: a socket that never answers; 2: one that closes at once
    std::function<void(testcomp::Options&)> set;
    std::vector<std::string> args;
    const char* said;
  } const cases[] = {
      {"nothing answers", 1, nullptr, {}, "wordrt: the compositor did not answer the registry within 2 s\n"},
      {"nothing answers, a shorter limit", 1, nullptr, {"-display-timeout", "300"},
       "wordrt: the compositor did not answer the registry within 300 ms\n"},
      {"no configure", 0, [](testcomp::Options& o) { o.answerConfigure = false; }, {"-display-timeout", "300"},
       "wordrt: the compositor did not answer the first configure within 300 ms\n"},
      {"no frame callback, no feedback", 0, [](testcomp::Options& o) { o.answerFrames = false; },
       {"-display-timeout", "300"}, "wordrt: the compositor did not answer the first frame within 300 ms\n"},
      {"the connection closed at once", 2, nullptr, {},
       "wordrt: the Wayland compositor closed the connection while wordrt waited for the registry"},
  };
  for (const Case& c : cases) {
    testcomp::Options o;
    if (c.set) c.set(o);
    TestCompositor comp(o);
    std::unique_ptr<MuteSocket> mute;
    std::vector<std::string> env;
    if (c.mute != 0) {
      mute = std::make_unique<MuteSocket>(c.mute == 2);
      env.push_back("WAYLAND_DISPLAY=" + mute->Path());
    }
    windowrun::Run run;
    std::vector<std::string> args = {"-timing", "t.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    windowrun::Start(run, &comp, args, PrimedTrials(1), env);
    EXPECT_EQ(run.Wait(), 1) << c.what << ": a hang is -1";
    const std::string err = run.Stderr();
    EXPECT_EQ(err.rfind(c.said, 0), 0u) << c.what << ": " << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
    EXPECT_EQ(run.Files(), std::vector<std::string>{"in.dat"}) << c.what;
  }
}

// The header's figures as a map.
std::map<std::string, std::string> HeaderFields(const std::string& log) {
  std::map<std::string, std::string> fields;
  const std::string header = log.substr(0, log.find('\r'));
  size_t at = 0;
  while ((at = header.find(' ', at)) != std::string::npos) {
    const size_t end = header.find(' ', at + 1);
    const std::string field = header.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    const size_t eq = field.find('=');
    if (eq != std::string::npos) fields[field.substr(0, eq)] = field.substr(eq + 1);
    at = at + 1;
  }
  return fields;
}

// The start-up check: 120 frames by default, its figures in the log's
// header; outside its bounds a warning, and with -display-strict a refusal
// with nothing written. -check alone says the figures and ends.
TEST(WindowStart, TheDisplayCheckMeasuresThePresentedIntervals) {
  struct Case {
    const char* what;
    std::function<void(testcomp::Options&)> set;
    std::vector<std::string> args;
    const char* check;      // display_check in the header; nullptr: refused
    const char* intervals;  // display_intervals
    const char* warning;    // on standard error, "" for none
  } const cases[] = {
      {"a true display, 120 frames", nullptr, {"-display-check", "120"}, "ok", "120", ""},
      {"jittered by 3 ms", [](testcomp::Options& o) { o.jitter = std::chrono::milliseconds(3); },
       {"-display-check", "30"}, "outside", "30", "the display check is outside its bounds"},
      {"no vsync", [](testcomp::Options& o) { o.flags = testcomp::kHwClock; }, {"-display-check", "30"}, "outside",
       "30", "display_flags=hw_clock"},
      {"no presentation times", [](testcomp::Options& o) { o.feedback = false; }, {"-display-check", "30"},
       "outside", "0", "the compositor tells no presentation times"},
      {"jittered, strict", [](testcomp::Options& o) { o.jitter = std::chrono::milliseconds(3); },
       {"-display-check", "30", "-display-strict"}, nullptr, "", "-display-strict refuses the run"},
  };
  for (const Case& c : cases) {
    testcomp::Options o;
    if (c.set) c.set(o);
    TestCompositor comp(o);
    comp.SetDecodeHook(windowrun::CellsHook());
    comp.SetVblankHook([&comp](const Vblank& v) {
      if (!v.newContent) return;
      if (Fixation(v.decoded)) Press(comp, KEY_SPACE);
      if (Row(v.decoded, 12) == At(38, "nurse")) Press(comp, KEY_L, AtTime(v.monotonicNs + 30 * kMs));
    });
    windowrun::Run run;
    std::vector<std::string> args = {"-iti", "0", "-prime", "50", "-timing", "t.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    windowrun::Start(run, &comp, args, PrimedTrials(1));
    const std::string err = [&] {
      const int status = run.Wait();
      EXPECT_EQ(status, c.check == nullptr ? 1 : 0) << c.what;
      return run.Stderr();
    }();
    if (*c.warning != '\0') {
      EXPECT_NE(err.find(c.warning), std::string::npos) << c.what << ": " << err;
    } else {
      EXPECT_EQ(err.find("display check"), std::string::npos) << c.what << ": " << err;
    }
    if (c.check == nullptr) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << ": " << err;
      EXPECT_EQ(run.Files(), std::vector<std::string>{"in.dat"}) << c.what;
      continue;
    }
    auto fields = HeaderFields(run.File("t.csv"));
    EXPECT_EQ(fields["display_check"], c.check) << c.what;
    EXPECT_EQ(fields["display_intervals"], c.intervals) << c.what;
    if (std::string(c.check) == "ok") {
      EXPECT_EQ(fields["display_refresh_ns"], "16666666") << c.what;
      EXPECT_EQ(fields["display_off_grid"], "0") << c.what;
      EXPECT_EQ(fields["display_sd_us"], "0") << c.what;
      EXPECT_EQ(fields["display_flags"], "vsync|hw_clock|hw_completion") << c.what;
      EXPECT_EQ(fields["display_clock"], "monotonic") << c.what;
      EXPECT_EQ(fields["delayed"], "rt_bound_us>1000") << c.what;
    }
  }

  // Alone: the figures on standard output.
  TestCompositor comp;
  windowrun::Run run;
  windowrun::Start(run, &comp, {"-check", "-display-check", "30"}, {});
  EXPECT_EQ(run.Wait(), 0) << run.Stderr();
  const std::string out = run.Stderr();  // standard output and error share the file
  EXPECT_EQ(out.rfind("display_check=ok display_refresh_ns=16666666 display_intervals=30 ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// Masked trials (mask 3, prime 3, backward mask 2 frames at 60 Hz) under
// presentation times jittered by up to 6 ms around the grid (a quarter
// period is 4.17 ms): each trial is wrong exactly when a wait's presented
// duration, from the times the compositor sent, lies more than a quarter
// period from its frames or a time lies that far off the trial's grid, and
// the detail names each such wait.
TEST(WindowVerdicts, JitteredTimesMakeWrongExactlyTheTrialsTheyPutOff) {
  const int trials = 10;
  testcomp::Options o;
  o.jitter = std::chrono::milliseconds(6);
  o.jitterSeed = 7;
  TestCompositor comp(o);
  comp.SetDecodeHook(windowrun::CellsHook());
  comp.SetVblankHook([&comp](const Vblank& v) {
    if (!v.newContent) return;
    if (Fixation(v.decoded)) Press(comp, KEY_SPACE);
    if (Row(v.decoded, 12) == At(37, "GARDEN")) Press(comp, KEY_L, AtTime(v.monotonicNs + 30 * kMs));
  });
  std::vector<std::string> lines;
  for (int i = 0; i < trials; ++i) lines.insert(lines.end(), {"house", "GARDEN", "1", "5", std::to_string(300 + i)});
  windowrun::Run run;
  windowrun::Start(run, &comp, {"-iti", "0", "-prime", "50", "-mask", "50", "-bmask", "33", "-timing", "t.csv"}, lines);
  ASSERT_EQ(run.Wait(60000), 0) << run.Stderr();
  // The times sent for each part's first vblank, trial by trial: mask,
  // prime, backward mask, target.
  const std::string mask = At(37, "######"), prime = At(37, "#house"), target = At(37, "GARDEN");
  std::vector<std::vector<int64_t>> stamps;
  std::vector<int64_t> current;
  bool afterPrime = false;
  for (const Vblank& v : comp.Vblanks()) {
    if (!v.newContent) continue;
    const std::string row = Row(v.decoded, 12);
    if (Fixation(v.decoded)) {
      current.clear();
      afterPrime = false;
    } else if (row == mask) {
      current.push_back(v.stampedNs);
      if (afterPrime) afterPrime = false;
    } else if (row == prime || row == At(38, "house")) {
      current.push_back(v.stampedNs);
      afterPrime = true;
    } else if (row == target) {
      current.push_back(v.stampedNs);
      stamps.push_back(current);
    }
  }
  auto rows = windowrun::TimingRows(run.File("t.csv"));
  ASSERT_EQ(rows.size(), static_cast<size_t>(trials));
  ASSERT_EQ(stamps.size(), static_cast<size_t>(trials));
  const double period = 1e12 / 60000;
  int wrong = 0;
  for (int t = 0; t < trials; ++t) {
    const std::string what = "trial " + std::to_string(t + 1);
    ASSERT_EQ(stamps[t].size(), 4u) << what;
    const char* names[] = {"mask", "prime", "bmask"};
    const int frames[] = {3, 3, 2};
    bool off = false;
    const std::string detail = Field(rows[t], "frames_detail");
    for (int part = 0; part < 3; ++part) {
      const double shown = static_cast<double>(stamps[t][part + 1] - stamps[t][part]);
      const bool partOff = std::fabs(shown - frames[part] * period) > period / 4 + 1000;
      const bool borderline = std::fabs(std::fabs(shown - frames[part] * period) - period / 4) <= 1000;
      if (borderline) continue;  // within a µs of the quarter: rounding decides
      const bool named = ("|" + detail).find("|" + std::string(names[part]) + " ") != std::string::npos;
      EXPECT_EQ(named, partOff)
          << what << ", " << names[part] << " " << shown / period << ": " << detail;
      EXPECT_EQ(Field(rows[t], std::string(names[part]) + "_shown_us"), std::to_string(std::llround(shown / 1000)))
          << what;
      off = off || partOff;
    }
    double worst = 0;
    for (int64_t s : stamps[t]) {
      const double d = static_cast<double>(s - stamps[t][0]);
      worst = std::max(worst, std::fabs(d - std::round(d / period) * period));
    }
    off = off || worst > period / 4 + 1000;
    EXPECT_EQ(Field(rows[t], "frames"), off ? "wrong" : "ok") << what << ": " << detail;
    wrong += off ? 1 : 0;
  }
  // Which vblanks the trials fall on, and so which trials the jitter puts
  // off, depends on the machine's speed: some are (about 8 in 10 here).
  EXPECT_GT(wrong, 0) << "the jitter put no trial off: the test shows nothing";
}

// The key's delay, read late by a known amount (the compositor sends it
// that long after its time): key_delay_us is the reaction time's own error
// (within 0.2 ms: the record's one decimal and the fine clock's unit) and
// at least the planted delay; the verdict is delayed exactly for the trials
// whose error exceeds 1 ms. With the kernel's times in ns, from the event's
// ms where there are none, none from ms on another base; -rt-from event
// counts to the kernel's time, and the planted delay leaves the RT as it is.
TEST(WindowVerdicts, TheKeysDelayIsTheReactionTimesErrorAndDecidesTheVerdict) {
  const int64_t planted[] = {0, 3 * kMs, 300000, 7 * kMs, 2 * kMs, 0};
  const int trials = 6;
  struct Case {
    const char* what;
    std::function<void(testcomp::Options&)> set;
    std::vector<std::string> args;
    const char* source;   // key_delay_source; "" for none
    double toleranceMs;   // of key_delay_us against the RT's error
    bool toEvent;
  } const cases[] = {
      {"kernel ns", nullptr, {}, "kernel", 0.2, false},
      {"event ms", [](testcomp::Options& o) { o.offerInputTimestamps = false; }, {}, "event_ms", 1.0, false},
      {"event ms on another base",
       [](testcomp::Options& o) {
         o.offerInputTimestamps = false;
         o.keyTimeOffsetMs = 5000;
       },
       {}, "", 0, false},
      {"-rt-from event", nullptr, {"-rt-from", "event"}, "kernel", 0.2, true},
  };
  for (const Case& c : cases) {
    testcomp::Options o;
    if (c.set) c.set(o);
    TestCompositor comp(o);
    comp.SetDecodeHook(windowrun::CellsHook());
    std::mutex mu;
    std::vector<int64_t> stampsNs;
    int targets = 0;
    comp.SetVblankHook([&](const Vblank& v) {
      if (!v.newContent) return;
      if (Fixation(v.decoded)) Press(comp, KEY_SPACE);
      if (Row(v.decoded, 12) == At(38, "nurse")) {
        std::lock_guard<std::mutex> l(mu);
        const int64_t stamp = v.monotonicNs + 200 * kMs + 123457;  // off the ms grid
        stampsNs.push_back(stamp);
        comp.PressLate(KEY_L, stamp, std::chrono::nanoseconds(planted[targets++ % trials]));
      }
    });
    windowrun::Run run;
    std::vector<std::string> args = {"-iti", "0", "-prime", "50", "-timing", "t.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    windowrun::Start(run, &comp, args, PrimedTrials(trials));
    ASSERT_EQ(run.Wait(60000), 0) << c.what << "\n" << run.Stderr();
    auto rows = windowrun::TimingRows(run.File("t.csv"));
    const std::vector<std::string> results = windowrun::Lines(run.File("dummydat.s00"));
    ASSERT_EQ(rows.size(), static_cast<size_t>(trials)) << c.what;
    std::lock_guard<std::mutex> l(mu);
    ASSERT_EQ(stampsNs.size(), static_cast<size_t>(trials)) << c.what;
    for (int t = 0; t < trials; ++t) {
      const auto& row = rows[t];
      const std::string what = std::string(c.what) + ", trial " + std::to_string(t + 1);
      const double rtMs = std::stod(results[static_cast<size_t>(7 * t + 1)]);
      const int64_t onsetNs = std::stoll(Field(row, "onset_ns"));
      const double errorMs = rtMs - static_cast<double>(stampsNs[t] - onsetNs) / 1e6;
      EXPECT_EQ(Field(row, "key_delay_source"), c.source) << what;
      EXPECT_EQ(Field(row, "rt_from"), c.toEvent ? "event" : "read") << what;
      if (*c.source == '\0') {
        EXPECT_EQ(Field(row, "key_delay_us"), "") << what;
        EXPECT_EQ(Field(row, "verdict"), "unknown") << what;
        continue;
      }
      const double delayMs = std::stod(Field(row, "key_delay_us")) / 1000;
      EXPECT_GE(delayMs, static_cast<double>(planted[t]) / 1e6 - c.toleranceMs) << what;
      if (c.toEvent) {
        EXPECT_NEAR(errorMs, 0, 0.11) << what << ": the RT counts to the key's own time";
        EXPECT_EQ(Field(row, "verdict"), "ok") << what;
        continue;
      }
      EXPECT_NEAR(delayMs, errorMs, c.toleranceMs) << what;
      if (std::fabs(errorMs - 1.0) > c.toleranceMs) {
        EXPECT_EQ(Field(row, "verdict"), errorMs > 1.0 ? "delayed" : "ok") << what << ": error " << errorMs;
      }
      if (Field(row, "verdict") == "delayed") {
        EXPECT_FALSE(Field(row, "delay_ms").empty()) << what;
      }
    }
  }
}

}  // namespace
