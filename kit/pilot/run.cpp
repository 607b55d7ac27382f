// A pilot run, from the lab's words to the check of every subject.
#include "kit/pilot/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

#include "kit/base/csv.h"
#include "kit/base/file.h"
#include "kit/base/subprocess.h"
#include "kit/pty/session.h"
#include "kit/tables/simulated.h"
#include "kit/wordrt/modeoptions.h"

namespace {

// Splits text at commas and accepts it only when every part is wholly a finite number and there
// are exactly count of them: "500,50,150" with count 3 gives 500, 50, 150, while "500,50" or
// "500,50ms,150" is refused. After a refusal values may still hold the parts read so far, so
// callers use it only on true.
bool ParseNumbers(const std::string& text, std::vector<double>& values, size_t count) {
  values.clear();
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so an old value would refuse a good
    // number.
    errno = 0;
    double v = std::strtod(part.c_str(), &end);
    // An empty part needs its own test, since strtod then stops at the terminator just as after a
    // full number. isfinite refuses "inf" and "nan", which strtod reads without complaint.
    if (part.empty() || *end != '\0' || errno != 0 || !std::isfinite(v)) return false;
    values.push_back(v);
  }
  return values.size() == count;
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
    // mkdir both tests the name and claims it, so two pilots started in the same second cannot end
    // up sharing a folder. Only a name already taken leads to the next suffix; other errors give
    // up at once, with errno left for the caller's message.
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

// A TOML float must show a point or an exponent, else it reads as an integer: 500 becomes "500.0",
// while 0.95 and 1e+20 stay as printed. The n in the search keeps ".0" off "inf" and "nan".
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  std::string s = text;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

// The mark: what made the folder, with the kit's settings and seed, in TOML.
std::string SimulatedMark(const PilotRequest& o, const SubjectModel& m, uint64_t seed, const std::string& wordrt,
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
  t += "kit_version = " + TomlString(o.kitVersion) + "\n";
  t += "made = " + std::string(stamp) + "\n";
  // Written as a string because a TOML integer is only sure to hold signed 64 bits, and a seed may
  // use all 64 unsigned.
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

// What the subject typed, trial by trial, beside its results.
std::string KeysTable(const SubjectOutcome& out) {
  std::string t = CsvRow({"trial", "key", "side", "correct", "unrecognised", "planned_rt_ms", "timed",
                          "interval_ms", "held_up", "break_before"});
  for (const TypedTrial& k : out.trials) {
    char planned[32], interval[32];
    std::snprintf(planned, sizeof planned, "%.3f", k.answer.reactionTimeMs);
    // Nanoseconds to ms: an interval of 512345678 ns is written as 512.346. An untimed trial has
    // no interval, so its cell is left empty below and the 0.0 never reaches the table.
    std::snprintf(interval, sizeof interval, "%.3f", k.timed ? double(k.keyNs - k.onsetNs) / 1e6 : 0.0);
    t += CsvRow({std::to_string(k.number), std::string(1, k.answer.key), std::to_string(k.answer.side),
                 k.answer.correct ? "1" : "0", k.answer.unrecognisedKey ? "1" : "0", planned, k.timed ? "1" : "0",
                 k.timed ? interval : "", k.heldUp ? "1" : "0", k.breakBefore ? "1" : "0"});
  }
  return t;
}

// Runs inside a signal handler, so it does only what is allowed there: it kills the wordrt
// processes still noted as running and leaves by _exit, which skips destructors and exit handlers
// while other threads may still be working. The status is 130 for SIGTERM as well.
void OnInterrupt(int) {
  KillRunningSubjects();
  _exit(130);
}

// The virtual subject from the options: "", or why not.
std::string ReadSubjectModel(const PilotRequest& o, SubjectModel& model) {
  std::vector<double> v;
  // The count check comes first, so v surely has three values when it is indexed. MU may be
  // negative.
  if (!ParseNumbers(o.rt, v, 3) || v[1] < 0 || v[2] < 0) return ("--rt needs MU,SIGMA,TAU in ms, SIGMA and TAU not negative");
  model.muMs = v[0];
  model.sigmaMs = v[1];
  model.tauMs = v[2];
  if (!ParseNumbers(o.fixationPause, v, 2) || v[0] < 0 || v[1] < v[0]) return ("--fixation-pause needs MIN,MAX in ms, 0 <= MIN <= MAX");
  model.fixationMinMs = v[0];
  model.fixationMaxMs = v[1];
  model.accuracy = o.accuracy;
  model.unrecognised = o.unrecognised;
  model.breakPauseMs = o.breakPauseMs;
  for (const std::string& e : o.effects) {
    size_t eq = e.find('=');
    char* end = nullptr;
    long condition = eq == std::string::npos ? 0 : std::strtol(e.c_str(), &end, 10);
    // The condition must be a whole number filling everything before the "=", so "3x=5" and "=5"
    // are refused, and it must fit the 16 bits in which a trial's condition code is kept. Without
    // an "=", end is still null; the first test keeps it from being used.
    if (eq == std::string::npos || end != e.c_str() + eq || eq == 0 || condition < -32768 || condition > 32767) {
      return ("--effect needs CONDITION=SHIFT, e.g. 3=+30: '" + e + "'");
    }
    std::vector<double> shift;
    if (!ParseNumbers(e.substr(eq + 1), shift, 1)) return ("--effect needs a shift in ms: '" + e + "'");
    // Shifts for one condition add up: 3=+30 together with 3=-10 gives 20 ms.
    model.effectMs[int(condition)] += shift[0];
  }
  return "";
}

}  // namespace

Pilot::Pilot(PilotRequest request) : request_(std::move(request)) {}

// Everything that can be refused is tested before MakeSubjectFolders runs, so a refused request
// leaves no folder behind. Play and Check depend on what is set here.
std::string Pilot::Prepare() {
  const PilotRequest& o = request_;
  if (std::string why = ReadSubjectModel(o, model_); !why.empty()) return why;
  wordrt_ = o.wordrt.empty() ? FindWordrt() : o.wordrt;
  if (wordrt_.empty() || access(wordrt_.c_str(), X_OK) != 0) {
    return (wordrt_.empty() ? "no wordrt beside the kit or on PATH; give --wordrt PATH"
                                    : "cannot run " + wordrt_);
  }
  // Each wordrt is started with its subject's folder as working directory, where a relative path
  // would no longer lead to the program.
  wordrt_ = std::filesystem::absolute(wordrt_).string();
  subjectGiven_ = std::find(o.wordrtArgs.begin(), o.wordrtArgs.end(), "-subject") != o.wordrtArgs.end();
  if (subjectGiven_ && o.subjects > 1) return ("-subject names one subject; --subjects numbers them");

  // The stimulus file as wordrt with these options would read it.
  ApplyModeOptions(o.wordrtArgs);
  if (std::string refusal = ModeOptionsRefusal(); !refusal.empty()) {
    return ("wordrt refuses these options: " + refusal);
  }
  input_ = CopyRunFiles().stimulusFile;
  read_ = ReadStimulusFileAsWordrt(input_, o.wordrtArgs);
  const KitReadResult& read = read_;
  // An error is no refusal once some trials were read: those are played, and wordrt is expected to
  // stop at the error. kBadNumberError with no trials falls through to the next message, which
  // names the trial.
  if (read.trials.empty() && read.errorNumber != 0 && read.errorNumber != kBadNumberError) {
    return ("cannot read the stimulus file " + input_ + ": " +
                 (read.errorReason.empty() ? "error " + std::to_string(read.errorNumber) : read.errorReason));
  }
  // Nothing to play (an empty file, or one wordrt stops in at its first
  // trial): said before any folder is made.
  if (read.trials.empty()) {
    return "the stimulus file " + input_ + " has no trial wordrt would run" +
           (read.errorNumber != 0 ? " (it stops reading it in trial " + std::to_string(read.errorTrial) +
                                        " with error " + std::to_string(read.errorNumber) + ")"
                                  : "") +
           "; nothing was made";
  }
  // Options are applied to settings held outside this class, and the Copy functions return what
  // the latest call left. They are applied afresh here, after the file was read, so that the
  // screen settings are those of the lab's options.
  ApplyModeOptions(o.wordrtArgs);
  screen_ = CopyScreenSettings();
  stimulusName_ = std::filesystem::path(input_).filename().string();
  // A path without a usable last part cannot name the copy in a subject's folder, so a fixed name
  // stands in.
  if (stimulusName_.empty() || stimulusName_ == "." || stimulusName_ == "..") stimulusName_ = "stimuli.dat";

  if (o.seed) {
    seed_ = *o.seed;
  } else {
    std::random_device device;
    // Two 32-bit draws make the 64-bit seed. It goes into every mark, so a run with a drawn seed
    // can be repeated.
    seed_ = (uint64_t{device()} << 32) | device();
  }
  return MakeSubjectFolders();
}

// The pilot's folder and one folder per subject (one subject: the pilot's
// own), each with the stimulus file and the SIMULATED mark. "", or why not.
std::string Pilot::MakeSubjectFolders() {
  const PilotRequest& o = request_;
  std::error_code ec;
  // The error is not looked at here: if the parent is missing, the mkdir in MakePilotFolder fails
  // and reports it.
  std::filesystem::create_directories(o.out, ec);
  folder_ = MakePilotFolder(o.out);
  if (folder_.empty()) return ("cannot make a folder in " + o.out + ": " + std::strerror(errno));
  std::string reason;
  for (int n = 1; n <= o.subjects; ++n) {
    auto job = std::make_unique<PilotSubject>();
    SubjectSetup& s = job->setup;
    s.number = n;
    s.seed = seed_;
    s.wordrt = wordrt_;
    s.args = o.wordrtArgs;
    char id[16];
    std::snprintf(id, sizeof id, "%02d", n);
    s.id = id;
    // The identifier is read back from the options as wordrt would take it. Prepare has already
    // refused -subject with several subjects, so it cannot name two folders.
    if (subjectGiven_) {
      ApplyModeOptions(o.wordrtArgs);
      s.id = CopyRunFiles().subject;
    } else {
      s.args.push_back("-subject");
      s.args.push_back(s.id);
    }
    s.args.push_back("-input");
    // The bare name is enough, as wordrt runs inside the folder that holds the copy.
    s.args.push_back(stimulusName_);
    // wordrt's timing log tells the trials the machine held up from those
    // wordrt timed wrong; the pilot keeps one unless the options name one.
    ApplyModeOptions(s.args);
    const std::string timingLog = CopyRunFiles().timingLog;
    if (timingLog.empty()) {
      s.args.push_back("-timing");
      s.args.push_back(kPilotTimingLogName);
    }
    s.timingLog = timingLog.empty() ? kPilotTimingLogName : timingLog;
    s.folder = o.subjects == 1 ? folder_ : folder_ + "/" + s.id;
    if (o.subjects > 1 && mkdir(s.folder.c_str(), 0755) != 0) {
      return ("cannot make " + s.folder + ": " + std::strerror(errno));
    }
    // Applied once more now that the arguments are complete, so that the results file looked for
    // later is the one these very options give.
    ApplyModeOptions(s.args);
    s.resultsFile = CopyRunFiles().resultsFile;
    std::filesystem::copy_file(input_, s.folder + "/" + stimulusName_, ec);
    if (ec) return ("cannot copy " + input_ + " into " + s.folder + ": " + ec.message());
    // Marked before anything is played, so even an interrupted pilot leaves no unmarked results.
    if (!ReplaceFile(s.folder + "/" + kSimulatedMarkName, SimulatedMark(o, model_, seed_, wordrt_, s.id, s.args),
                     reason)) {
      return ("cannot write " + s.folder + "/" + kSimulatedMarkName);
    }
    // Held by pointer because the progress atomics cannot be moved, and because the threads and
    // the reports refer to a subject by its address.
    subjects_.push_back(std::move(job));
  }
  // With one subject the pilot's folder is the subject's own and was marked in the loop; with
  // several, the parent needs a mark too, naming no subject.
  if (o.subjects > 1 &&
      !ReplaceFile(folder_ + "/" + kSimulatedMarkName,
                   SimulatedMark(o, model_, seed_, wordrt_, "", o.wordrtArgs), reason)) {
    return ("cannot write " + folder_ + "/" + kSimulatedMarkName);
  }
  return "";
}

double Pilot::Play(const std::function<void(int done, int total, bool final)>& progress,
                   const std::function<void(const PtySession&)>& watcher) {
  const PilotRequest& o = request_;
  const int total = int(read_.trials.size()) * o.subjects;
  const int64_t startNs = MonotonicNs();
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  std::atomic<int> nextJob{0};
  auto worker = [&] {
    for (;;) {
      // The atomic counter hands each subject to exactly one thread. With three subjects and two
      // jobs, whichever thread finishes first takes the third.
      int k = nextJob++;
      if (k >= int(subjects_.size())) return;
      PilotSubject& job = *subjects_[size_t(k)];
      // The file, screen settings and model are shared read-only; each thread writes only to its
      // own job. The watcher is called on the worker thread, so it can run at the same time as
      // progress on the caller's thread.
      job.outcome = PlaySubject(job.setup, read_, screen_, model_, job.progress, k == 0 ? watcher : nullptr);
    }
  };
  std::vector<std::thread> threads;
  for (int j = 0; j < std::min(o.jobs, o.subjects); ++j) threads.emplace_back(worker);
  auto trialsDone = [&] {
    int done = 0;
    for (auto& job : subjects_) done += job->progress.trialsDone;
    return done;
  };
  for (;;) {
    bool all = std::all_of(subjects_.begin(), subjects_.end(), [](auto& j) { return j->progress.finished.load(); });
    if (all) break;
    progress(trialsDone(), total, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // finished is set just before PlaySubject returns, so the outcome may not be stored yet when the
  // loop above ends. Only the join makes the outcomes ready for Check.
  for (std::thread& t : threads) t.join();
  progress(trialsDone(), total, true);
  return double(MonotonicNs() - startNs) / 1e9;
}

std::vector<PilotSubjectReport> Pilot::Check(JudgedCounts& counts) {
  // The break screen comes before the trial whose number equals the setting exactly.
  int breakBefore = 0;
  // The range is tested before the cast, so the value fits an int. A setting of 21 gives 21; 20.5
  // equals no trial number and leaves 0, no break expected.
  if (screen_.pauseBeforeTrial >= 1 && screen_.pauseBeforeTrial <= 32767 &&
      screen_.pauseBeforeTrial == std::floor(screen_.pauseBeforeTrial)) {
    breakBefore = int(screen_.pauseBeforeTrial);
  }
  std::vector<PilotSubjectReport> reports;
  std::string reason;
  for (auto& job : subjects_) {
    PilotSubjectReport report;
    // Points into subjects_, so a report must not outlive the Pilot.
    report.subject = job.get();
    // A table that cannot be written is noted in the report and does not stop the check, which
    // works from the outcome in memory.
    report.keysWritten = ReplaceFile(job->setup.folder + "/" + kKeysTableName, KeysTable(job->outcome), reason);
    report.check = CheckSubject(job->setup, stimulusName_, read_, job->outcome, request_.toleranceMs, breakBefore);
    // Added to what counts already holds, so the caller passes it in at zero.
    counts.judged += report.check.timing.size();
    counts.unjudged += report.check.machineBusy + report.check.heldUp;
    reports.push_back(std::move(report));
  }
  return reports;
}
