// The window's verdicts held against the truth, masked trials (mask 3,
// prime 3, backward mask 2 frames at 60 Hz):
//   test compositor, every core busy: presentation times with planted faults
//     (one vblank in five stamped 5 to 8 ms off the grid, jitter of 2 ms,
//     one target in ten said discarded but shown) and the answer sent late
//     by a planted 0 to 4 ms; the frame verdict against the stamped
//     durations (false ok: a wait more than a quarter period off yet ok),
//     the timing verdict against each trial's RT error, the RT error with
//     the read and with -rt-from event;
//   mutter headless, idle and loaded: the verdicts' counts, ok trials whose
//     presented durations disagree with their frames, the RT error against
//     the injection time.
// With --rt both, each row twice: RLIMIT_RTPRIO 0 and 10 for wordrt.
//
//   window_verdicts [--trials N] [--only test|mutter] [--rt none|fifo|both]
#include <linux/input-event-codes.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "bench/window/benchtools.h"
#include "tests/wayland/realcompositor.h"
#include "tests/wayland/testcompositor.h"
#include "tests/window/windowrun.h"

namespace {

using benchtools::Load;
using benchtools::MonoNs;
using benchtools::Quantile;
using windowrun::Field;
using windowrun::Row;

constexpr double kPeriodNs = 1e12 / 60000;

std::string At(int column, const std::string& text) { return std::string(static_cast<size_t>(column - 1), ' ') + text; }
bool Fixation(const std::string& t) { return Row(t, 12) == At(40, "*"); }

std::vector<std::string> Trials(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.insert(lines.end(), {"house", "GARDEN", "1", "5", std::to_string(300 + i)});
  return lines;
}

struct Figures {
  std::string where, load, rt, rtFrom, got, note;
  int trials = 0, ok = 0, wrong = 0, unknown = 0;
  int falseOk = 0, falseWrong = 0;  // against the stamped durations
  int delayedTrue = 0, delayedFalse = 0, okButOff = 0;  // timing verdict against the RT error
  std::vector<double> rtErrorMs;
};

void Count(Figures& f, const std::string& verdict) {
  if (verdict == "ok") ++f.ok;
  else if (verdict == "wrong") ++f.wrong;
  else ++f.unknown;
}

// Real-time priority for wordrt: as root (which has it here; an
// unprivileged user's RLIMIT_RTPRIO cannot always be raised in a container),
// else as nobody with none.
void SetRtPrio(bool on) {
  rlimit limit{on ? 10u : 0u, on ? 10u : 0u};
  setrlimit(RLIMIT_RTPRIO, &limit);
  windowrun::keepRoot = on && geteuid() == 0;
}

std::string Got(const std::string& log) {
  const size_t at = log.find(" rt=");
  if (at == std::string::npos) return "";
  return log.substr(at + 1, log.find('\r') - at - 1);
}

Figures OnTest(int trials, bool rtFromEvent, bool rt, std::mt19937& rng) {
  Figures f;
  f.where = "test compositor";
  f.load = "loaded";
  f.rt = rt ? "rtprio 10" : "rtprio 0";
  f.rtFrom = rtFromEvent ? "event" : "read";
  testcomp::Options o;
  o.jitter = std::chrono::milliseconds(2);
  o.jitterSeed = static_cast<uint32_t>(rng());
  testcomp::TestCompositor comp(o);
  comp.SetDecodeHook(windowrun::CellsHook());
  std::mutex mu;
  std::vector<int64_t> stamps;
  std::uniform_int_distribution<int> offset(5, 8), fifth(0, 4), tenth(0, 9), late(0, 4000);
  comp.SetVblankHook([&](const testcomp::Vblank& v) {
    std::lock_guard<std::mutex> l(mu);
    if (fifth(rng) == 0) comp.StampVblank(v.n + 2, std::chrono::milliseconds(offset(rng) * (tenth(rng) < 5 ? 1 : -1)));
    if (!v.newContent) return;
    if (Fixation(v.decoded)) {
      comp.Key(KEY_SPACE, true);
      comp.Key(KEY_SPACE, false);
    }
    if (Row(v.decoded, 12) == At(37, "#house") && tenth(rng) == 0) comp.DiscardButShow(v.n + 3);
    if (Row(v.decoded, 12) == At(37, "GARDEN")) {
      const int64_t stamp = v.monotonicNs + 300000000 + 123457;
      stamps.push_back(stamp);
      comp.PressLate(KEY_L, stamp, std::chrono::microseconds(late(rng)));
    }
  });
  SetRtPrio(rt);
  Load load(true);
  windowrun::Run run;
  std::vector<std::string> args = {"-iti", "0", "-prime", "50", "-mask", "50", "-bmask", "33", "-timing", "t.csv",
                                   "-display-check", "120"};
  if (rtFromEvent) args.insert(args.end(), {"-rt-from", "event"});
  windowrun::Start(run, &comp, args, Trials(trials));
  if (run.Wait(trials * 4000 + 30000) != 0) f.note = "run did not end cleanly: " + run.Stderr().substr(0, 200);
  SetRtPrio(false);
  const std::string log = run.File("t.csv");
  f.got = Got(log);
  auto rows = windowrun::TimingRows(log);
  const std::vector<std::string> results = windowrun::Lines(run.File("dummydat.s00"));
  // The stamps of each trial's parts from the compositor's record.
  const std::string mask = At(37, "######"), prime = At(37, "#house"), target = At(37, "GARDEN");
  std::vector<std::vector<int64_t>> parts;
  std::vector<int64_t> current, trueOnsets;
  for (const testcomp::Vblank& v : comp.Vblanks()) {
    if (!v.newContent) continue;
    const std::string row = Row(v.decoded, 12);
    if (Fixation(v.decoded)) current.clear();
    else if (row == mask || row == prime) current.push_back(v.stampedNs);
    else if (row == target) {
      current.push_back(v.stampedNs);
      parts.push_back(current);
      trueOnsets.push_back(v.monotonicNs);
    }
  }
  std::lock_guard<std::mutex> l(mu);
  f.trials = static_cast<int>(rows.size());
  for (size_t t = 0; t < rows.size() && t < parts.size() && t < stamps.size() && 7 * t + 1 < results.size(); ++t) {
    const auto& row = rows[t];
    const std::string verdict = Field(row, "frames");
    Count(f, verdict);
    if (parts[t].size() == 4) {
      const int frames[] = {3, 3, 2};
      bool off = false;
      for (int p = 0; p < 3; ++p) {
        const double d = static_cast<double>(parts[t][p + 1] - parts[t][p]);
        off = off || std::fabs(d - frames[p] * kPeriodNs) > kPeriodNs / 4;
      }
      for (int64_t s : parts[t]) {
        const double d = static_cast<double>(s - parts[t][0]);
        off = off || std::fabs(d - std::round(d / kPeriodNs) * kPeriodNs) > kPeriodNs / 4;
      }
      if (off && verdict == "ok") ++f.falseOk;
      if (!off && verdict == "wrong") ++f.falseWrong;
    }
    // The RT's error: against the key's stamp from the true onset (the
    // compositor's record of the target's first vblank).
    const double rtMs = std::atof(results[7 * t + 1].c_str());
    const double errorMs = rtMs - static_cast<double>(stamps[t] - trueOnsets[t]) / 1e6;
    f.rtErrorMs.push_back(errorMs);
    const std::string timing = Field(row, "verdict");
    if (timing == "delayed") {
      if (std::fabs(errorMs) > 1.0) ++f.delayedTrue;
      else ++f.delayedFalse;
    } else if (timing == "ok" && std::fabs(errorMs) > 1.0) {
      ++f.okButOff;
    }
  }
  return f;
}

Figures OnMutter(int trials, bool loaded, bool rt) {
  Figures f;
  f.where = "mutter 60 Hz";
  f.load = loaded ? "loaded" : "idle";
  f.rt = rt ? "rtprio 10" : "rtprio 0";
  f.rtFrom = "read";
  realcomp::RealCompositor comp({realcomp::Kind::Mutter});
  if (!comp.Running()) {
    f.note = "not run: " + comp.WhyNot();
    return f;
  }
  SetRtPrio(rt);
  Load load(loaded);
  windowrun::Run run;
  windowrun::Start(run, nullptr,
                   {"-iti", "0", "-prime", "50", "-mask", "50", "-bmask", "33", "-timing", "t.csv", "-display-check",
                    "120"},
                   Trials(trials), comp.ClientEnvironment());
  std::vector<int64_t> injections;
  usleep(3000000);  // the start-up check
  for (int i = 0; i < trials * 6 && windowrun::Lines(run.File("dummydat.s00")).size() < static_cast<size_t>(7 * trials);
       ++i) {
    comp.Tap(KEY_SPACE);
    usleep(400000);
    injections.push_back(MonoNs());
    comp.Key(KEY_L, true);
    comp.Key(KEY_L, false);
    usleep(150000);
  }
  if (run.Wait(20000) != 0) f.note = "run did not end cleanly";
  SetRtPrio(false);
  const std::string log = run.File("t.csv");
  f.got = Got(log);
  const size_t checkAt = log.find("display_check=");
  if (checkAt != std::string::npos) f.note += log.substr(checkAt, log.find("display_flags") - checkAt);
  auto rows = windowrun::TimingRows(log);
  const std::vector<std::string> results = windowrun::Lines(run.File("dummydat.s00"));
  f.trials = static_cast<int>(rows.size());
  int keyTimes = 0;
  for (size_t t = 0; t < rows.size() && 7 * t + 1 < results.size(); ++t) {
    const auto& row = rows[t];
    const std::string verdict = Field(row, "frames");
    Count(f, verdict);
    // An ok trial whose presented durations disagree with its frames.
    const char* names[] = {"mask", "prime", "bmask"};
    for (const char* name : names) {
      const std::string us = Field(row, std::string(name) + "_shown_us");
      const std::string asked = Field(row, std::string(name) + "_frames_asked");
      if (verdict == "ok" && (us.empty() || std::fabs(std::atof(us.c_str()) * 1000 - std::atof(asked.c_str()) *
                                                                                             kPeriodNs) > kPeriodNs / 4))
        ++f.falseOk;
    }
    if (!Field(row, "key_delay_source").empty()) ++keyTimes;
    const double rtMs = std::atof(results[7 * t + 1].c_str());
    const int64_t onset = std::atoll(Field(row, "onset_ns").c_str());
    auto it = std::upper_bound(injections.begin(), injections.end(), onset);
    if (it == injections.end()) continue;
    const double errorMs = rtMs - static_cast<double>(*it - onset) / 1e6;
    f.rtErrorMs.push_back(errorMs);
    const std::string timing = Field(row, "verdict");
    if (timing == "delayed") {
      if (std::fabs(errorMs) > 1.0) ++f.delayedTrue;
      else ++f.delayedFalse;
    } else if (timing == "ok" && std::fabs(errorMs) > 1.0) {
      ++f.okButOff;
    }
  }
  f.note += " key times " + std::to_string(keyTimes) + "/" + std::to_string(f.trials);
  if (getenv("WINDOW_VERDICTS_LOG")) std::fputs(log.c_str(), stderr);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  int trials = 120;
  std::string only, rtArg = "none";
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--trials") == 0) trials = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--only") == 0) only = argv[i + 1];
    if (std::strcmp(argv[i], "--rt") == 0) rtArg = argv[i + 1];
  }
  std::vector<bool> rts;
  if (rtArg != "fifo") rts.push_back(false);
  if (rtArg != "none") rts.push_back(true);
  std::mt19937 rng(30);
  std::vector<Figures> rows;
  for (bool rt : rts) {
    if (only != "mutter") {
      rows.push_back(OnTest(trials, false, rt, rng));
      rows.push_back(OnTest(trials, true, rt, rng));
    }
    if (only != "test") {
      rows.push_back(OnMutter(trials, false, rt));
      rows.push_back(OnMutter(trials, true, rt));
    }
  }
  std::printf("%-16s %-6s %-9s %-5s %-18s %6s %4s %5s %7s %8s %11s %8s %8s %8s %9s %9s  %s\n", "display", "load", "rtprio",
              "rt", "got", "trials", "ok", "wrong", "unknown", "false_ok", "false_wrong", "delay_tp", "delay_fp",
              "ok_off", "err_med", "err_p99", "note");
  for (const Figures& r : rows) {
    std::printf("%-16s %-6s %-9s %-5s %-18s %6d %4d %5d %7d %8d %11d %8d %8d %8d %9.2f %9.2f  %s\n", r.where.c_str(),
                r.load.c_str(), r.rt.c_str(), r.rtFrom.c_str(), r.got.c_str(), r.trials, r.ok, r.wrong, r.unknown,
                r.falseOk, r.falseWrong, r.delayedTrue, r.delayedFalse, r.okButOff, Quantile(r.rtErrorMs, 0.5),
                Quantile(r.rtErrorMs, 0.99), r.note.c_str());
  }
  return 0;
}
