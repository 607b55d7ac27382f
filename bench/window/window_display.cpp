// The window's displays measured: how exactly a frame-counting client's
// screen changes land on the frames it asked for, and how late a key
// reaches it, through the test compositor (real-time vblanks, not paced),
// mutter and sway, idle and with every core busy.
//
// The client is our own (tests/wayland/simpleclient): a script of solid
// colours, each held a random 1 to 6 frames counted with frame callbacks,
// presentation feedback on every change. Per change:
//   frames shown = (next change's presented time - this one's) / refresh,
//   error = frames shown - frames asked
// (compositors that send no feedback give no frames: counted as such).
// Keys: the test compositor sends one at a chosen time t (stamped t): the
// delivery error is the client's read time - t; on the real compositors the
// key is injected at t (our virtual keyboard, RemoteDesktop) and the error
// is the same difference. Prints one table.
//
//   window_display_bench [--steps N] [--keys N] [--load idle|loaded|both]
//                        [--compositors test,mutter,sway]
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/window/benchtools.h"
#include "tests/wayland/realcompositor.h"
#include "tests/wayland/simpleclient.h"
#include "tests/wayland/testcompositor.h"

namespace {

using benchtools::Load;
using benchtools::MonoNs;
using benchtools::Quantile;

struct Row {
  std::string where, load;
  int steps = 0, withFeedback = 0, exact = 0, off1 = 0, worse = 0;
  double worstMs = NAN, intervalMedianMs = NAN, intervalSdMs = NAN;
  int keys = 0;
  double keyMedianMs = NAN, keyP99Ms = NAN, keyWorstMs = NAN;
  std::string note;
};

std::vector<testclient::Step> RandomScript(int steps, std::mt19937& rng) {
  std::uniform_int_distribution<int> frames(1, 6);
  std::vector<testclient::Step> script;
  for (int i = 0; i < steps; ++i) script.push_back({static_cast<uint32_t>(0x010203 * (i % 80 + 1)), frames(rng)});
  script.push_back({0x000000, 1000000});  // the last change's length is measured against this one
  return script;
}

void Frames(Row& row, const std::vector<testclient::Step>& script, const testclient::Record& r) {
  std::vector<const testclient::Feedback*> byStep(script.size(), nullptr);
  for (const auto& f : r.feedback)
    if (f.presented && static_cast<size_t>(f.step) < byStep.size()) byStep[static_cast<size_t>(f.step)] = &f;
  std::vector<double> intervals;
  double worst = 0;
  row.steps = static_cast<int>(script.size()) - 1;
  for (size_t i = 0; i + 1 < script.size(); ++i) {
    const testclient::Feedback *a = byStep[i], *b = byStep[i + 1];
    if (!a || !b || a->refreshNs == 0) continue;
    ++row.withFeedback;
    double ms = static_cast<double>(b->timeNs - a->timeNs) / 1e6;
    double periodMs = a->refreshNs / 1e6;
    int shown = static_cast<int>(std::lround(ms / periodMs));
    int err = shown - script[i].frames;
    if (err == 0) ++row.exact;
    else if (std::abs(err) == 1) ++row.off1;
    else ++row.worse;
    worst = std::max(worst, std::fabs(ms - script[i].frames * periodMs));
    if (script[i].frames == 1) intervals.push_back(ms);
  }
  if (row.withFeedback) row.worstMs = worst;
  if (!intervals.empty()) {
    row.intervalMedianMs = Quantile(intervals, 0.5);
    double mean = 0, var = 0;
    for (double x : intervals) mean += x;
    mean /= static_cast<double>(intervals.size());
    for (double x : intervals) var += (x - mean) * (x - mean);
    row.intervalSdMs = std::sqrt(var / static_cast<double>(intervals.size()));
  }
}

void KeyFigures(Row& row, const std::vector<double>& errorsMs) {
  row.keys = static_cast<int>(errorsMs.size());
  row.keyMedianMs = Quantile(errorsMs, 0.5);
  row.keyP99Ms = Quantile(errorsMs, 0.99);
  if (!errorsMs.empty()) row.keyWorstMs = *std::max_element(errorsMs.begin(), errorsMs.end());
}

// Until the script's last change is committed and its feedback (if any
// comes) is in.
bool WaitScript(const testclient::SimpleClient& c, size_t steps, int seconds) {
  bool done = c.WaitFor([&](const testclient::Record& r) { return r.stepsShown >= static_cast<int>(steps) || r.lost; },
                        std::chrono::seconds(seconds));
  c.WaitFor([&](const testclient::Record& r) { return r.feedback.size() >= steps; }, std::chrono::milliseconds(500));
  return done;
}

Row OnTest(int32_t mhz, bool loaded, int steps, int keys, std::mt19937& rng) {
  Row row;
  row.where = "test compositor " + std::to_string(mhz / 1000) + " Hz";
  row.load = loaded ? "loaded" : "idle";
  testcomp::Options o;
  o.refreshMhz = mhz;
  o.paced = false;  // real time: what a loaded machine does to a client
  testcomp::TestCompositor comp(o);
  auto script = RandomScript(steps, rng);
  Load load(loaded);
  testclient::Options co;
  co.script = script;
  testclient::SimpleClient client(comp.RuntimeDir(), comp.SocketName(), co);
  if (!WaitScript(client, script.size(), 120)) row.note = "script did not finish";
  Frames(row, script, client.Snapshot());
  std::vector<double> err;
  std::uniform_int_distribution<int> gapMs(20, 60);
  for (int i = 0; i < keys; ++i) {
    int64_t t = MonoNs() + gapMs(rng) * 1000000LL;
    comp.Key(KEY_A, i % 2 == 0, testcomp::AtTime(t));
    size_t want = static_cast<size_t>(i) + 1;
    if (!client.WaitFor([&](const testclient::Record& r) { return r.keys.size() >= want; })) break;
    err.push_back(static_cast<double>(client.Snapshot().keys.back().receivedNs - t) / 1e6);
  }
  KeyFigures(row, err);
  return row;
}

Row OnReal(realcomp::Kind kind, bool loaded, int steps, int keys, std::mt19937& rng) {
  Row row;
  row.load = loaded ? "loaded" : "idle";
  realcomp::Options o;
  o.kind = kind;
  realcomp::RealCompositor comp(o);
  row.where = comp.Name();
  if (!comp.Running()) {
    row.note = "not run: " + comp.WhyNot();
    return row;
  }
  auto script = RandomScript(steps, rng);
  Load load(loaded);
  testclient::Options co;
  co.script = script;
  testclient::SimpleClient client(comp.RuntimeDir(), comp.SocketName(), co);
  if (!WaitScript(client, script.size(), 120)) row.note = "script did not finish; ";
  testclient::Record r = client.Snapshot();
  Frames(row, script, r);
  int presented = 0, discarded = 0;
  for (const auto& f : r.feedback) (f.presented ? presented : discarded)++;
  row.note += std::to_string(presented) + " presented, " + std::to_string(discarded) + " discarded of " +
              std::to_string(r.stepsShown) + " changes";
  if (!r.feedback.empty()) {
    const auto& f = r.feedback.front();
    char buf[96];
    std::snprintf(buf, sizeof buf, "; clock %u, flags 0x%x, seq %s", r.clockId, f.flags,
                  r.feedback.size() > 1 && r.feedback[1].seq - f.seq == 1 ? "steps 1 a change" : "counts vblanks");
    row.note += buf;
  }
  std::vector<double> err;
  std::uniform_int_distribution<int> gapMs(20, 60);
  for (int i = 0; i < keys; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(gapMs(rng)));
    int64_t t = MonoNs();
    if (!comp.Key(KEY_A, i % 2 == 0)) break;
    size_t want = static_cast<size_t>(i) + 1;
    if (!client.WaitFor([&](const testclient::Record& x) { return x.keys.size() >= want; })) break;
    err.push_back(static_cast<double>(client.Snapshot().keys.back().receivedNs - t) / 1e6);
  }
  KeyFigures(row, err);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  int steps = 200, keys = 200;
  std::string loadArg = "both", compositors = "test,mutter,sway";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--steps") steps = std::atoi(argv[i + 1]);
    else if (a == "--keys") keys = std::atoi(argv[i + 1]);
    else if (a == "--load") loadArg = argv[i + 1];
    else if (a == "--compositors") compositors = argv[i + 1];
  }
  std::mt19937 rng(19);
  std::vector<Row> rows;
  for (bool loaded : {false, true}) {
    if ((loaded && loadArg == "idle") || (!loaded && loadArg == "loaded")) continue;
    if (compositors.find("test") != std::string::npos) {
      rows.push_back(OnTest(60000, loaded, steps, keys, rng));
      rows.push_back(OnTest(144000, loaded, steps, keys, rng));
    }
    if (compositors.find("mutter") != std::string::npos)
      rows.push_back(OnReal(realcomp::Kind::Mutter, loaded, steps, keys, rng));
    if (compositors.find("sway") != std::string::npos)
      rows.push_back(OnReal(realcomp::Kind::Sway, loaded, steps, keys, rng));
  }
  std::printf("%-22s %-6s %5s %6s %6s %5s %5s %9s %9s %8s %5s %8s %8s %8s  %s\n", "display", "load", "steps",
              "timed", "exact", "+-1", "worse", "worst_ms", "1fr_med", "1fr_sd", "keys", "key_med", "key_p99",
              "key_max", "note");
  for (const Row& r : rows)
    std::printf("%-22s %-6s %5d %6d %6d %5d %5d %9.2f %9.2f %8.2f %5d %8.2f %8.2f %8.2f  %s\n", r.where.c_str(),
                r.load.c_str(), r.steps, r.withFeedback, r.exact, r.off1, r.worse, r.worstMs, r.intervalMedianMs,
                r.intervalSdMs, r.keys, r.keyMedianMs, r.keyP99Ms, r.keyWorstMs, r.note.c_str());
  return 0;
}
