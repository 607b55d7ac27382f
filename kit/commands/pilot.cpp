// `wordrt-kit pilot`: virtual subjects through the real wordrt, and the check
// of what it recorded (kit/pilot/run.h); this file says how it went.
#include "kit/commands/commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "kit/base/progress.h"
#include "kit/pilot/check.h"
#include "kit/pilot/run.h"
#include "kit/pty/session.h"
#include "kit/tables/simulated.h"

namespace {

// What the parser fills for one call: the request handed to Pilot, and the one choice that
// concerns the display alone.
struct PilotOptions {
  PilotRequest request;
  bool watch = false;
};

// Options with a CLI::Range are refused by the parser when out of range. The others, such as --rt,
// --effect and --fixation-pause, have no check here; what Prepare objects to later ends the
// command with a usage status.
void DeclareOptions(CLI::App& p, PilotRequest& o, bool& watch) {
  p.add_option("--wordrt", o.wordrt, "the wordrt to run (default: the one installed beside the kit, else PATH)");
  p.add_option("--rt", o.rt, "ex-Gaussian reaction time MU,SIGMA,TAU in ms")->capture_default_str();
  p.add_option("--accuracy", o.accuracy, "chance of answering with the correct hand")
      ->check(CLI::Range(0.0, 1.0))->capture_default_str();
  // Repeating the option collects every value, so each condition code can have its own shift.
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
  p.add_flag("--watch", watch, "show the first subject's screen live instead of the progress bar");
}

// Seconds as M:SS, or H:MM:SS from one hour on, rounded to the nearest second and with negative
// times shown as 0:00. So 59.6 gives 1:00 and 3725 gives 1:02:05.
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
  int64_t startNs = 0;
  // Held by Show and Screen for their whole length: both write to the terminal, and Screen reads
  // the status that Show sets.
  std::mutex lock;
  std::string status;
  Progress line{"wordrt-kit pilot: ", 5};

  // The time left assumes that the remaining trials take as long as the mean so far: 30 of 120
  // trials after 60 s gives 60 / 30 * 90 = 180 s, "about 3:00 left". It is left out at 0 trials,
  // where it would divide by zero, and once nothing remains. Show calls this with the lock held.
  std::string Line(int done, int total) {
    double elapsed = double(MonotonicNs() - startNs) / 1e9;
    std::string text = "trial " + std::to_string(done) + " of " + std::to_string(total) + ", " + Clock(elapsed) +
                       " elapsed";
    if (done > 0 && done < total) text += ", about " + Clock(elapsed / done * (total - done)) + " left";
    return text;
  }

  void Show(int done, int total, bool final) {
    std::lock_guard<std::mutex> hold(lock);
    status = Line(done, total);
    if (watch) {
      // Jumps to row 27 and clears it before writing. That is where Screen puts the status under a
      // screen of 25 rows: rows 1 to 25, the ruler on 26, the status on 27. A change to the
      // frame's layout must change this number too.
      std::fprintf(stderr, "\x1b[27;1H\x1b[K%s", status.c_str());
      // Moves off the status row, so that the report which follows does not start on it.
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
    // The cursor goes home without the terminal being cleared, so each frame is drawn over the
    // last; RunPilot clears once at the start. Since the rows come trimmed, each is followed by an
    // erase to the end of the line, or the tail of a longer earlier row would stay.
    std::string frame = "\x1b[H";
    for (int row = 1; row <= s.rows; ++row) frame += RowTrimmed(s, row) + "\x1b[K\r\n";
    frame += std::string(80, '-') + "\r\n\x1b[K" + status;
    // The frame goes out as one string, with the status last and no line end after it.
    std::fputs(frame.c_str(), stderr);
    std::fflush(stderr);
  }
};

// One subject as the check found it, in a few lines.
void PrintSubject(const PilotSubjectReport& report) {
  const SubjectSetup& setup = report.subject->setup;
  const SubjectOutcome& out = report.subject->outcome;
  const SubjectCheck& check = report.check;
  // A keys table that could not be written is reported, and the rest of the subject's report still
  // follows.
  if (!report.keysWritten) {
    std::fprintf(stderr, "wordrt-kit pilot: cannot write %s/%s\n", setup.folder.c_str(), kKeysTableName);
  }
  std::printf("subject %s: %zu trial%s answered, %d record%s, wordrt status %d, %s\n", setup.id.c_str(),
              out.trials.size(), out.trials.size() == 1 ? "" : "s", check.records, check.records == 1 ? "" : "s",
              out.exitStatus, Clock(double(out.endNs - out.startNs) / 1e9).c_str());
  std::printf("  reaction time minus the pilot's own interval: %s\n", TimingSummary(check.timing).c_str());
  // Trials without a time are counted apart, so that the reader can tell why the timing summary
  // may cover fewer trials than were answered.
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
}

// Runs in a fixed order: Prepare, the heading, Play, Check, the verdict. Trouble in Prepare
// returns the usage status before any subject plays; after that the status depends on the
// subjects' checks alone.
int RunPilot(PilotOptions& options) {
  options.request.kitVersion = KitVersion();
  Pilot pilot(options.request);
  // An empty string means that the preparation succeeded; anything else is the reason it did not.
  if (std::string why = pilot.Prepare(); !why.empty()) {
    std::fprintf(stderr, "wordrt-kit pilot: %s\n", why.c_str());
    return kExitUsage;
  }
  const PilotRequest& o = pilot.Request();
  std::printf("wordrt-kit pilot: %d virtual subject%s, %zu trials each, in %s (seed %llu)\n", o.subjects,
              o.subjects == 1 ? "" : "s", pilot.Read().trials.size(), pilot.Folder().c_str(),
              (unsigned long long)pilot.Seed());
  // A reader error does not end the pilot: the trials before it are still played.
  if (pilot.Read().errorNumber != 0) {
    std::printf("  the runner's reader stops in trial %d with error %d: the pilot plays up to there\n",
                pilot.Read().errorTrial, pilot.Read().errorNumber);
  }
  // Standard output may be buffered while the progress goes to standard error, so the heading is
  // flushed to appear before it.
  std::fflush(stdout);

  ProgressView view;
  view.watch = options.watch;
  view.startNs = MonotonicNs();
  if (view.watch) std::fputs("\x1b[2J", stderr);
  // Stays empty without --watch, which tells Play that there is no screen to show.
  std::function<void(const PtySession&)> watcher = nullptr;
  if (options.watch) watcher = [&view](const PtySession& s) { view.Screen(s); };
  const double runSeconds =
      pilot.Play([&view](int done, int total, bool final) { view.Show(done, total, final); }, watcher);

  // Filled by Check and read by the verdict after the loop.
  JudgedCounts counts;
  int failed = 0;
  for (const PilotSubjectReport& report : pilot.Check(counts)) {
    PrintSubject(report);
    if (!report.check.ok()) ++failed;
  }
  // No more subjects can run at once than there are: --jobs 4 with 2 subjects is reported as 2 at
  // a time.
  std::printf("run took %s for %d subject%s (%d at a time)\n", Clock(runSeconds).c_str(), o.subjects,
              o.subjects == 1 ? "" : "s", std::min(o.jobs, o.subjects));
  // With a tolerance of 0 the verdict is told that times were not judged, as the option's help
  // promises.
  std::printf("%s\n", PilotVerdict(failed, o.subjects, o.toleranceMs > 0, counts.judged, counts.unjudged,
                                   pilot.Folder() + "/" + kSimulatedMarkName)
                          .c_str());
  std::fflush(stdout);
  return failed == 0 ? kExitOk : kExitFindings;
}

}  // namespace

CommandRun SetupPilotCommand(CLI::App& command) {
  // Held by the returned function as well, since the parser writes into these fields after setup
  // has returned.
  auto options = std::make_shared<PilotOptions>();
  DeclareOptions(command, options->request, options->watch);
  command.footer("wordrt's own options follow a \"--\".\nExample: wordrt-kit pilot --subjects 4 --jobs 2 --effect 2=+30 -- -input words.dat -pause 20");
  return [options] {
    // Fetched when the command runs, not at setup, because main fills it from the command line.
    options->request.wordrtArgs = ArgumentsAfterDashes();
    return RunPilot(*options);
  };
}
