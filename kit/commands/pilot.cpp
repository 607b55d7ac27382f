#include "kit/tables/simulated.h"
#include "kit/commands/commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/base/progress.h"
#include "kit/base/subprocess.h"
#include "kit/pilot/pilotcheck.h"
#include "kit/pilot/pilotsubject.h"
#include "kit/pty/ptysession.h"
#include "kit/wordrt/modeoptions.h"
#include "kit/wordrt/runsettings.h"
#include "kit/wordrt/trialreader.h"

namespace {

struct PilotOptions {
  std::string wordrt;
  std::string rt = "500,50,150";
  double accuracy = 0.95;
  std::vector<std::string> effects;
  double unrecognised = 0;
  int subjects = 1;
  int jobs = 1;
  std::optional<uint64_t> seed;
  std::string fixationPause = "400,900";
  double breakPauseMs = 1500;
  double toleranceMs = 2;
  std::string out = ".";
  bool watch = false;
  std::vector<std::string> wordrtArgs;
};

void DeclareOptions(CLI::App& p, PilotOptions& o) {
  p.add_option("--wordrt", o.wordrt, "the wordrt to run (default: the one installed beside the kit, else PATH)");
  p.add_option("--rt", o.rt, "ex-Gaussian reaction time MU,SIGMA,TAU in ms")->capture_default_str();
  p.add_option("--accuracy", o.accuracy, "chance of answering with the correct hand")
      ->check(CLI::Range(0.0, 1.0))->capture_default_str();
  p.add_option("--effect", o.effects, "CONDITION=SHIFT: ms added to the time of a condition code, e.g. 3=+30")
      ->type_name("CONDITION=SHIFT")->take_all();
  p.add_option("--unrecognised", o.unrecognised, "chance of a key of neither hand instead of the answer")
      ->check(CLI::Range(0.0, 1.0))->capture_default_str();
  p.add_option("--subjects", o.subjects, "virtual subjects, numbered 01, 02, ...")
      ->check(CLI::Range(1, 999))->capture_default_str();
  p.add_option("--jobs", o.jobs, "subjects run at the same time")->check(CLI::Range(1, 64))->capture_default_str();
  p.add_option("--seed", o.seed, "the seed (0 to 2^64-1); chosen at random and reported when absent");
  p.add_option("--fixation-pause", o.fixationPause, "MIN,MAX ms before the space bar at the star")
      ->capture_default_str();
  p.add_option("--break-pause", o.breakPauseMs, "ms before the C at the break screen")
      ->check(CLI::Range(0.0, 600000.0))->capture_default_str();
  p.add_option("--rt-tolerance", o.toleranceMs,
               "ms a recorded time may differ from the pilot's own interval (0: reported, not judged)")
      ->check(CLI::Range(0.0, 1e9))->capture_default_str();
  p.add_option("--out", o.out, "where the pilot's folder is made")->capture_default_str();
  p.add_flag("--watch", o.watch, "show the first subject's screen live instead of the progress bar");
}

bool ParseNumbers(const std::string& text, std::vector<double>& values, size_t count) {
  values.clear();
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(part.c_str(), &end);
    if (part.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    values.push_back(v);
  }
  return values.size() == count;
}

int Usage(const std::string& text) {
  std::fprintf(stderr, "wordrt-kit pilot: %s\n", text.c_str());
  return kExitUsage;
}

// A fresh folder pilot-YYYYmmdd-HHMMSS in parent (with -2, -3 ... when a
// pilot of the same second has one); empty when none can be made.
std::string MakePilotFolder(const std::string& parent) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "pilot-%Y%m%d-%H%M%S", &local);
  for (int k = 1; k < 100; ++k) {
    std::string name = parent + "/" + stamp + (k > 1 ? "-" + std::to_string(k) : "");
    if (mkdir(name.c_str(), 0755) == 0) return name;
    if (errno != EEXIST) return "";
  }
  return "";
}

std::string TomlString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04X", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string TomlList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + TomlString(items[i]);
  return out + "]";
}

std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  std::string s = text;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// The mark: what made the folder, with the kit's settings and seed, in TOML.
std::string SimulatedMark(const PilotOptions& o, const SubjectModel& m, uint64_t seed, const std::string& wordrt,
                          const std::string& subject, const std::vector<std::string>& args) {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string t;
  t += "# Made by wordrt-kit pilot: the results in this folder come from virtual\n";
  t += "# subjects, not from people.\n";
  t += "simulated = true\n";
  t += "kit = \"wordrt-kit pilot\"\n";
  t += "kit_version = " + TomlString(KitVersion()) + "\n";
  t += "made = " + std::string(stamp) + "\n";
  t += "seed = " + TomlString(std::to_string(seed)) + "\n";
  t += "subject = " + TomlString(subject) + "\n";
  t += "subjects = " + std::to_string(o.subjects) + "\n";
  t += "jobs = " + std::to_string(o.jobs) + "\n";
  t += "rt_mu_ms = " + Number(m.muMs) + "\n";
  t += "rt_sigma_ms = " + Number(m.sigmaMs) + "\n";
  t += "rt_tau_ms = " + Number(m.tauMs) + "\n";
  t += "accuracy = " + Number(m.accuracy) + "\n";
  t += "unrecognised = " + Number(m.unrecognised) + "\n";
  t += "effects = " + TomlList(o.effects) + "\n";
  t += "fixation_pause_ms = [" + Number(m.fixationMinMs) + ", " + Number(m.fixationMaxMs) + "]\n";
  t += "break_pause_ms = " + Number(m.breakPauseMs) + "\n";
  t += "rt_tolerance_ms = " + Number(o.toleranceMs) + "\n";
  t += "wordrt = " + TomlString(wordrt) + "\n";
  t += "wordrt_options = " + TomlList(args) + "\n";
  return t;
}

std::string Clock(double seconds) {
  long s = std::lround(std::max(seconds, 0.0));
  char text[32];
  if (s >= 3600) std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// Progress on standard error: the kit's progress line (redrawn in place in a
// terminal, a plain line every few seconds otherwise); or, with --watch, the
// watched subject's screen with a status line under it.
struct ProgressView {
  bool watch = false;
  int total = 0;
  int64_t startNs = 0;
  std::mutex lock;
  std::string status;
  Progress line{"wordrt-kit pilot: ", 5};

  std::string Line(int done) {
    double elapsed = double(MonotonicNs() - startNs) / 1e9;
    std::string text = "trial " + std::to_string(done) + " of " + std::to_string(total) + ", " + Clock(elapsed) +
                       " elapsed";
    if (done > 0 && done < total) text += ", about " + Clock(elapsed / done * (total - done)) + " left";
    return text;
  }

  void Show(int done, bool final) {
    std::lock_guard<std::mutex> hold(lock);
    status = Line(done);
    if (watch) {
      std::fprintf(stderr, "\x1b[27;1H\x1b[K%s", status.c_str());
      if (final) std::fputs("\r\n", stderr);
      std::fflush(stderr);
      return;
    }
    if (final) {
      line.Finish(status);
    } else {
      line.Show([this] { return status; });
    }
  }

  void Screen(const PtySession& s) {
    std::lock_guard<std::mutex> hold(lock);
    std::string frame = "\x1b[H";
    for (int row = 1; row <= s.rows; ++row) frame += RowTrimmed(s, row) + "\x1b[K\r\n";
    frame += std::string(80, '-') + "\r\n\x1b[K" + status;
    std::fputs(frame.c_str(), stderr);
    std::fflush(stderr);
  }
};

// What the subject typed, trial by trial, beside its results.
std::string KeysTable(const SubjectOutcome& out) {
  std::string t = CsvRow({"trial", "key", "side", "correct", "unrecognised", "planned_rt_ms", "timed",
                          "interval_ms", "held_up", "break_before"});
  for (const TypedTrial& k : out.trials) {
    char planned[32], interval[32];
    std::snprintf(planned, sizeof planned, "%.3f", k.answer.reactionTimeMs);
    std::snprintf(interval, sizeof interval, "%.3f", k.timed ? double(k.keyNs - k.onsetNs) / 1e6 : 0.0);
    t += CsvRow({std::to_string(k.number), std::string(1, k.answer.key), std::to_string(k.answer.side),
                 k.answer.correct ? "1" : "0", k.answer.unrecognisedKey ? "1" : "0", planned, k.timed ? "1" : "0",
                 k.timed ? interval : "", k.heldUp ? "1" : "0", k.breakBefore ? "1" : "0"});
  }
  return t;
}

void OnInterrupt(int) {
  KillRunningSubjects();
  _exit(130);
}

struct SubjectJob {
  SubjectSetup setup;
  SubjectProgress progress;
  SubjectOutcome outcome;
};

using SubjectJobs = std::vector<std::unique_ptr<SubjectJob>>;

// The virtual subject from the options. 0, or the exit status.
int ReadSubjectModel(const PilotOptions& o, SubjectModel& model) {
  std::vector<double> v;
  if (!ParseNumbers(o.rt, v, 3) || v[1] < 0 || v[2] < 0) return Usage("--rt needs MU,SIGMA,TAU in ms, SIGMA and TAU not negative");
  model.muMs = v[0];
  model.sigmaMs = v[1];
  model.tauMs = v[2];
  if (!ParseNumbers(o.fixationPause, v, 2) || v[0] < 0 || v[1] < v[0]) return Usage("--fixation-pause needs MIN,MAX in ms, 0 <= MIN <= MAX");
  model.fixationMinMs = v[0];
  model.fixationMaxMs = v[1];
  model.accuracy = o.accuracy;
  model.unrecognised = o.unrecognised;
  model.breakPauseMs = o.breakPauseMs;
  for (const std::string& e : o.effects) {
    size_t eq = e.find('=');
    char* end = nullptr;
    long condition = eq == std::string::npos ? 0 : std::strtol(e.c_str(), &end, 10);
    if (eq == std::string::npos || end != e.c_str() + eq || eq == 0 || condition < -32768 || condition > 32767) {
      return Usage("--effect needs CONDITION=SHIFT, e.g. 3=+30: '" + e + "'");
    }
    std::vector<double> shift;
    if (!ParseNumbers(e.substr(eq + 1), shift, 1)) return Usage("--effect needs a shift in ms: '" + e + "'");
    model.effectMs[int(condition)] += shift[0];
  }
  return kExitOk;
}

// What every virtual subject shares: the wordrt to run, the stimulus file as
// wordrt with the options reads it, the screen's settings and the seed.
struct PilotRun {
  std::string wordrt;  // absolute
  bool subjectGiven = false;
  std::string input;
  std::string stimulusName;  // its name in each subject's folder
  KitReadResult read;
  ScreenSettings screen;
  uint64_t seed = 0;
  std::string folder;  // the pilot's folder
};

// The wordrt, the stimulus file and the seed. 0, or the exit status.
int PreparePilotRun(PilotOptions& o, PilotRun& run) {
  run.wordrt = o.wordrt.empty() ? FindWordrt() : o.wordrt;
  if (run.wordrt.empty() || access(run.wordrt.c_str(), X_OK) != 0) {
    return Usage(run.wordrt.empty() ? "no wordrt beside the kit or on PATH; give --wordrt PATH"
                                    : "cannot run " + run.wordrt);
  }
  run.wordrt = std::filesystem::absolute(run.wordrt).string();
  run.subjectGiven = std::find(o.wordrtArgs.begin(), o.wordrtArgs.end(), "-subject") != o.wordrtArgs.end();
  if (run.subjectGiven && o.subjects > 1) return Usage("-subject names one subject; --subjects numbers them");

  // The stimulus file as wordrt with these options would read it.
  ApplyModeOptions(o.wordrtArgs);
  if (std::string refusal = ModeOptionsRefusal(); !refusal.empty()) {
    return Usage("wordrt refuses these options: " + refusal);
  }
  run.input = CopyRunFiles().stimulusFile;
  run.read = ReadStimulusFileAsWordrt(run.input, o.wordrtArgs);
  const KitReadResult& read = run.read;
  if (read.trials.empty() && read.errorNumber != 0 && read.errorNumber != kBadNumberError) {
    return Usage("cannot read the stimulus file " + run.input + ": " +
                 (read.errorReason.empty() ? "error " + std::to_string(read.errorNumber) : read.errorReason));
  }
  ApplyModeOptions(o.wordrtArgs);
  run.screen = CopyScreenSettings();
  run.stimulusName = std::filesystem::path(run.input).filename().string();
  if (run.stimulusName.empty() || run.stimulusName == "." || run.stimulusName == "..") run.stimulusName = "stimuli.dat";

  if (o.seed) {
    run.seed = *o.seed;
  } else {
    std::random_device device;
    run.seed = (uint64_t{device()} << 32) | device();
  }
  return kExitOk;
}

// The pilot's folder and one folder per subject (one subject: the pilot's
// own), each with the stimulus file and the SIMULATED mark. 0, or the status.
int MakeSubjectFolders(const PilotOptions& o, const SubjectModel& model, PilotRun& run, SubjectJobs& jobs) {
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  run.folder = MakePilotFolder(o.out);
  if (run.folder.empty()) return Usage("cannot make a folder in " + o.out + ": " + std::strerror(errno));
  std::string reason;
  for (int n = 1; n <= o.subjects; ++n) {
    auto job = std::make_unique<SubjectJob>();
    SubjectSetup& s = job->setup;
    s.number = n;
    s.seed = run.seed;
    s.wordrt = run.wordrt;
    s.args = o.wordrtArgs;
    char id[16];
    std::snprintf(id, sizeof id, "%02d", n);
    s.id = id;
    if (run.subjectGiven) {
      ApplyModeOptions(o.wordrtArgs);
      s.id = CopyRunFiles().subject;
    } else {
      s.args.push_back("-subject");
      s.args.push_back(s.id);
    }
    s.args.push_back("-input");
    s.args.push_back(run.stimulusName);
    // wordrt's timing log tells the trials the machine held up from those
    // wordrt timed wrong; the pilot keeps one unless the options name one.
    ApplyModeOptions(s.args);
    const std::string timingLog = CopyRunFiles().timingLog;
    if (timingLog.empty()) {
      s.args.push_back("-timing");
      s.args.push_back(kPilotTimingLogName);
    }
    s.timingLog = timingLog.empty() ? kPilotTimingLogName : timingLog;
    s.folder = o.subjects == 1 ? run.folder : run.folder + "/" + s.id;
    if (o.subjects > 1 && mkdir(s.folder.c_str(), 0755) != 0) {
      return Usage("cannot make " + s.folder + ": " + std::strerror(errno));
    }
    ApplyModeOptions(s.args);
    s.resultsFile = CopyRunFiles().resultsFile;
    std::filesystem::copy_file(run.input, s.folder + "/" + run.stimulusName, ec);
    if (ec) return Usage("cannot copy " + run.input + " into " + s.folder + ": " + ec.message());
    if (!ReplaceFile(s.folder + "/" + kSimulatedMarkName, SimulatedMark(o, model, run.seed, run.wordrt, s.id, s.args),
                     reason)) {
      return Usage("cannot write " + s.folder + "/" + kSimulatedMarkName);
    }
    jobs.push_back(std::move(job));
  }
  if (o.subjects > 1 &&
      !ReplaceFile(run.folder + "/" + kSimulatedMarkName,
                   SimulatedMark(o, model, run.seed, run.wordrt, "", o.wordrtArgs), reason)) {
    return Usage("cannot write " + run.folder + "/" + kSimulatedMarkName);
  }
  return kExitOk;
}

// Every subject through wordrt, o.jobs at a time, with the progress on
// standard error (and the first subject's screen with --watch). Returns the
// seconds it took.
double PlaySubjects(const PilotOptions& o, const SubjectModel& model, const PilotRun& run, SubjectJobs& jobs) {
  ProgressView view;
  view.watch = o.watch;
  view.total = int(run.read.trials.size()) * o.subjects;
  view.startNs = MonotonicNs();
  if (view.watch) std::fputs("\x1b[2J", stderr);
  std::function<void(const PtySession&)> watcher = [&view](const PtySession& s) { view.Screen(s); };

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::atomic<int> nextJob{0};
  auto worker = [&] {
    for (;;) {
      int k = nextJob++;
      if (k >= int(jobs.size())) return;
      SubjectJob& job = *jobs[size_t(k)];
      job.outcome = PlaySubject(job.setup, run.read, run.screen, model, job.progress,
                                (o.watch && k == 0) ? watcher : nullptr);
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < std::min(o.jobs, o.subjects); ++j) threads.emplace_back(worker);
  auto trialsDone = [&] {
    int done = 0;
    for (auto& job : jobs) done += job->progress.trialsDone;
    return done;
  };
  for (;;) {
    bool all = std::all_of(jobs.begin(), jobs.end(), [](auto& j) { return j->progress.finished.load(); });
    if (all) break;
    view.Show(trialsDone(), false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (std::thread& t : threads) t.join();
  view.Show(trialsDone(), true);
  return double(MonotonicNs() - view.startNs) / 1e9;
}

// How many timed trials the check could judge, and how many it left
// unjudged because the machine or the pilot itself was held up.
struct JudgedCounts {
  size_t judged = 0;
  int unjudged = 0;
};

// The check from outside, subject by subject, with what each typed written
// beside its results. Returns how many subjects have findings.
int CheckSubjects(const PilotOptions& o, const PilotRun& run, const SubjectJobs& jobs, JudgedCounts& counts) {
  // The break screen comes before the trial whose number equals the setting exactly.
  int breakBefore = 0;
  const ScreenSettings& screen = run.screen;
  if (screen.pauseBeforeTrial >= 1 && screen.pauseBeforeTrial <= 32767 &&
      screen.pauseBeforeTrial == std::floor(screen.pauseBeforeTrial)) {
    breakBefore = int(screen.pauseBeforeTrial);
  }
  int failed = 0;
  std::string reason;
  for (auto& job : jobs) {
    const SubjectOutcome& out = job->outcome;
    if (!ReplaceFile(job->setup.folder + "/" + kKeysTableName, KeysTable(out), reason)) {
      std::fprintf(stderr, "wordrt-kit pilot: cannot write %s/%s\n", job->setup.folder.c_str(), kKeysTableName);
    }
    SubjectCheck check = CheckSubject(job->setup, run.stimulusName, run.read, out, o.toleranceMs, breakBefore);
    std::printf("subject %s: %zu trial%s answered, %d record%s, wordrt status %d, %s\n", job->setup.id.c_str(),
                out.trials.size(), out.trials.size() == 1 ? "" : "s", check.records, check.records == 1 ? "" : "s",
                out.exitStatus, Clock(double(out.endNs - out.startNs) / 1e9).c_str());
    std::printf("  reaction time minus the pilot's own interval: %s\n", TimingSummary(check.timing).c_str());
    long untimed = std::count_if(out.trials.begin(), out.trials.end(), [](const TypedTrial& t) { return !t.timed; });
    if (untimed > 0) {
      std::printf("  %ld trial%s not timed: nothing on the screen marks %s onset\n", untimed, untimed == 1 ? "" : "s",
                  untimed == 1 ? "its" : "their");
    }
    if (check.machineBusy > 0) {
      std::printf("  %d trial%s not judged: the machine was busy (wordrt's timing log marks %s contended or "
                  "delayed)\n",
                  check.machineBusy, check.machineBusy == 1 ? "" : "s", check.machineBusy == 1 ? "it" : "them");
    }
    if (check.heldUp > 0) {
      std::printf("  %d trial%s not judged: the pilot itself was held up around its timestamps\n", check.heldUp,
                  check.heldUp == 1 ? "" : "s");
    }
    for (const TypedTrial& t : out.trials) {
      if (t.breakBefore) std::printf("  break screen before trial %d, answered with C\n", t.number);
    }
    for (const std::string& f : check.findings) std::printf("%s\n", f.c_str());
    if (!check.ok()) ++failed;
    counts.judged += check.timing.size();
    counts.unjudged += check.machineBusy + check.heldUp;
  }
  return failed;
}

int RunPilot(PilotOptions& o) {
  SubjectModel model;
  if (int status = ReadSubjectModel(o, model); status != kExitOk) return status;
  PilotRun run;
  if (int status = PreparePilotRun(o, run); status != kExitOk) return status;
  SubjectJobs jobs;
  if (int status = MakeSubjectFolders(o, model, run, jobs); status != kExitOk) return status;

  std::printf("wordrt-kit pilot: %d virtual subject%s, %zu trials each, in %s (seed %llu)\n", o.subjects,
              o.subjects == 1 ? "" : "s", run.read.trials.size(), run.folder.c_str(), (unsigned long long)run.seed);
  if (run.read.errorNumber != 0) {
    std::printf("  the runner's reader stops in trial %d with error %d: the pilot plays up to there\n",
                run.read.errorTrial, run.read.errorNumber);
  }
  std::fflush(stdout);

  const double runSeconds = PlaySubjects(o, model, run, jobs);
  JudgedCounts counts;
  const int failed = CheckSubjects(o, run, jobs, counts);
  std::printf("run took %s for %d subject%s (%d at a time)\n", Clock(runSeconds).c_str(), o.subjects,
              o.subjects == 1 ? "" : "s", std::min(o.jobs, o.subjects));
  if (failed == 0 && o.toleranceMs > 0 && counts.judged == 0 && counts.unjudged > 0) {
    // Recording held, but a machine this busy let no trial be timed
    // undisturbed: say so rather than let "all holds" pass for the timing.
    std::printf("all holds: every trial recorded as typed; the timing was not judged: the machine was busy in every "
                "timed trial (run the pilot again on a quiet machine); marked simulated in %s/%s\n",
                run.folder.c_str(), kSimulatedMarkName);
  } else if (failed == 0) {
    std::printf("all holds: every trial recorded as typed; marked simulated in %s/%s\n", run.folder.c_str(),
                kSimulatedMarkName);
  } else {
    std::printf("%d of %d subject%s with findings\n", failed, o.subjects, o.subjects == 1 ? "" : "s");
  }
  std::fflush(stdout);
  return failed == 0 ? kExitOk : kExitFindings;
}

}  // namespace

CommandRun SetupPilotCommand(CLI::App& command) {
  auto options = std::make_shared<PilotOptions>();
  DeclareOptions(command, *options);
  command.footer("wordrt's own options follow a \"--\".\nExample: wordrt-kit pilot --subjects 4 --jobs 2 --effect 2=+30 -- -input words.dat -pause 20");
  return [options] {
    options->wordrtArgs = ArgumentsAfterDashes();
    return RunPilot(*options);
  };
}
