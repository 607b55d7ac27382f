/*
 * Measures how far the reaction times a program records lie from the true ones, by playing the
 * subject on a pseudo-terminal. A plan fixes each trial's word, answer and key delay, and the run
 * hands the same plan to every program and gives them turns within each trial. Per turn it waits
 * for the star, sends a space, spins until the word arrives, waits out the delay and sends the
 * key, timestamping each step. After the last trial it reaps the programs, reads their results
 * files and turns both sets of times into per-trial errors. Forked processes are kept in one
 * shared table, so that an interrupted run can still kill them.
 */
#include "kit/selftest/rtmeasure.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "kit/base/file.h"
#include "kit/pty/session.h"
#include "kit/selftest/protocol.h"
#include "kit/wordrt/wordrtfiles.h"

namespace rtmeasure {

namespace {

// Name and subject together give the results file's name, so the deletion before a run, the
// program's arguments and the reading afterwards must all use these same two values.
constexpr const char* kName = "rtacc";
constexpr const char* kSubject = "01";
constexpr const char* kStimulusFile = "stimuli.dat";
constexpr int64_t kSecondNs = 1000000000;
constexpr int kSecondMs = 1000;

// ---- Children that must not be left behind ---------------------------------

// A fixed table, so that a signal handler can walk it.
constexpr int kMaxLive = 256;
// Zero marks a free slot, which is also how static storage starts out. The slots are atomic
// because a handler may read them while normal code is changing one.
std::atomic<pid_t> liveChildren[kMaxLive];

void Remember(pid_t pid) {
  for (auto& slot : liveChildren) {
    // A failed exchange overwrites this variable with the pid found in the slot, so it has to be
    // zero again for each slot.
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void Forget(pid_t pid) {
  for (auto& slot : liveChildren) {
    pid_t p = pid;
    if (slot.compare_exchange_strong(p, 0)) return;
  }
}

// ---- One program's session -------------------------------------------------

struct Session {
  Program program;
  PtySession pty;
  size_t mark = 0;  // transcript offset from which text is looked for
  bool failed = false;
  std::string failure;
  std::vector<int64_t> spaceNs, onsetNs, keyNs, keyWriteCostNs;
  std::vector<int64_t> blindNs;  // longest moment the harness itself was away
};

void Fail(Session& s, const std::string& why) {
  // The first reason is kept, since later failures of the same session tend to follow from it.
  if (!s.failed) {
    s.failed = true;
    s.failure = why;
  }
}

bool SeenSinceMark(const Session& s, const std::string& text) {
  return s.pty.transcript.find(text, s.mark) != std::string::npos;
}

// Waits, blocking in poll, until text has arrived since the mark.
bool AwaitText(Session& s, const std::string& text, int timeoutMs) {
  return WaitUntil(s.pty, [&] { return SeenSinceMark(s, text); }, timeoutMs);
}

// Spins on non-blocking reads of the master until text has arrived since the
// mark; onsetNs is the moment the read that completed it returned. blindNs is
// how long the harness was not looking just then: from the end of the read
// before it to the timestamp (a preempted harness shows here, not in the
// program).
bool SpinForText(Session& s, const std::string& text, int64_t timeoutNs, int64_t* onsetNs,
                 int64_t* blindNs) {
  int64_t deadline = MonotonicNs() + timeoutNs;
  int64_t lookedNs = MonotonicNs();
  for (unsigned spins = 0;; ++spins) {
    size_t before = s.pty.transcript.size();
    long n = ReadTerminal(s.pty);
    if (n > 0) {
      int64_t t = s.pty.lastReadNs;
      *blindNs = t - lookedNs;
      // The word may be split over two reads, so the search backs up by its length less one. With
      // 100 bytes held before this read and "w0001" wanted, it starts at 96 and finds a word whose
      // first four bytes came earlier. It does not go back past the mark, where older output could
      // match.
      size_t from = std::max(s.mark, before >= text.size() ? before - text.size() + 1 : size_t{0});
      if (s.pty.transcript.find(text, from) != std::string::npos) {
        *onsetNs = t;
        return true;
      }
      lookedNs = MonotonicNs();
      continue;
    }
    if (n < 0) return false;
    int64_t t = MonotonicNs();
    lookedNs = t;
    // The deadline is tested on an empty read whose spin count is a multiple of 1024, so the
    // timeout is approximate and can be overrun slightly.
    if ((spins & 1023) == 0 && t > deadline) return false;
  }
}

void SpinUntil(int64_t endNs) {
  while (MonotonicNs() < endNs) {
  }
}

// Waits for the child to end (killing it after timeoutMs); its exit status,
// or -1 when it did not exit normally.
int Reap(Session& s, int timeoutMs) {
  if (!WaitForExit(s.pty, timeoutMs)) {
    SendSignal(s.pty, SIGKILL);
    WaitForExit(s.pty, 5 * kSecondMs);
  }
  // Forgotten after the wait, not before: until then an interrupt must still find the child in the
  // table, and afterwards the system may give its pid to another process.
  Forget(s.pty.pid);
  int code = ExitCode(s.pty);
  return code >= 0 ? code : -1;
}

// SplitMix64: small, fully specified, the same on every machine.
struct SplitMix64 {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1) from the top 53 bits.
  double Unit() { return double(Next() >> 11) * 0x1.0p-53; }
  // Uniform in [0, bound), bound > 0, without modulo bias (rejection).
  uint64_t Below(uint64_t bound) {
    // The limit is a multiple of bound, so each remainder is equally likely below it. For bound
    // 10, UINT64_MAX leaves remainder 5, and the six highest values are drawn again.
    uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
      uint64_t x = Next();
      if (x < limit) return x % bound;
    }
  }
};

}  // namespace

// Interpolates linearly between neighbouring ranks; the input must be in ascending order, and an
// empty one gives NaN. For five values and q = 0.95 the position is 3.8, so the result is 0.2 of
// sorted[3] plus 0.8 of sorted[4].
double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return NAN;
  double pos = q * double(sorted.size() - 1);
  size_t i = size_t(pos);
  double f = pos - double(i);
  return (i + 1 < sorted.size()) ? sorted[i] * (1 - f) + sorted[i + 1] * f : sorted[i];
}

// Takes its argument by value because it sorts it; the caller's per-trial order stays intact. The
// deviation divides by n - 1, and a single value gives 0.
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

// Values must be indexed by trial like p.blindMs, because the trial's blind time decides whether
// its value is kept.
std::vector<double> Clean(const ProgramResult& p, const std::vector<double>& values) {
  std::vector<double> kept;
  for (size_t i = 0; i < values.size(); ++i)
    if (p.blindMs[i] <= kDisturbedMs) kept.push_back(values[i]);
  return kept;
}

std::vector<TrialPlan> MakePlan(int trials, uint64_t seed, double minDelayMs, double maxDelayMs) {
  SplitMix64 rng{seed};
  std::vector<TrialPlan> plan;
  for (int t = 0; t < trials; ++t) {
    char word[16];
    std::snprintf(word, sizeof word, "w%04d", t + 1);
    // Cuts the delay range into as many equal slices as there are trials and draws once in each,
    // so even a short run covers the range evenly. With 4 trials over 200 to 600 ms, t = 1 and a
    // draw of 0.5 give 350 ms.
    double delayMs = minDelayMs + (maxDelayMs - minDelayMs) * (t + rng.Unit()) / trials;
    plan.push_back({word, int(rng.Next() >> 63), int64_t(delayMs * 1e6)});
  }
  // Fisher-Yates over the delays alone: words and answers keep their order.
  for (size_t i = plan.size(); i > 1; --i) {
    // The slices were filled in ascending order, so without this shuffle the delay would grow with
    // the trial number. j may equal i - 1, which lets an element stay in place.
    size_t j = size_t(rng.Below(i));
    std::swap(plan[i - 1].delayNs, plan[j].delayNs);
  }
  return plan;
}

Variant NoDotsVariant() {
  // The last member must match the waits these arguments cause between space and word. Without
  // dots there is no dot wait, and a delay of 0 adds nothing, which leaves about 99.47 ms.
  return {"nodots", {"-nodots", "-iti", "100", "-delay", "0"},
          rtbench::WaitMeanMs(100) + rtbench::WaitMeanMs(0)};
}

Variant DefaultsVariant() {
  // No arguments are passed, so the sum rests on the programs' own defaults of 500, 0 and 90 ms,
  // about 589.0 ms in true time.
  return {"defaults", {},
          rtbench::WaitMeanMs(500) + rtbench::WaitMeanMs(0) + rtbench::WaitMeanMs(90)};
}

RunResult RunOnce(const std::vector<Program>& programs, const Variant& v,
                  const std::vector<TrialPlan>& plan, const std::string& load, int repeat,
                  const std::string& outDir) {
  RunResult rr{load, v.name, repeat, {}};
  // Four CR LF lines per trial: word, answer, a constant condition and the trial number as tag.
  // The tag comes back in the results, where it is checked.
  std::string stimuli;
  for (auto& t : plan)
    stimuli += t.word + "\r\n" + std::to_string(t.answer) + "\r\n1\r\n" +
               std::to_string(&t - plan.data() + 1) + "\r\n";

  std::vector<std::unique_ptr<Session>> sessions;
  for (const Program& program : programs) {
    sessions.push_back(std::make_unique<Session>());
    Session& s = *sessions.back();
    s.program = program;
    std::string dir = outDir + "/runs/" + load + "-" + v.name + "-r" + std::to_string(repeat) +
                      "/" + program.label;
    MakeDirs(dir);
    // The floor refuses to start when its results file exists, and a leftover file could otherwise
    // be mistaken for this run's.
    unlink((dir + "/" + ResultsFileName(kName, kSubject)).c_str());
    SessionOptions o;
    o.program = program.path;
    o.args = program.leadingArgs;
    for (auto& a : v.args) o.args.push_back(a);
    for (auto& a : program.extraArgs) o.args.push_back(a);
    for (const char* a : {"-name", kName, "-subject", kSubject, "-input", kStimulusFile})
      o.args.push_back(a);
    o.files = {{kStimulusFile, stimuli}};
    o.workDir = dir;
    o.term = "xterm-256color";
    o.withScreen = false;  // the transcript is enough, and feeding a screen costs time
    if (!StartSession(s.pty, o)) {
      Fail(s, s.pty.err);
      continue;
    }
    Remember(s.pty.pid);
  }

  for (size_t t = 0; t < plan.size(); ++t) {
    for (size_t k = 0; k < sessions.size(); ++k) {
      // Alternate the order so that no program always follows the same one.
      size_t i = (t % 2 == 0) ? k : sessions.size() - 1 - k;
      Session& s = *sessions[i];
      if (s.failed) continue;
      if (!AwaitText(s, "*", 10 * kSecondMs)) {
        Fail(s, t == 0 ? "no fixation star (not working yet?)"
                       : "no fixation star at trial " + std::to_string(t + 1));
        continue;
      }
      // The subject takes a moment: the program is then waiting for the key.
      usleep(5000);
      // Drains what is left of the star's screen, so that the mark set next separates it from the
      // output that follows the space.
      while (ReadTerminal(s.pty) > 0) {
      }
      s.mark = s.pty.transcript.size();
      int64_t spaceBefore = MonotonicNs();
      int64_t space = 0;
      if (!WriteKey(s.pty, ' ', &space)) {
        Fail(s, "space write failed");
        continue;
      }
      int64_t onset = 0, onsetBlind = 0;
      if (!SpinForText(s, plan[t].word, 10 * kSecondNs, &onset, &onsetBlind)) {
        Fail(s, "no stimulus at trial " + std::to_string(t + 1));
        continue;
      }
      // The delay actually reached need not be exact, because the error is computed from the
      // measured key time, not from the planned one.
      SpinUntil(onset + plan[t].delayNs);
      int64_t before = MonotonicNs();
      int64_t key = 0;
      // The floor counts 'l' as a right-hand key and 's' as not, which matches how it reads a
      // positive answer. Every response is therefore correct, and the record check below relies on
      // that.
      if (!WriteKey(s.pty, plan[t].answer > 0 ? 'l' : 's', &key)) {
        Fail(s, "key write failed");
        continue;
      }
      // All five vectors grow together once a trial has succeeded, and a failed session gets no
      // more turns, so index t in them belongs to plan[t].
      s.spaceNs.push_back(space);
      s.onsetNs.push_back(onset);
      s.keyNs.push_back(key);
      s.keyWriteCostNs.push_back(key - before);
      s.blindNs.push_back(std::max({onsetBlind, space - spaceBefore, key - before}));
      s.mark = s.pty.transcript.size();
    }
  }

  for (auto& sp : sessions) {
    Session& s = *sp;
    ProgramResult pr;
    pr.label = s.program.label;
    if (s.pty.pid > 0) {
      if (!s.failed && !AwaitText(s, "Finished.", 10 * kSecondMs)) Fail(s, "no closing message");
      // A failed session is given no time to finish; a good one gets 5 seconds. Reaping comes
      // before the results file is read, so the program has finished writing it.
      int status = Reap(s, s.failed ? 0 : 5 * kSecondMs);
      if (!s.failed && status != 0) Fail(s, "exit status " + std::to_string(status));
    }
    if (!s.failed) {
      std::string name = ResultsFileName(kName, kSubject);
      bool ok = FileExists(s.pty, name);
      std::vector<std::string> lines = SplitCrLf(ReadSessionFile(s.pty, name));
      if (!ok) Fail(s, "no results file");
      else if (lines.size() != 7 * plan.size())
        Fail(s, "results file has " + std::to_string(lines.size()) + " lines, expected " +
                    std::to_string(7 * plan.size()));
      for (size_t t = 0; !s.failed && t < plan.size(); ++t) {
        // A record is seven lines: number, time, correctness, answer, condition, tag and a single
        // blank. Trial 3 thus starts at index 14.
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
        // The part of wordrt's error that comes from its unit conversion alone, about -0.041 ms
        // for an interval of 500 ms. It is kept apart so that the report can subtract it.
        pr.rateShare.push_back(s.program.label == "wordrt" ? interval * (rtbench::kRateFactor - 1)
                                                           : 0.0);
        // Time from space to word beyond the computed waits; a word arriving 589.4 ms after the
        // space under the defaults gives about 0.4 ms.
        pr.excess.push_back(double(s.onsetNs[t] - s.spaceNs[t]) / 1e6 - v.computedWaitMs);
        pr.blindMs.push_back(double(s.blindNs[t]) / 1e6);
      }
      if (!s.keyWriteCostNs.empty()) {
        std::vector<double> c(s.keyWriteCostNs.begin(), s.keyWriteCostNs.end());
        pr.keyWriteCostMedianUs = Summarise(c).median / 1e3;
      }
    }
    if (s.failed) {
      if (s.pty.pid > 0 && !s.pty.exited) Reap(s, 0);
      // Drops any partial measurements, so a failed program carries just its label and the reason.
      pr = ProgramResult{};
      pr.label = s.program.label;
      pr.failure = s.failure;
    }
    rr.programs.push_back(pr);
  }
  return rr;
}

std::vector<pid_t> StartLoad(int count) {
  std::vector<pid_t> pids;
  for (int i = 0; i < count; ++i) {
    pid_t p = fork();
    if (p == 0) {
      // The child never leaves this loop and has to be killed; volatile keeps the additions from
      // being optimised away.
      volatile uint64_t x = 0;
      for (;;) x = x + 1;
    }
    if (p > 0) {
      pids.push_back(p);
      Remember(p);
    }
  }
  return pids;
}

void StopLoad(const std::vector<pid_t>& pids) {
  // All are killed before any is waited for, so the load ends at once instead of one process at a
  // time.
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) {
    waitpid(p, nullptr, 0);
    Forget(p);
  }
}

void KillLiveChildren(bool fromSignal) {
  for (auto& slot : liveChildren) {
    pid_t p = slot.load();
    if (p > 0) kill(p, SIGKILL);
  }
  // A handler stops here, without waiting and with the table unchanged. The normal path goes on to
  // empty each slot and reap its child.
  if (fromSignal) return;
  for (auto& slot : liveChildren) {
    pid_t p = slot.exchange(0);
    if (p > 0) waitpid(p, nullptr, 0);
  }
}

void MakeDirs(const std::string& path) {
  std::string at;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      // Creates each prefix in turn: "a/b/c" makes a, a/b and a/b/c. The result is ignored because
      // a directory may already exist, and a leading slash gives an empty prefix, which is
      // skipped.
      if (!at.empty()) mkdir(at.c_str(), 0755);
    }
    if (i < path.size()) at.push_back(path[i]);
  }
}

std::string Absolute(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  // realpath fails for a path that does not exist, for instance, and the path then comes back as
  // given, possibly still relative.
  if (!real) return path;
  std::string result = real;
  std::free(real);
  return result;
}

}  // namespace rtmeasure
