// Reaction-time accuracy of wordrt, measured from outside.
//
// The harness runs build/wordrt and the floor program (rt_floor, spinning and
// blocking-poll variants) each in a pseudo-terminal of 80 by 25, with a
// stimulus file of unique words, and plays the subject for all of them,
// trial by trial in turn: it answers the star with a space, spins on the
// master until the trial's word has arrived (onset, CLOCK_MONOTONIC when the
// read returns), busy-waits a known delay of 150 to 650 ms, writes the key and
// timestamps it. At the end it reads each results file:
//   error = recorded reaction time - (key write - onset)
// and, for the waits, space write to onset against the waits' computed length.
// Idle, and with every core loaded by busy processes the harness starts and
// stops. Prints a table and writes an SVG histogram and the raw trials.
//
//   rt_accuracy [--wordrt PATH] [--floor PATH] [--trials N] [--load idle|loaded|both]
//               [--variant nodots|defaults|both] [--repeat R] [--out DIR] [--seed S]
//               [--no-poll-floor]
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/rt-accuracy/protocol.h"

namespace {

using rtbench::NowNs;

constexpr const char* kName = "rtacc";
constexpr const char* kSubject = "01";
constexpr const char* kStimulusFile = "stimuli.dat";
constexpr int64_t kSecondNs = 1000000000;

// ---- Children the harness must not leave behind ----------------------------

std::vector<pid_t> liveChildren;

void KillChildren() {
  for (pid_t p : liveChildren) kill(p, SIGKILL);
  for (pid_t p : liveChildren) waitpid(p, nullptr, 0);
  liveChildren.clear();
}

void Forget(pid_t pid) {
  liveChildren.erase(std::remove(liveChildren.begin(), liveChildren.end(), pid),
                     liveChildren.end());
}

void OnSignal(int) {
  for (pid_t p : liveChildren) kill(p, SIGKILL);
  _exit(130);
}

// ---- Setup -----------------------------------------------------------------

struct Program {
  std::string label;
  std::string path;
  std::vector<std::string> extraArgs;
};

struct Variant {
  std::string name;
  std::vector<std::string> args;
  double computedWaitMs;  // iti + dot wait + delay, as the waits compute them
};

struct TrialPlan {
  std::string word;
  int answer;  // 1: right hand ("l"), 0: left hand ("s")
  int64_t delayNs;
};

struct Session {
  Program program;
  std::string dir;
  pid_t pid = -1;
  int fd = -1;
  std::string out;  // bytes from the master since the last mark
  bool failed = false;
  std::string failure;
  std::vector<int64_t> spaceNs, onsetNs, keyNs, keyWriteCostNs;
  std::vector<int64_t> blindNs;  // longest moment the harness itself was away (see Disturbed)
};

void Fail(Session& s, const std::string& why) {
  if (!s.failed) {
    s.failed = true;
    s.failure = why;
  }
}

// Starts prog in a new pseudo-terminal of 80 by 25 as its controlling
// terminal, in dir, with TERM set; the master is non-blocking.
void Spawn(Session& s, const Variant& v) {
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  int master = -1;
  std::vector<std::string> args = {s.program.path};
  for (auto& a : v.args) args.push_back(a);
  for (auto& a : s.program.extraArgs) args.push_back(a);
  for (const char* a : {"-name", kName, "-subject", kSubject, "-input", kStimulusFile})
    args.push_back(a);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) {
    Fail(s, std::string("forkpty: ") + std::strerror(errno));
    return;
  }
  if (pid == 0) {
    if (chdir(s.dir.c_str()) != 0) _exit(126);
    setenv("TERM", "xterm-256color", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  liveChildren.push_back(pid);
  s.pid = pid;
  s.fd = master;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

// Reads what the master holds into s.out. Returns false at end of output (the
// child closed the terminal) or on an error; whenNs gets the time right after
// the last read that returned bytes.
bool Drain(Session& s, int64_t* whenNs) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(s.fd, buf, sizeof buf);
    if (n > 0) {
      if (whenNs) *whenNs = NowNs();
      s.out.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EAGAIN) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Waits, blocking in poll(), until text has arrived since the last mark.
bool AwaitText(Session& s, const std::string& text, int64_t timeoutNs) {
  int64_t deadline = NowNs() + timeoutNs;
  for (;;) {
    bool open = Drain(s, nullptr);
    if (s.out.find(text) != std::string::npos) return true;
    if (!open) return false;
    int64_t left = deadline - NowNs();
    if (left <= 0) return false;
    pollfd p{s.fd, POLLIN, 0};
    poll(&p, 1, int(std::min<int64_t>(left / 1000000 + 1, 100)));
  }
}

// Spins on non-blocking reads of the master until text has arrived; onsetNs
// is the moment the read that completed it returned. blindNs is how long the
// harness was not looking just then: from the end of the read before it to
// the timestamp (a preempted harness shows here, not in the program).
bool SpinForText(Session& s, const std::string& text, int64_t timeoutNs, int64_t* onsetNs,
                 int64_t* blindNs) {
  int64_t deadline = NowNs() + timeoutNs;
  char buf[4096];
  int64_t lookedNs = NowNs();
  for (unsigned spins = 0;; ++spins) {
    ssize_t n = read(s.fd, buf, sizeof buf);
    int64_t t = NowNs();
    if (n > 0) {
      *blindNs = t - lookedNs;
      size_t from = s.out.size() >= text.size() ? s.out.size() - text.size() + 1 : 0;
      s.out.append(buf, size_t(n));
      if (s.out.find(text, from) != std::string::npos) {
        *onsetNs = t;
        return true;
      }
    } else if (!(n < 0 && (errno == EAGAIN || errno == EINTR))) {
      return false;
    }
    lookedNs = t;
    if ((spins & 1023) == 0 && t > deadline) return false;
  }
}

void SpinUntil(int64_t endNs) {
  while (NowNs() < endNs) {
  }
}

bool WriteByte(int fd, char c) {
  for (;;) {
    ssize_t n = write(fd, &c, 1);
    if (n == 1) return true;
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return false;
  }
}

// Waits for the child to close the terminal and end; its exit status, or -1.
int Reap(Session& s, int64_t timeoutNs) {
  int64_t deadline = NowNs() + timeoutNs;
  while (Drain(s, nullptr) && NowNs() < deadline) {
    pollfd p{s.fd, POLLIN, 0};
    poll(&p, 1, 50);
  }
  int status = 0;
  for (;;) {
    pid_t r = waitpid(s.pid, &status, WNOHANG);
    if (r == s.pid) break;
    if (NowNs() > deadline) {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, &status, 0);
      break;
    }
    usleep(10000);
  }
  Forget(s.pid);
  close(s.fd);
  s.fd = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Load ------------------------------------------------------------------

std::vector<pid_t> StartLoad(int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t p = fork();
    if (p == 0) {
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (p > 0) {
      pids.push_back(p);
      liveChildren.push_back(p);
    }
  }
  return pids;
}

void StopLoad(const std::vector<pid_t>& pids) {
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) {
    waitpid(p, nullptr, 0);
    Forget(p);
  }
}

// ---- Statistics ------------------------------------------------------------

struct Summary {
  size_t n = 0;
  double mean = 0, sd = 0, median = 0, p95 = 0, p99 = 0, max = 0, min = 0;
};

double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return NAN;
  double pos = q * double(sorted.size() - 1);
  size_t i = size_t(pos);
  double f = pos - double(i);
  return (i + 1 < sorted.size()) ? sorted[i] * (1 - f) + sorted[i + 1] * f : sorted[i];
}

Summary Summarise(std::vector<double> v) {
  Summary s;
  s.n = v.size();
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  s.mean = sum / double(v.size());
  double ss = 0;
  for (double x : v) ss += (x - s.mean) * (x - s.mean);
  s.sd = v.size() > 1 ? std::sqrt(ss / double(v.size() - 1)) : 0;
  s.median = Quantile(v, 0.5);
  s.p95 = Quantile(v, 0.95);
  s.p99 = Quantile(v, 0.99);
  s.max = v.back();
  s.min = v.front();
  return s;
}

// ---- One run: every program through the same trials, in turn ---------------

struct ProgramResult {
  std::string label;
  std::string failure;         // empty when measured
  std::vector<double> error;   // ms, per trial
  std::vector<double> excess;  // space to onset minus the computed waits, ms
  std::vector<double> rateShare;  // what 18.645 units/ms alone makes of the interval
  std::vector<double> intervalMs, recordedMs, delayMs;
  std::vector<double> blindMs;  // the harness's own absence around the trial's timestamps
  double keyWriteCostMedianUs = 0;
};

// A trial in which the harness itself was away for longer than this around
// the space write, the onset read or the key write (preempted, typically
// under load) times the harness, not the program: it is left out and counted.
constexpr double kDisturbedMs = 0.2;

// The values of the trials the harness timed undisturbed.
std::vector<double> Clean(const ProgramResult& p, const std::vector<double>& values) {
  std::vector<double> kept;
  for (size_t i = 0; i < values.size(); ++i)
    if (p.blindMs[i] <= kDisturbedMs) kept.push_back(values[i]);
  return kept;
}

struct RunResult {
  std::string load, variant;
  int repeat;
  std::vector<ProgramResult> programs;
};

std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  for (;;) {
    size_t e = text.find("\r\n", at);
    if (e == std::string::npos) break;
    lines.push_back(text.substr(at, e - at));
    at = e + 2;
  }
  return lines;
}

std::string ReadWholeFile(const std::string& path, bool* ok) {
  FILE* f = std::fopen(path.c_str(), "rb");
  *ok = f != nullptr;
  std::string text;
  if (!f) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

void MakeDirs(const std::string& path) {
  std::string at;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!at.empty()) mkdir(at.c_str(), 0755);
    }
    if (i < path.size()) at.push_back(path[i]);
  }
}

void RemoveIfThere(const std::string& path) { unlink(path.c_str()); }

RunResult RunOnce(const std::vector<Program>& programs, const Variant& v,
                  const std::vector<TrialPlan>& plan, const std::string& load, int repeat,
                  const std::string& outDir) {
  RunResult rr{load, v.name, repeat, {}};
  std::string stimuli;
  for (auto& t : plan)
    stimuli += t.word + "\r\n" + std::to_string(t.answer) + "\r\n1\r\n" +
               std::to_string(&t - plan.data() + 1) + "\r\n";

  std::vector<Session> sessions(programs.size());
  for (size_t i = 0; i < programs.size(); ++i) {
    Session& s = sessions[i];
    s.program = programs[i];
    s.dir = outDir + "/runs/" + load + "-" + v.name + "-r" + std::to_string(repeat) + "/" +
            programs[i].label;
    MakeDirs(s.dir);
    RemoveIfThere(s.dir + "/" + rtbench::ResultsFileName(kName, kSubject));
    FILE* f = std::fopen((s.dir + "/" + kStimulusFile).c_str(), "wb");
    if (!f) {
      Fail(s, "cannot write the stimulus file");
      continue;
    }
    std::fwrite(stimuli.data(), 1, stimuli.size(), f);
    std::fclose(f);
    Spawn(s, v);
  }

  for (size_t t = 0; t < plan.size(); ++t) {
    for (size_t k = 0; k < sessions.size(); ++k) {
      // Alternate the order so that no program always follows the same one.
      size_t i = (t % 2 == 0) ? k : sessions.size() - 1 - k;
      Session& s = sessions[i];
      if (s.failed) continue;
      if (!AwaitText(s, "*", 10 * kSecondNs)) {
        Fail(s, t == 0 ? "no fixation star (not working yet?)" : "no fixation star at trial " +
                                                                      std::to_string(t + 1));
        continue;
      }
      // The subject takes a moment: the program is then waiting for the key.
      usleep(5000);
      Drain(s, nullptr);
      s.out.clear();
      int64_t spaceBefore = NowNs();
      if (!WriteByte(s.fd, ' ')) {
        Fail(s, "space write failed");
        continue;
      }
      int64_t space = NowNs();
      int64_t onset = 0, onsetBlind = 0;
      if (!SpinForText(s, plan[t].word, 10 * kSecondNs, &onset, &onsetBlind)) {
        Fail(s, "no stimulus at trial " + std::to_string(t + 1));
        continue;
      }
      SpinUntil(onset + plan[t].delayNs);
      int64_t before = NowNs();
      if (!WriteByte(s.fd, plan[t].answer > 0 ? 'l' : 's')) {
        Fail(s, "key write failed");
        continue;
      }
      int64_t key = NowNs();
      s.spaceNs.push_back(space);
      s.onsetNs.push_back(onset);
      s.keyNs.push_back(key);
      s.keyWriteCostNs.push_back(key - before);
      s.blindNs.push_back(std::max({onsetBlind, space - spaceBefore, key - before}));
      s.out.clear();
    }
  }

  for (Session& s : sessions) {
    ProgramResult pr;
    pr.label = s.program.label;
    if (s.fd >= 0) {
      if (!s.failed && !AwaitText(s, "Finished.", 10 * kSecondNs))
        Fail(s, "no closing message");
      int status = Reap(s, s.failed ? 0 : 5 * kSecondNs);
      if (!s.failed && status != 0) Fail(s, "exit status " + std::to_string(status));
    }
    if (!s.failed) {
      bool ok = false;
      std::string text =
          ReadWholeFile(s.dir + "/" + rtbench::ResultsFileName(kName, kSubject), &ok);
      std::vector<std::string> lines = SplitCrLf(text);
      if (!ok) Fail(s, "no results file");
      else if (lines.size() != 7 * plan.size())
        Fail(s, "results file has " + std::to_string(lines.size()) + " lines, expected " +
                    std::to_string(7 * plan.size()));
      for (size_t t = 0; !s.failed && t < plan.size(); ++t) {
        const std::string* r = &lines[7 * t];
        if (std::atoi(r[0].c_str()) != int(t + 1) || r[2] != "1" ||
            std::atoi(r[5].c_str()) != int(t + 1) || r[6] != " ") {
          Fail(s, "unexpected record for trial " + std::to_string(t + 1));
          break;
        }
        double recorded = std::atof(r[1].c_str());
        double interval = double(s.keyNs[t] - s.onsetNs[t]) / 1e6;
        pr.recordedMs.push_back(recorded);
        pr.intervalMs.push_back(interval);
        pr.delayMs.push_back(double(plan[t].delayNs) / 1e6);
        pr.error.push_back(recorded - interval);
        pr.rateShare.push_back(s.program.label == "wordrt" ? interval * (rtbench::kRateFactor - 1)
                                                           : 0.0);
        pr.excess.push_back(double(s.onsetNs[t] - s.spaceNs[t]) / 1e6 - v.computedWaitMs);
        pr.blindMs.push_back(double(s.blindNs[t]) / 1e6);
      }
      if (!s.keyWriteCostNs.empty()) {
        std::vector<double> c(s.keyWriteCostNs.begin(), s.keyWriteCostNs.end());
        pr.keyWriteCostMedianUs = Summarise(c).median / 1e3;
      }
    }
    if (s.failed) {
      if (s.fd >= 0) Reap(s, 0);
      pr = ProgramResult{};
      pr.label = s.program.label;
      pr.failure = s.failure;
    }
    rr.programs.push_back(pr);
  }
  return rr;
}

// ---- Report ----------------------------------------------------------------

std::string Row(const std::string& head, const Summary& s) {
  char line[256];
  std::snprintf(line, sizeof line, "%-38s %5zu %8.4f %7.4f %8.4f %8.4f %8.4f %8.4f\n",
                head.c_str(), s.n, s.mean, s.sd, s.median, s.p95, s.p99, s.max);
  return line;
}

const ProgramResult* Find(const RunResult& r, const std::string& label) {
  for (auto& p : r.programs)
    if (p.label == label && p.failure.empty()) return &p;
  return nullptr;
}

std::string Verdict(bool ok) { return ok ? "met" : "MISSED"; }

// The table of one run, and wordrt against the floor with the targets.
std::string Report(const RunResult& r) {
  std::string text;
  char line[512];
  std::snprintf(line, sizeof line, "\n== %s, %s, run %d ==\n", r.load.c_str(), r.variant.c_str(),
                r.repeat);
  text += line;
  text += "quantity (ms)                              n     mean      sd   median      p95      p99      max\n";
  for (auto& p : r.programs) {
    if (!p.failure.empty()) {
      text += p.label + ": not measured: " + p.failure + "\n";
      continue;
    }
    text += Row(p.label + " error", Summarise(Clean(p, p.error)));
    if (p.label == "wordrt") {
      std::vector<double> corrected;
      for (size_t i = 0; i < p.error.size(); ++i) corrected.push_back(p.error[i] - p.rateShare[i]);
      text += Row(p.label + " error less the 18.645 rate", Summarise(Clean(p, corrected)));
    }
    text += Row(p.label + " space to onset - waits", Summarise(Clean(p, p.excess)));
  }
  const ProgramResult* w = Find(r, "wordrt");
  const ProgramResult* f = Find(r, "floor");
  if (w && f) {
    Summary ws = Summarise(Clean(*w, w->error)), fs = Summarise(Clean(*f, f->error));
    Summary rate = Summarise(Clean(*w, w->rateShare));
    double meanDiff = ws.mean - fs.mean;
    double rest = meanDiff - rate.mean;
    Summary we = Summarise(Clean(*w, w->excess)), fe = Summarise(Clean(*f, f->excess));
    std::vector<double> rel;
    for (double x : Clean(*w, w->excess)) rel.push_back(x - fe.median);
    Summary rs = Summarise(rel);
    std::snprintf(line, sizeof line,
                  "wordrt - floor: mean %+.4f (rate 18.645 alone %+.4f, rest %+.4f: target |rest| <= 0.03, %s)\n"
                  "                sd %+.4f (target <= 0.03, %s)   p99 %+.4f (target <= 0.1, %s)\n"
                  "                waits: p99 %+.4f above the floor's (target <= 0.1, %s);"
                  " medians %+.4f vs %+.4f, wordrt p99 over the floor's median %+.4f\n",
                  meanDiff, rate.mean, rest, Verdict(std::fabs(rest) <= 0.03).c_str(),
                  ws.sd - fs.sd, Verdict(ws.sd - fs.sd <= 0.03).c_str(), ws.p99 - fs.p99,
                  Verdict(ws.p99 - fs.p99 <= 0.1).c_str(), we.p99 - fe.p99,
                  Verdict(we.p99 - fe.p99 <= 0.1).c_str(), we.median, fe.median, rs.p99);
    text += line;
    // The shared machine's rare scheduler tails (a tick is about 4 ms) swamp
    // means and SDs; the core of each distribution, within 0.5 ms of its
    // median, shows the program's own share.
    std::vector<double> wc = Clean(*w, w->error), fc = Clean(*f, f->error);
    for (size_t i = 0, k = 0; i < w->error.size(); ++i)
      if (w->blindMs[i] <= kDisturbedMs) wc[k++] -= w->rateShare[i];
    auto core = [](const std::vector<double>& v, size_t* tails) {
      double m = Summarise(v).median;
      std::vector<double> kept;
      for (double x : v)
        if (std::fabs(x - m) <= 0.5) kept.push_back(x);
      *tails = v.size() - kept.size();
      return Summarise(kept);
    };
    size_t wt = 0, ft = 0;
    Summary wcs = core(wc, &wt), fcs = core(fc, &ft);
    std::snprintf(line, sizeof line,
                  "  core (within 0.5 ms of the median; tails wordrt %zu, floor %zu), wordrt less the rate:\n"
                  "                median %+.4f  mean %+.4f  sd %+.4f  p99 %+.4f  (wordrt - floor)\n",
                  wt, ft, wcs.median - fcs.median, wcs.mean - fcs.mean, wcs.sd - fcs.sd,
                  wcs.p99 - fcs.p99);
    text += line;
  }
  for (auto& p : r.programs)
    if (p.failure.empty()) {
      std::snprintf(line, sizeof line,
                    "%s: key write takes %.1f us (median); %zu of %zu trials left out, the harness "
                    "itself away > %.1f ms\n",
                    p.label.c_str(), p.keyWriteCostMedianUs,
                    p.error.size() - Clean(p, p.error).size(), p.error.size(), kDisturbedMs);
      text += line;
    }
  return text;
}

std::string Csv(const std::vector<RunResult>& runs) {
  std::string text = "load,variant,run,program,trial,delay_ms,interval_ms,recorded_ms,error_ms,space_to_onset_minus_waits_ms,harness_away_ms\n";
  char line[256];
  for (auto& r : runs)
    for (auto& p : r.programs)
      for (size_t i = 0; i < p.error.size(); ++i) {
        std::snprintf(line, sizeof line, "%s,%s,%d,%s,%zu,%.3f,%.6f,%.1f,%.6f,%.6f,%.6f\n",
                      r.load.c_str(), r.variant.c_str(), r.repeat, p.label.c_str(), i + 1,
                      p.delayMs[i], p.intervalMs[i], p.recordedMs[i], p.error[i], p.excess[i],
                      p.blindMs[i]);
        text += line;
      }
  return text;
}

// Histograms of the error: one row per load and variant, the programs side by
// side on one axis. Values beyond the axis are counted in its last bin.
std::string Svg(const std::vector<RunResult>& runs) {
  const int panelW = 360, panelH = 200, margin = 50, bins = 60;
  size_t cols = 1;
  for (auto& r : runs) cols = std::max(cols, r.programs.size());
  int width = int(cols) * (panelW + margin) + margin;
  int height = int(runs.size()) * (panelH + margin + 30) + margin;
  std::string svg;
  char buf[512];
  std::snprintf(buf, sizeof buf,
                "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' "
                "font-family='sans-serif' font-size='11'>\n<rect width='100%%' height='100%%' fill='white'/>\n",
                width, height);
  svg += buf;
  const char* colours[] = {"#c0392b", "#2471a3", "#7d3c98", "#148f77"};
  for (size_t ri = 0; ri < runs.size(); ++ri) {
    const RunResult& r = runs[ri];
    double lo = 1e9, hi = -1e9;
    for (auto& p : r.programs) {
      std::vector<double> v = Clean(p, p.error);
      if (v.empty()) continue;
      std::sort(v.begin(), v.end());
      lo = std::min(lo, v.front());
      hi = std::max(hi, Quantile(v, 0.995));
    }
    if (lo > hi) continue;
    lo = std::floor(lo * 20) / 20;
    hi = std::ceil(hi * 20) / 20 + 0.05;
    double bw = (hi - lo) / bins;
    int top = margin + int(ri) * (panelH + margin + 30);
    for (size_t pi = 0; pi < r.programs.size(); ++pi) {
      const ProgramResult& p = r.programs[pi];
      int left = margin + int(pi) * (panelW + margin);
      std::snprintf(buf, sizeof buf, "<text x='%d' y='%d' font-weight='bold'>%s, %s, run %d: %s</text>\n",
                    left, top - 8, r.load.c_str(), r.variant.c_str(), r.repeat, p.label.c_str());
      svg += buf;
      std::snprintf(buf, sizeof buf,
                    "<rect x='%d' y='%d' width='%d' height='%d' fill='none' stroke='#888'/>\n", left,
                    top, panelW, panelH);
      svg += buf;
      std::vector<double> errors = Clean(p, p.error);
      if (errors.empty()) {
        std::snprintf(buf, sizeof buf, "<text x='%d' y='%d'>not measured</text>\n", left + 10,
                      top + 20);
        svg += buf;
        continue;
      }
      std::vector<int> count(bins, 0);
      for (double x : errors) {
        int b = int((x - lo) / bw);
        count[size_t(std::clamp(b, 0, bins - 1))]++;
      }
      int peak = *std::max_element(count.begin(), count.end());
      for (int b = 0; b < bins; ++b) {
        if (!count[size_t(b)]) continue;
        double h = double(panelH - 20) * count[size_t(b)] / peak;
        std::snprintf(buf, sizeof buf,
                      "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='%s'/>\n",
                      left + double(panelW) * b / bins, top + panelH - h,
                      double(panelW) / bins - 0.5, h, colours[pi % 4]);
        svg += buf;
      }
      for (int k = 0; k <= 4; ++k) {
        double x = lo + (hi - lo) * k / 4;
        std::snprintf(buf, sizeof buf, "<text x='%.1f' y='%d' text-anchor='middle'>%.2f</text>\n",
                      left + double(panelW) * k / 4, top + panelH + 14, x);
        svg += buf;
      }
      Summary s = Summarise(errors);
      std::snprintf(buf, sizeof buf,
                    "<text x='%d' y='%d'>error ms: n %zu, median %.3f, sd %.3f, p99 %.3f, max %.3f</text>\n",
                    left, top + panelH + 28, s.n, s.median, s.sd, s.p99, s.max);
      svg += buf;
    }
  }
  svg += "</svg>\n";
  return svg;
}

void WriteFile(const std::string& path, const std::string& text) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "rt_accuracy: cannot write %s\n", path.c_str());
    return;
  }
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string Dirname(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// path made absolute (the children run in their own directories).
std::string Absolute(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string result = real;
  std::free(real);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = Dirname(argv[0]);
  std::string wordrt = self + "/../../wordrt";
  std::string floorPath = self + "/rt_floor";
  std::string outDir = "rt-accuracy-results";
  std::string loadMode = "both", variantMode = "both";
  int trials = 300, repeats = 1;
  unsigned seed = 20240601;
  bool pollFloor = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "rt_accuracy: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--wordrt") wordrt = next();
    else if (a == "--floor") floorPath = next();
    else if (a == "--trials") trials = std::max(1, std::atoi(next().c_str()));
    else if (a == "--load") loadMode = next();
    else if (a == "--variant") variantMode = next();
    else if (a == "--repeat") repeats = std::max(1, std::atoi(next().c_str()));
    else if (a == "--out") outDir = next();
    else if (a == "--seed") seed = unsigned(std::atol(next().c_str()));
    else if (a == "--no-poll-floor") pollFloor = false;
    else {
      std::fprintf(stderr,
                   "usage: rt_accuracy [--wordrt PATH] [--floor PATH] [--trials N]\n"
                   "  [--load idle|loaded|both] [--variant nodots|defaults|both] [--repeat R]\n"
                   "  [--out DIR] [--seed S] [--no-poll-floor]\n");
      return 2;
    }
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::atexit(KillChildren);
  wordrt = Absolute(wordrt);
  floorPath = Absolute(floorPath);
  MakeDirs(outDir);

  std::vector<Program> programs = {{"wordrt", wordrt, {}}, {"floor", floorPath, {}}};
  if (pollFloor) programs.push_back({"floor-poll", floorPath, {"-poll"}});

  std::vector<Variant> variants;
  if (variantMode == "nodots" || variantMode == "both")
    variants.push_back({"nodots", {"-nodots", "-iti", "100", "-delay", "0"},
                        rtbench::WaitMeanMs(100) + rtbench::WaitMeanMs(0)});
  if (variantMode == "defaults" || variantMode == "both")
    variants.push_back({"defaults", {},
                        rtbench::WaitMeanMs(500) + rtbench::WaitMeanMs(0) + rtbench::WaitMeanMs(90)});
  std::vector<std::string> loads;
  if (loadMode == "idle" || loadMode == "both") loads.push_back("idle");
  if (loadMode == "loaded" || loadMode == "both") loads.push_back("loaded");
  if (variants.empty() || loads.empty()) {
    std::fprintf(stderr, "rt_accuracy: unknown --load or --variant\n");
    return 2;
  }
  int cores = int(sysconf(_SC_NPROCESSORS_ONLN));

  // The same words, answers and delays for every program; the delays are
  // stratified over 150 to 650 ms and shuffled.
  std::mt19937_64 rng(seed);
  std::vector<TrialPlan> plan;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int t = 0; t < trials; ++t) {
    char word[16];
    std::snprintf(word, sizeof word, "w%04d", t + 1);
    double delayMs = 150.0 + 500.0 * (t + unit(rng)) / trials;
    plan.push_back({word, int(rng() & 1), int64_t(delayMs * 1e6)});
  }
  std::vector<int64_t> delays;
  for (auto& p : plan) delays.push_back(p.delayNs);
  std::shuffle(delays.begin(), delays.end(), rng);
  for (size_t t = 0; t < plan.size(); ++t) plan[t].delayNs = delays[t];

  std::printf("rt_accuracy: %d trials, %d cores, wordrt %s, floor %s, out %s\n", trials, cores,
              wordrt.c_str(), floorPath.c_str(), outDir.c_str());
  std::printf("errors in ms: recorded reaction time - (key write - onset); recorded times carry\n"
              "one decimal (rounding alone: uniform +-0.05 ms, sd 0.029), wordrt's also 53.6 us units.\n");
  std::fflush(stdout);
  std::vector<RunResult> runs;
  std::string table;
  for (int rep = 1; rep <= repeats; ++rep)
    for (auto& load : loads)
      for (auto& v : variants) {
        std::vector<pid_t> busy;
        if (load == "loaded") busy = StartLoad(cores);
        RunResult r = RunOnce(programs, v, plan, load, rep, outDir);
        StopLoad(busy);
        std::string part = Report(r);
        std::fputs(part.c_str(), stdout);
        std::fflush(stdout);
        table += part;
        runs.push_back(r);
      }
  WriteFile(outDir + "/rt-accuracy.txt", table);
  WriteFile(outDir + "/rt-accuracy-trials.csv", Csv(runs));
  WriteFile(outDir + "/rt-accuracy.svg", Svg(runs));
  std::printf("\nwritten: %s/rt-accuracy.txt, rt-accuracy.svg, rt-accuracy-trials.csv\n",
              outDir.c_str());
  return 0;
}
