// Makes results files and their manifests (folders of 100 subjects, one
// experiment each), runs `wordrt-kit results` on all of them, and reports the
// wall time and the kit's peak memory. Layouts with the same number of trials
// per file and more files show that memory does not grow with the file count.
//
//   results_table_bench --kit build/wordrt-kit [--dir /tmp] [--layout FILESxTRIALS ...]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "trialfiles/resultswriter.h"

namespace {

// Measures how the kit's time and memory change with the number of files, and checks that its
// table is complete. For each layout main makes a scratch folder, MakeSubject fills it, RunKit
// runs the kit on the results files as a child process, and CountLines supplies the row count to
// compare with the layout. The folder is deleted before the next layout starts. A failed layout
// does not stop the others but makes the exit status 1.
struct Layout {
  int files = 0;
  int trials = 0;
};

void WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    std::fprintf(stderr, "results_table_bench: cannot write %s\n", path.c_str());
    std::exit(2);
  }
  std::fclose(f);
}

// One subject's run and manifest, with reaction times that vary.
void MakeSubject(const std::string& folder, int experiment, int subject, int trials) {
  std::string results, manifest = "trial,stimulus,answer,condition,tag,frequency,list,seed,kit_version\r\n";
  char text[64];
  // Each file has its own seed, as subject stays below 100: experiment 2, subject 5 gives 206.
  unsigned state = static_cast<unsigned>(experiment * 100 + subject + 1);
  for (int t = 1; t <= trials; ++t) {
    // Linear congruential step that relies on unsigned wrap-around at 2^32. The lowest bits of
    // such a state repeat quickly, so the draws below shift them away.
    state = state * 1103515245u + 12345u;
    int16_t answer = (t % 2) ? 1 : -1;
    int16_t condition = static_cast<int16_t>(1 + t % 4);
    int16_t tag = static_cast<int16_t>(t % 30000);
    // From 350 to just under 1250: 0 to 899 whole ms on top of 350, plus a fraction in
    // thousandths.
    double rt = 350 + (state >> 16) % 900 + ((state >> 4) % 1000) / 1000.0;
    int16_t correct = ((state >> 8) % 100) < 93 ? 1 : 0;
    auto line = [&](int length) { results.append(text, static_cast<size_t>(length)) += "\r\n"; };
    // Trial numbers are written as int16_t, which limits a layout to 32767 trials a file.
    line(FormatIntegerText(static_cast<int16_t>(t), text));
    line(FormatRealText(rt, text));
    line(FormatIntegerText(correct, text));
    line(FormatIntegerText(answer, text));
    line(FormatIntegerText(condition, text));
    line(FormatIntegerText(tag, text));
    results += " \r\n";
    std::snprintf(text, sizeof text, "%d,item%d,%d,%d,%d,%d,%d,42,1.0\r\n", t, tag, answer, condition, tag, t % 97,
                  1 + subject % 4);
    manifest += text;
  }
  // main builds this name again for the kit's arguments; the two formats have to stay the same.
  std::snprintf(text, sizeof text, "/b%04ddat.s%02d", experiment, subject);
  WriteFile(folder + text, results);
  std::snprintf(text, sizeof text, "/items-s%02d.manifest.csv", subject);
  WriteFile(folder + text, manifest);
}

struct Measured {
  double seconds = 0;
  long peakKiB = 0;
  int status = -1;
};

Measured RunKit(const std::string& kit, const std::vector<std::string>& files, const std::string& out) {
  std::vector<std::string> args = {kit, "results", "-o", out};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stderr);  // the kit's closing line per run
    execv(kit.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  // The usage is this child's alone, so an earlier, larger layout does not raise the peak of a
  // later one.
  wait4(pid, &status, 0, &usage);
  Measured m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKiB = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

long CountLines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // Without a table main arrives at -2 rows, which fails its comparison with the layout.
  if (f == nullptr) return -1;
  long lines = 0;
  char chunk[1 << 16];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
    for (size_t k = 0; k < n; ++k) lines += chunk[k] == '\n';
  }
  std::fclose(f);
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kit, base = "/tmp";
  std::vector<Layout> layouts;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--kit") == 0) kit = argv[k + 1];
    else if (std::strcmp(argv[k], "--dir") == 0) base = argv[k + 1];
    else if (std::strcmp(argv[k], "--layout") == 0) {
      Layout l;
      // 1000x100 means 1000 files of 100 trials; a value without both numbers is dropped.
      if (std::sscanf(argv[k + 1], "%dx%d", &l.files, &l.trials) == 2) layouts.push_back(l);
    }
  }
  if (kit.empty()) {
    std::fprintf(stderr, "usage: results_table_bench --kit PATH [--dir DIR] [--layout FILESxTRIALS ...]\n");
    return 2;
  }
  // The first two both make 1,000,000 rows, the second from ten times the files; the last two set
  // 100 and 3000 files beside the first at 1000 trials each.
  if (layouts.empty()) layouts = {{1000, 1000}, {10000, 100}, {100, 1000}, {3000, 1000}};
  std::printf("%8s %8s %10s %9s %12s %s\n", "files", "trials", "rows", "seconds", "peak MiB", "status");
  int worst = 0;
  for (const Layout& l : layouts) {
    std::string dir = base + "/wordrt-results-bench-XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) return 2;
    std::vector<std::string> files;
    for (int f = 0; f < l.files; ++f) {
      // File 250 is experiment 2, subject 50. Subject 0 comes first in each hundred, so the folder
      // exists before its files are written.
      int experiment = f / 100, subject = f % 100;
      std::string folder = dir + "/e" + std::to_string(experiment);
      if (subject == 0) mkdir(folder.c_str(), 0777);
      MakeSubject(folder, experiment, subject, l.trials);
      char name[32];
      std::snprintf(name, sizeof name, "/b%04ddat.s%02d", experiment, subject);
      files.push_back(folder + name);
    }
    std::string out = dir + "/table.csv";
    Measured m = RunKit(kit, files, out);
    // One line is the header: a 1000x1000 table has 1,000,001 lines.
    long rows = CountLines(out) - 1;
    bool complete = m.status == 0 && rows == static_cast<long>(l.files) * l.trials;
    std::printf("%8d %8d %10ld %9.2f %12.1f %s\n", l.files, l.trials, rows, m.seconds, m.peakKiB / 1024.0,
                complete ? "ok" : "FAILED");
    std::fflush(stdout);
    if (!complete) worst = 1;
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  return worst;
}
