// `wordrt-kit results` and `summary` on a made-up study in the real formats:
// experiments of 50 subjects x 1,000 trials, each subject's results file
// written with the runner's own writer beside the manifest `wordrt-kit lists`
// would have written for it. Measures each command as a whole process (wall
// time, peak memory) a few times and prints the medians, beside a plain read
// of the same files (cat) and, where R and data.table are installed, the same
// summary in data.table (bench/tables/summary_peer.R, one thread).
//
//   tables_bench --kit build/wordrt-kit [--rows 1M|5M|N] [--runs 3] [--dir /tmp]
//                  [--trim RULES] [--no-peer] [--keep]
//   tables_bench --make DIR [--rows N]   (only the files, for other tools)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trialfiles/resultswriter.h"

namespace {

constexpr int kSubjects = 50;
constexpr int kItems = 1000;  // trials per subject
constexpr int kConditions = 4;

// An xorshift generator: the same seed gives the same numbers. A state of 0 would stay 0 through
// every shift and xor, so the + 1 matters: seed 0 starts at state 1.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // The top 53 bits over 2^53, which a double holds exactly, so the result is at least 0 and below
  // 1.
  double Uniform() { return static_cast<double>(Next() >> 11) / 9007199254740992.0; }
  double Normal() {  // Box-Muller
    // Uniform can return 0, whose logarithm is infinite, hence the floor of 1e-12. Each normal
    // value uses up two draws.
    double u = std::max(Uniform(), 1e-12), v = Uniform();
    return std::sqrt(-2 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
};

// Writes the whole file or ends the program with status 2. The close is checked too, since
// buffered bytes may reach the disk only then.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "tables_bench: cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// An item's word: letters from its number, a few with an accent (UTF-8).
std::string Word(int experiment, int item) {
  static const char* const kSyllables[] = {"ba", "ko", "ri", "sen", "tu", "ma", "pel", "dor", "fi", "ga", "lum", "ne"};
  // The number is read off in base 12, lowest digit first, one syllable a digit. Experiment 1,
  // item 1 gives 112648, whose digits 4, 3, 2 make "tusenri"; the item number sets the count of
  // syllables, from 2 to 4.
  uint32_t n = static_cast<uint32_t>(experiment * 7919 + item * 104729);
  std::string word;
  for (int k = 0; k < 2 + item % 3; ++k) {
    word += kSyllables[n % 12];
    n /= 12;
  }
  if (item % 97 == 0) word += "\xC3\xA9";
  return word;
}

// One experiment's folder: per subject a results file and its manifest.
void MakeExperiment(const std::string& folder, int experiment, std::vector<std::string>& files) {
  // A folder that is already there is used again. If it cannot be made, the first WriteFile below
  // ends the program.
  mkdir(folder.c_str(), 0777);
  char name[64];
  std::snprintf(name, sizeof name, "x%04d", experiment);
  // Kept as a string because name is used again for the file names below.
  const std::string code = name;
  for (int subject = 1; subject <= kSubjects; ++subject) {
    // Subjects stay below 1000, so each pair of experiment and subject has a seed of its own, and
    // an experiment's files are the same whatever --rows asks for.
    Random random(static_cast<uint64_t>(experiment) * 1000 + static_cast<uint64_t>(subject));
    std::vector<int> order(kItems);
    for (int k = 0; k < kItems; ++k) order[static_cast<size_t>(k)] = k + 1;
    // A Fisher-Yates shuffle: position k swaps with one from 0 to k, so each item still occurs
    // exactly once per subject.
    for (int k = kItems - 1; k > 0; --k) std::swap(order[static_cast<size_t>(k)], order[random.Next() % (k + 1)]);
    double speed = 520 + 80 * random.Normal();
    // One subject per experiment answers almost at chance, the others make 3 to 7 % errors. In
    // experiment 1 it is subject 2, in experiment 50 subject 1.
    double errorRate = subject == 1 + experiment % kSubjects ? 0.48 : 0.03 + 0.04 * random.Uniform();
    std::string results, manifest = "trial,stimulus,answer,condition,tag,frequency,length,subject,list,seed,kit_version\r\n";
    char text[160];
    for (int t = 1; t <= kItems; ++t) {
      int item = order[static_cast<size_t>(t - 1)];
      // The condition depends on the item alone: items 1 to 4 get 1 to 4, item 5 gets 1 again, so
      // each condition has 250 trials per subject.
      int condition = 1 + (item - 1) % kConditions;
      int16_t answer = condition <= 2 ? 1 : -1;
      // The noise multiplies the subject's speed, which skews the times to the right; the
      // condition adds a fixed 25 ms a step, so condition 4 is 75 ms slower than condition 1.
      double rt = speed * std::exp(0.25 * random.Normal()) + 25 * condition;
      double outlier = random.Uniform();
      // About one trial in a hundred becomes 80 to 180 ms and another one 2000 to 5000 ms, which
      // gives the absolute limits of the default --trim something to cut.
      if (outlier < 0.01) rt = 80 + 100 * random.Uniform();
      else if (outlier > 0.99) rt = 2000 + 3000 * random.Uniform();
      int16_t correct = random.Uniform() < errorRate ? 0 : 1;
      // The formatters fill text and return its length. That argument is evaluated before the
      // call, so text already holds the new value when it is appended here.
      auto line = [&](int length) { results.append(text, static_cast<size_t>(length)) += "\r\n"; };
      // The order of these lines is the file format: trial, time, correct, answer, condition,
      // item. The casts to int16_t lose nothing while kItems stays at or below 32767.
      line(FormatIntegerText(static_cast<int16_t>(t), text));
      line(FormatRealText(rt, text));
      line(FormatIntegerText(correct, text));
      line(FormatIntegerText(answer, text));
      line(FormatIntegerText(static_cast<int16_t>(condition), text));
      line(FormatIntegerText(static_cast<int16_t>(item), text));
      results += " \r\n";
      std::string word = Word(experiment, item);
      // Uses text again, which is free once the trial's lines are in results. Item 11, for
      // example, gets answer -1, condition 3 and frequency 8; subject 5 is back on list 1.
      std::snprintf(text, sizeof text, "%d,%s,%d,%d,%d,%d,%zu,%02d,%d,2024,1.4.0\r\n", t, word.c_str(), answer,
                    condition, item, 1 + (item * 37) % 400, word.size(), subject, 1 + (subject - 1) % 4);
      manifest += text;
    }
    std::snprintf(name, sizeof name, "/%sdat.s%02d", code.c_str(), subject);
    WriteFile(folder + name, results);
    // The results file goes in before its manifest; main picks out the results files by their even
    // positions.
    files.push_back(folder + name);
    std::snprintf(name, sizeof name, "/items-s%02d.manifest.csv", subject);
    WriteFile(folder + name, manifest);
    files.push_back(folder + name);
  }
}

struct Measured {
  double seconds = 0;
  double peakMiB = 0;
  int status = -1;
};

// Runs argv as a process with its standard output to out (or /dev/null) and
// standard error to /dev/null; the wall time and the process's peak memory.
Measured Run(const std::vector<std::string>& args, const std::string& out = "/dev/null") {
  std::vector<char*> argv;
  // execvp wants writable strings, so argv points into this copy, which must not change or go away
  // before the call.
  std::vector<std::string> copy = args;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666), e = open("/dev/null", O_WRONLY);
    dup2(o, 1);
    dup2(e, 2);
    execvp(argv[0], argv.data());
    // Reached only if execvp fails. _exit leaves the output buffers inherited from the parent
    // unflushed, so nothing is printed twice; the 127 shows up as FAILED in Print.
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, where getrusage for all children would carry over
  // the largest peak of earlier runs.
  wait4(pid, &status, 0, &usage);
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Linux gives ru_maxrss in KiB.
  m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

// The median of runs of args (after one warm-up run).
Measured Median(const std::vector<std::string>& args, int runs, const std::string& out = "/dev/null") {
  // Its figures are dropped; it brings the files into the page cache, so that the first counted
  // run is not slowed by the disk.
  Run(args, out);
  std::vector<Measured> all;
  for (int k = 0; k < runs; ++k) all.push_back(Run(args, out));
  // Each field is sorted by itself, so the time and the memory may come from different runs. With
  // 3 runs it takes the second value, with 4 the third. There must be at least one run, which main
  // sees to.
  auto middle = [&](auto field) {
    std::vector<double> v;
    for (const Measured& m : all) v.push_back(field(m));
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  Measured m;
  m.seconds = middle([](const Measured& x) { return x.seconds; });
  m.peakMiB = middle([](const Measured& x) { return x.peakMiB; });
  m.status = 0;
  for (const Measured& x : all) m.status = std::max(m.status, x.status);
  return m;
}

// Takes a plain number or one with a suffix: "1M" is 1000000, "1.5M" 1500000, "250k" 250000. A
// fraction of a row is cut off.
long long ParseRows(const char* text) {
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (*end == 'M' || *end == 'm') value *= 1e6;
  else if (*end == 'k' || *end == 'K') value *= 1e3;
  return static_cast<long long>(value);
}

// The command fails both when Rscript is missing and when library() does not find the package, so
// one status answers for both.
bool HavePeer() {
  return std::system("Rscript -e 'library(data.table)' >/dev/null 2>&1") == 0;
}

// The ratios are m over against: x2.00 time means m took twice as long.
void Print(const char* what, const Measured& m, const Measured* against = nullptr) {
  std::printf("%-48s %7.2f s %8.1f MiB", what, m.seconds, m.peakMiB);
  if (against != nullptr) {
    std::printf("   x%.2f time, x%.2f memory", m.seconds / against->seconds, m.peakMiB / against->peakMiB);
  }
  std::printf("%s\n", m.status == 0 ? "" : "   FAILED");
  // Shows each row as soon as it is measured, even when the output goes to a pipe.
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr,
               "usage: tables_bench --kit PATH [--rows 1M|5M|N] [--runs N] [--dir DIR] [--trim RULES] [--no-peer] "
               "[--keep]\n       tables_bench --make DIR [--rows N] [--kit PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kit, base = "/tmp", make, trim = "abs:200:2000,sd:2.5";
  long long rows = 1000000;
  int runs = 3;
  bool peer = true, keep = false;
  for (int k = 1; k < argc; ++k) {
    std::string a = argv[k];
    // An option that needs a value but stands last matches no branch and ends in Usage.
    bool value = k + 1 < argc;
    if (a == "--kit" && value) kit = argv[++k];
    else if (a == "--dir" && value) base = argv[++k];
    else if (a == "--make" && value) make = argv[++k];
    else if (a == "--rows" && value) rows = ParseRows(argv[++k]);
    else if (a == "--runs" && value) runs = std::max(1, std::atoi(argv[++k]));
    else if (a == "--trim" && value) trim = argv[++k];
    else if (a == "--no-peer") peer = false;
    else if (a == "--keep") keep = true;
    else return Usage();
  }
  if (kit.empty() && make.empty()) return Usage();
  // Rounds up to whole experiments of 50,000 rows: 1,000,000 rows make 20, 1,020,000 make 21.
  int experiments = static_cast<int>((rows + kSubjects * kItems - 1) / (kSubjects * kItems));
  std::string dir = make;
  if (dir.empty()) {
    dir = base + "/wordrt-tables-bench-XXXXXX";
    // mkdtemp writes the final name over the X's in dir itself, so the paths built from dir must
    // come after it.
    if (mkdtemp(dir.data()) == nullptr) return 2;
  } else {
    mkdir(dir.c_str(), 0777);
  }
  std::vector<std::string> files;  // results files and manifests, in turn
  for (int e = 1; e <= experiments; ++e) {
    char folder[32];
    std::snprintf(folder, sizeof folder, "/x%04d", e);
    MakeExperiment(dir + folder, e, files);
  }
  std::vector<std::string> results;
  for (size_t k = 0; k < files.size(); k += 2) results.push_back(files[k]);
  {
    std::string list;
    for (const std::string& f : results) list += f + "\n";
    WriteFile(dir + "/results-files.txt", list);
    list.clear();
    for (const std::string& f : files) list += f + "\n";
    WriteFile(dir + "/all-files.txt", list);
  }
  if (!make.empty()) {
    std::printf("%s: %d experiments of %d subjects x %d trials; the files are listed in %s/results-files.txt "
                "(with their manifests: all-files.txt)\n",
                dir.c_str(), experiments, kSubjects, kItems, dir.c_str());
    // With --make alone the work ends here; with --kit as well, the measurements run on the files
    // in that folder.
    if (kit.empty()) return 0;
  }

  const std::string table = dir + "/table.csv";
  std::vector<std::string> resultsArgs = {kit, "results", "-o", table};
  resultsArgs.insert(resultsArgs.end(), results.begin(), results.end());
  std::vector<std::string> catArgs = {"cat"};
  // cat reads the manifests too, although the results command above is given only the results
  // files.
  catArgs.insert(catArgs.end(), files.begin(), files.end());
  // The summary reads the table that the results runs write, so those must be measured first.
  std::vector<std::string> summaryArgs = {kit, "summary", table, "-o", dir + "/summary", "--trim", trim};

  std::printf("%lld rows: %d experiments x %d subjects x %d trials; medians of %d runs\n",
              static_cast<long long>(experiments) * kSubjects * kItems, experiments, kSubjects, kItems, runs);
  Measured cat = Median(catArgs, runs);
  Print("cat of the results files, manifests", cat);
  Measured res = Median(resultsArgs, runs);
  Print("wordrt-kit results -o table.csv", res, &cat);
  // -o naming the existing table, as a session refreshing its study table does:
  // the table above is there from the runs before.
  struct stat st {};
  if (stat(table.c_str(), &st) != 0) return 1;
  std::printf("%-48s %17.1f MiB\n", "the table", static_cast<double>(st.st_size) / 1048576.0);
  Measured sum = Median(summaryArgs, runs);
  Print(("wordrt-kit summary --trim " + trim).c_str(), sum);
  // Only the two wordrt-kit commands decide the exit status; a failed cat or peer shows just in
  // its row.
  int status = res.status != 0 || sum.status != 0;
  // The peer script is not passed the trim rules, so it is compared only under the default ones. R
  // is started for the check only if --no-peer was not given.
  if (peer && HavePeer() && trim == "abs:200:2000,sd:2.5") {
    std::vector<std::string> peerArgs = {"Rscript", WORDRT_SOURCE_DIR "/bench/tables/summary_peer.R", table,
                                         dir + "/peer"};
    Measured dt = Median(peerArgs, runs);
    Print("data.table (R, one thread)", dt);
    // The summary's figures again, now with data.table as the base: below x1.00 means wordrt-kit
    // needed less.
    Print("wordrt-kit summary against it", sum, &dt);
  } else if (peer) {
    std::printf("(no data.table peer: R with data.table is not installed, or --trim is not the default)\n");
  }
  if (!keep) std::system(("rm -rf '" + dir + "'").c_str());
  else std::printf("kept %s\n", dir.c_str());
  return status;
}
