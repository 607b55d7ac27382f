// The window's timing through the test compositor, its vblanks in real time:
// for primes of 3 frames at 60 and 144 Hz, how often the frames shown were
// the frames asked and the prime's error in ms (from the compositor's own
// record); the reaction-time error of a key the compositor stamps 300 ms after
// the onset frame's vblank (median and p99); idle and with every core busy.
// Then start-up to the first frame, and wordrt's memory and buffers over
// 1,000 trials.
//
//   window_timing [TRIALS]   (200 by default)
#include <linux/input-event-codes.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/window/windowrun.h"

using testcomp::TestCompositor;
using testcomp::Vblank;
using windowrun::Row;

namespace {

// The whole row must match, 39 blanks and then the star, so a star beside other text does not
// count as the fixation.
bool Fixation(const std::string& t) {
  const std::string star = std::string(39, ' ') + "*";
  return Row(t, 12) == star;
}

// Pressed and released at one time.
void Press(TestCompositor& comp, uint32_t key, testcomp::When when) {
  comp.Key(key, true, when);
  comp.Key(key, false, when);
}

// Each trial is five lines. The vblank hooks and the prime search look for exactly these two words
// at fixed columns, so a change of word here needs the same change there.
std::vector<std::string> Trials(int n) {
  std::vector<std::string> lines;
  for (int i = 0; i < n; ++i) lines.insert(lines.end(), {"doctor", "nurse", "1", "5", std::to_string(300 + i)});
  return lines;
}

// Sorts its own copy and takes the nearest rank: of 200 values, q = 0.99 gives 0.99 * 199 + 0.5 =
// 197.51, so index 197. An empty list gives NAN, which the report prints as it is.
double Quantile(std::vector<double> v, double q) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

// Reads the status file word by word until the VmRSS label; the number after it is in kB. Returns
// -1 when the file cannot be read or has no such entry.
long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = 0;
      in >> kb;
      return kb;
    }
  }
  return -1;
}

struct Figures {
  int trials = 0;
  int exact = 0;
  int logAgrees = 0;  // trials whose prime_frames_shown is the compositor's count
  int logMarked = 0;  // trials the log calls wrong, of those not exact
  // Signed: time shown less time asked, so a prime that stays up too long is positive.
  std::vector<double> primeErrorMs;
  std::vector<double> rtErrorMs;
};

Figures RunPrimes(int32_t refreshMhz, int trials, int frames) {
  testcomp::Options o;
  o.refreshMhz = refreshMhz;
  o.paced = false;
  o.keepLastImage = false;
  TestCompositor comp(o);
  comp.SetDecodeHook(windowrun::CellsHook());
  comp.SetVblankHook([&comp](const Vblank& v) {
    // An image that stays up over several vblanks is answered once, at the vblank that brought it.
    if (!v.newContent) return;
    if (Fixation(v.decoded)) Press(comp, KEY_SPACE, testcomp::Now());
    // The key is stamped 300 ms after the vblank that showed the target, so 300.0 is the true
    // reaction time subtracted from the results below.
    if (Row(v.decoded, 12) == std::string(37, ' ') + "nurse") Press(comp, KEY_L, testcomp::AtTime(v.monotonicNs + 300000000));
  });
  // The refresh rate is in millihertz: 60000 gives 16.667 ms and 144000 gives 6.944 ms.
  const double periodMs = 1e6 / refreshMhz;
  windowrun::Run run;
  windowrun::Start(run, &comp,
                   {"-iti", "0", "-prime", std::to_string(std::lround(frames * periodMs)), "-timing", "t.csv"},
                   Trials(trials));
  Figures f;
  if (run.Wait(600000) != 0) {
    std::fprintf(stderr, "window_timing: the run failed: %s\n", run.Stderr().c_str());
    return f;
  }
  // The prime's vblanks from the compositor's record.
  const std::vector<Vblank> vblanks = comp.Vblanks();
  std::vector<long> shownFrames;
  for (size_t i = 0; i < vblanks.size(); ++i) {
    const Vblank& v = vblanks[i];
    // A prime lasts from the vblank that first shows it to the next vblank with new content,
    // whatever that content is. A prime with nothing new after it adds no entry.
    if (!v.newContent || Row(v.decoded, 12) != std::string(36, ' ') + "doctor") continue;
    for (size_t j = i + 1; j < vblanks.size(); ++j) {
      if (!vblanks[j].newContent) continue;
      const double shownMs = static_cast<double>(vblanks[j].monotonicNs - v.monotonicNs) / 1e6;
      f.primeErrorMs.push_back(shownMs - frames * periodMs);
      // At 144 Hz a prime shown for 27.78 ms counts as 4 frames, so it is not exact and its error
      // is 6.94 ms.
      shownFrames.push_back(std::lround(shownMs / periodMs));
      if (std::lround(shownMs / periodMs) == frames) ++f.exact;
      break;
    }
  }
  const std::vector<std::string> results = windowrun::Lines(run.File("dummydat.s00"));
  // A results record is seven lines with the reaction time on the second, hence indices 1, 8, 15
  // and so on.
  for (size_t r = 1; r < results.size(); r += 7) f.rtErrorMs.push_back(std::stod(results[r]) - 300.0);
  f.trials = static_cast<int>(f.primeErrorMs.size());
  const auto rows = windowrun::TimingRows(run.File("t.csv"));
  // Log rows and measured primes are paired by position, which relies on both being in trial
  // order; the loop ends with the shorter list.
  for (size_t t = 0; t < rows.size() && t < shownFrames.size(); ++t) {
    if (windowrun::Field(rows[t], "prime_frames_shown") == std::to_string(shownFrames[t])) ++f.logAgrees;
    if (shownFrames[t] != frames && windowrun::Field(rows[t], "frames") == "wrong") ++f.logMarked;
  }
  return f;
}

void Report(const char* load, int32_t refreshMhz, const Figures& f) {
  // Absolute values keep short and long primes from cancelling out in the median, and make the
  // worst case the largest miss in either direction. The reaction-time errors keep their sign.
  std::vector<double> absPrime;
  for (double e : f.primeErrorMs) absPrime.push_back(std::fabs(e));
  std::printf("%-7s %3d Hz  trials %4d  frames exact %4d  log agrees %4d  misses marked %3d of %3d  "
              "prime error ms median %.3f worst %.3f  RT error ms median %.3f p99 %.3f\n",
              load, refreshMhz / 1000, f.trials, f.exact, f.logAgrees, f.logMarked, f.trials - f.exact,
              Quantile(absPrime, 0.5),
              absPrime.empty() ? NAN : *std::max_element(absPrime.begin(), absPrime.end()),
              Quantile(f.rtErrorMs, 0.5), Quantile(f.rtErrorMs, 0.99));
  std::fflush(stdout);
}

std::vector<pid_t> LoadEveryCore() {
  std::vector<pid_t> pids;
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  for (long i = 0; i < n; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      // The volatile counter keeps the endless loop doing real work. The child never leaves it, so
      // it runs until StopLoad kills it.
      volatile unsigned spin = 0;
      for (;;) spin = spin + 1u;
    }
    pids.push_back(pid);
  }
  return pids;
}

void StopLoad(const std::vector<pid_t>& pids) {
  // All children are killed before the first wait, so none keeps a core busy while another is
  // being reaped; the waits then leave no zombies.
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
}

void StartupAndMemory(int trials) {
  testcomp::Options o;
  o.keepLastImage = false;
  TestCompositor comp(o);
  comp.SetDecodeHook(windowrun::CellsHook());
  // Counts the targets shown. The vblank hook raises it while the loops below poll it, hence the
  // atomic.
  std::atomic<int> done{0};
  comp.SetVblankHook([&](const Vblank& v) {
    if (!v.newContent) return;
    if (Fixation(v.decoded)) Press(comp, KEY_SPACE, testcomp::Now());
    if (Row(v.decoded, 12) == std::string(37, ' ') + "nurse") {
      ++done;
      Press(comp, KEY_L, testcomp::Now());
    }
  });
  windowrun::Run run;
  // Taken before the launch, so the start-up figure includes creating the process.
  const auto start = std::chrono::steady_clock::now();
  windowrun::Start(run, &comp, {"-iti", "0", "-prime", "17"}, Trials(trials));
  comp.WaitMapped();
  const double startupMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  while (done < 50) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const long early = RssKb(run.pid);
  const int buffersEarly = comp.BuffersAlive();
  while (done < trials - 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const long late = RssKb(run.pid);
  const int buffersLate = comp.BuffersAlive();
  const int status = run.Wait(600000);
  std::printf("start-up to the first frame shown: %.1f ms\n", startupMs);
  std::printf("%d trials: wordrt RSS %ld kB after 50, %ld kB after %d; buffers alive %d and %d; exit %d\n", trials,
              early, late, trials - 5, buffersEarly, buffersLate, status);
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::atoi(argv[1]) : 200;
  for (const char* load : {"idle", "loaded"}) {
    std::vector<pid_t> pids;
    if (std::string(load) == "loaded") pids = LoadEveryCore();
    // Each load runs both refresh rates with primes of 3 frames. The busy processes start before
    // the first run and stop after the second, so the start-up and memory figures are taken
    // without them.
    for (int32_t refresh : {60000, 144000}) Report(load, refresh, RunPrimes(refresh, trials, 3));
    StopLoad(pids);
  }
  StartupAndMemory(1000);
}
