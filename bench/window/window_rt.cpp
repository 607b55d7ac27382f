// wordrt's window measured end to end: primed pairs (a 3-frame prime) run
// by the real binary under the test compositor (paced, and in real time at
// 60 and 144 Hz) and under mutter, idle and with every core busy.
//   frames:   prime frames shown (the timing log) against asked
//   RT error: the recorded reaction time - (the key's time - the onset)
// Test compositor: the key is sent a known 200 to 600 ms after the target's
// vblank (stamped with that time), so the error is RT - delay. Mutter: its
// screen cannot be read here; keys are injected blind (space, then the
// answer 400 ms later, until the run has its records), and the error is
// RT - (injection time - the logged onset), both on CLOCK_MONOTONIC.
//
//   window_rt_bench [--trials N] [--load idle|loaded|both]
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/window/benchtools.h"
#include "tests/wayland/realcompositor.h"
#include "tests/wayland/testcompositor.h"
#include "tests/window/windowrun.h"

namespace {

using benchtools::Load;
using benchtools::MonoNs;
using benchtools::Quantile;

std::string At(int column, const std::string& text) { return std::string(static_cast<size_t>(column - 1), ' ') + text; }
bool Fixation(const std::string& t) {
  const std::string star = At(40, "*");
  return windowrun::Row(t, 12) == star || windowrun::Row(t, 13) == star;
}

std::vector<std::string> Trials(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i)
    for (const char* l : {"doctor", "nurse", "1", "5", "301"}) lines.push_back(l);
  return lines;
}

struct Row {
  std::string where, load, note;
  int trials = 0, primeExact = 0, framesOk = 0;
  int onsetOff = 0;  // test compositor: key stamp - logged onset is no planted delay
  std::vector<double> rtErrors;
};

// The run's records and log, with the delay or injection times per trial.
void Score(Row& row, const windowrun::Run& run, const std::vector<int64_t>& delaysNs,
           const std::vector<int64_t>& injectionsNs) {
  std::vector<std::string> results = windowrun::Lines(run.File("dummydat.s00"));
  auto log = windowrun::TimingRows(run.File("t.csv"));
  row.trials = static_cast<int>(log.size());
  for (size_t t = 0; t < log.size() && 7 * t + 1 < results.size(); ++t) {
    const auto& r = log[t];
    if (windowrun::Field(r, "prime_frames_shown") == windowrun::Field(r, "prime_frames_asked")) ++row.primeExact;
    if (windowrun::Field(r, "frames") == "ok") ++row.framesOk;
    double rtMs = std::atof(results[7 * t + 1].c_str());
    int64_t onset = std::atoll(windowrun::Field(r, "onset_ns").c_str());
    int64_t stamp = std::atoll(windowrun::Field(r, "key_kernel_ns").c_str());
    if (!delaysNs.empty()) {
      // The key's stamp is the time the compositor planted it at: one of
      // the delays after a target's vblank (the log's onset, if right).
      if (std::find(delaysNs.begin(), delaysNs.end(), stamp - onset) == delaysNs.end()) ++row.onsetOff;
      row.rtErrors.push_back(rtMs - static_cast<double>(stamp - onset) / 1e6);
    } else if (!injectionsNs.empty()) {
      auto it = std::upper_bound(injectionsNs.begin(), injectionsNs.end(), onset);
      if (it != injectionsNs.end()) row.rtErrors.push_back(rtMs - static_cast<double>(*it - onset) / 1e6);
    }
  }
}

Row OnTest(int32_t mhz, bool paced, bool loaded, int trials, std::mt19937& rng) {
  Row row;
  row.where = std::string("test ") + std::to_string(mhz / 1000) + " Hz" + (paced ? " paced" : "");
  row.load = loaded ? "loaded" : "idle";
  testcomp::Options o;
  o.refreshMhz = mhz;
  o.paced = paced;
  testcomp::TestCompositor comp(o);
  comp.SetDecodeHook(windowrun::CellsHook());
  std::mutex mu;
  std::vector<int64_t> delays;
  std::uniform_int_distribution<int> delayMs(200, 600);
  comp.SetVblankHook([&](const testcomp::Vblank& v) {
    if (!v.newContent) return;
    if (Fixation(v.decoded)) comp.Tap(KEY_SPACE);
    if (windowrun::Row(v.decoded, 12) == At(38, "nurse")) {
      std::lock_guard<std::mutex> l(mu);
      int64_t d = delayMs(rng) * 1000000LL + 123457;  // off the ms grid
      delays.push_back(d);
      comp.Tap(KEY_L, testcomp::AtTime(v.monotonicNs + d));
    }
  });
  Load load(loaded);
  windowrun::Run run;
  const char* prime = mhz == 144000 ? "21" : "50";  // 3 frames either way
  windowrun::Start(run, &comp, {"-iti", "0", "-prime", prime, "-timing", "t.csv"}, Trials(trials));
  if (run.Wait(trials * 3000 + 20000) != 0) row.note = "run did not end cleanly: " + run.Stderr();
  std::lock_guard<std::mutex> l(mu);
  Score(row, run, delays, {});
  if (getenv("WINDOW_RT_LOG")) std::fputs(run.File("t.csv").c_str(), stderr);
  return row;
}

Row OnMutter(bool loaded, int trials) {
  Row row;
  row.where = "mutter 60 Hz";
  row.load = loaded ? "loaded" : "idle";
  realcomp::RealCompositor comp({realcomp::Kind::Mutter});
  if (!comp.Running()) {
    row.note = "not run: " + comp.WhyNot();
    return row;
  }
  Load load(loaded);
  windowrun::Run run;
  windowrun::Start(run, nullptr, {"-iti", "0", "-prime", "50", "-timing", "t.csv"}, Trials(trials),
                   comp.ClientEnvironment());
  std::vector<int64_t> injections;
  for (int i = 0; i < trials * 6 && windowrun::Lines(run.File("dummydat.s00")).size() < static_cast<size_t>(7 * trials);
       ++i) {
    comp.Tap(KEY_SPACE);
    usleep(400000);
    injections.push_back(MonoNs());
    comp.Key(KEY_L, true);
    comp.Key(KEY_L, false);
    usleep(150000);
  }
  if (run.Wait(10000) != 0) row.note = "run did not end cleanly";
  Score(row, run, {}, injections);

  return row;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 100;
  std::string loadArg = "both";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--trials") == 0) trials = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--load") == 0) loadArg = argv[i + 1];
  }
  std::mt19937 rng(19);
  std::vector<Row> rows;
  for (bool loaded : {false, true}) {
    if ((loaded && loadArg == "idle") || (!loaded && loadArg == "loaded")) continue;
    const char* only = getenv("WINDOW_RT_ONLY");  // "paced": the first row alone
    rows.push_back(OnTest(60000, true, loaded, trials, rng));
    if (only) continue;
    rows.push_back(OnTest(60000, false, loaded, trials, rng));
    rows.push_back(OnTest(144000, false, loaded, trials, rng));
    rows.push_back(OnMutter(loaded, std::min(trials, 40)));
  }
  std::printf("%-20s %-6s %6s %11s %9s %9s %9s %9s %9s  %s\n", "display", "load", "trials", "prime_exact",
              "frames_ok", "onset_off", "rt_med_ms", "rt_p99_ms", "rt_max_ms", "note");
  for (const Row& r : rows) {
    std::vector<double> abs;
    for (double e : r.rtErrors) abs.push_back(std::fabs(e));
    std::printf("%-20s %-6s %6d %11d %9d %9d %9.2f %9.2f %9.2f  %s\n", r.where.c_str(), r.load.c_str(), r.trials,
                r.primeExact, r.framesOk, r.onsetOff, Quantile(r.rtErrors, 0.5), Quantile(r.rtErrors, 0.99),
                abs.empty() ? NAN : *std::max_element(abs.begin(), abs.end()), r.note.c_str());
  }
  return 0;
}
