#include "kit/pilot/subject.h"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kit/pty/session.h"

namespace {

constexpr int kFixationTimeoutMs = 30000;  // beyond the longest break a pilot takes
constexpr int kOnsetSlackMs = 10000;       // beyond the trial's own waits
constexpr int kExitTimeoutMs = 15000;
constexpr int64_t kSpinBeforeNs = 5000000;  // the spin for the onset starts this early
constexpr int64_t kHeldUpNs = 500000;       // the pilot itself away this long: its interval is not judged

// The wordrt processes running now, in a fixed table a signal handler can walk.
constexpr int kMaxRunning = 64;
std::atomic<pid_t> running[kMaxRunning];

void NoteRunning(pid_t pid, bool on) {
  for (auto& slot : running) {
    pid_t expected = on ? 0 : pid;
    if (slot.compare_exchange_strong(expected, on ? pid : 0)) return;
  }
}

struct Player {
  PtySession& pty;
  const std::function<void(const PtySession&)>& onScreen;
  int64_t shownNs = 0;

  void Show(bool now) {
    if (!onScreen) return;
    int64_t t = MonotonicNs();
    if (!now && t - shownNs < 40000000) return;
    shownNs = t;
    onScreen(pty);
  }

  // Pumps for ms, showing the screen as it goes.
  void PumpFor(double ms) {
    int64_t end = MonotonicNs() + int64_t(ms * 1e6);
    WaitUntil(pty, [&] {
      Show(false);
      return MonotonicNs() >= end;
    }, int(ms) + 1);
  }
};

bool BreakShown(const PtySession& s) {
  return TextAt(s, kBreakColumn, kBreakRow, CellCount(kBreakMessage)) == kBreakMessage;
}

void SleepUntilNs(int64_t targetNs) {
  // Sleep to within a millisecond, then spin: the key goes out on time.
  int64_t left = targetNs - MonotonicNs();
  if (left > 2000000) std::this_thread::sleep_for(std::chrono::nanoseconds(left - 1000000));
  while (MonotonicNs() < targetNs) {
  }
}

}  // namespace

void KillRunningSubjects() {
  for (auto& slot : running) {
    pid_t pid = slot.load();
    if (pid > 0) kill(pid, SIGKILL);
  }
}

SubjectOutcome PlaySubject(const SubjectSetup& setup, const KitReadResult& read,
                           const ScreenSettings& settings, const SubjectModel& model,
                           SubjectProgress& progress,
                           const std::function<void(const PtySession&)>& onScreen) {
  PtySession pty;
  SessionOptions options;
  options.program = setup.wordrt;
  options.args = setup.args;
  options.workDir = setup.folder;
  const int64_t startNs = MonotonicNs();
  if (!StartSession(pty, options)) {
    SubjectOutcome outcome;
    outcome.problems.push_back("wordrt could not be started: " + pty.err);
    outcome.startNs = startNs;
    outcome.endNs = MonotonicNs();
    progress.finished = true;
    return outcome;
  }
  SubjectOutcome outcome = PlayStartedRun(pty, setup.seed, setup.number, read, settings, model, progress, onScreen);
  outcome.startNs = startNs;
  return outcome;
}

SubjectOutcome PlayStartedRun(PtySession& pty, uint64_t seed, int subjectNumber, const KitReadResult& read,
                              const ScreenSettings& settings, const SubjectModel& model, SubjectProgress& progress,
                              const std::function<void(const PtySession&)>& onScreen) {
  SubjectOutcome outcome;
  const std::vector<KitTrial>& trials = read.trials;
  SubjectRandom random(seed, subjectNumber);
  KeyCycle keys;
  outcome.startNs = MonotonicNs();
  outcome.started = true;
  NoteRunning(pty.pid, true);
  Player player{pty, onScreen};
  const int starRow = FixationRow(settings);

  for (int number = 1;; ++number) {
    // The star of the next trial, after the screen was cleared; or the break
    // screen before it; or the end of the run.
    StateWatch fixation;
    fixation.states = {{{40, starRow, " "}}, {{40, starRow, "*"}}};
    fixation.Check(pty);
    fixation.Attach(pty);
    bool breakAnswered = false;
    bool sawStar = WaitUntil(pty, [&] {
      player.Show(false);
      if (fixation.Reached()) return true;
      if (!breakAnswered && BreakShown(pty)) {
        player.Show(true);
        breakAnswered = true;
        fixation.Detach(pty);
        player.PumpFor(model.breakPauseMs);
        TypeKeys(pty, "C");
        fixation.Attach(pty);
      }
      return false;
    }, kFixationTimeoutMs + int(model.breakPauseMs));
    fixation.Detach(pty);
    if (!sawStar) {
      if (!pty.exited) {
        outcome.problems.push_back("no fixation star for trial " + std::to_string(number) + " within " +
                                   std::to_string(kFixationTimeoutMs / 1000) + " s");
      }
      break;
    }
    player.Show(true);

    TypedTrial typed;
    typed.number = number;
    typed.breakBefore = breakAnswered;
    const KitTrial* trial = number <= int(trials.size()) ? &trials[size_t(number) - 1] : nullptr;
    typed.answer = PlanAnswer(random, keys, model, trial ? trial->answerCode : int16_t{0},
                              trial ? trial->conditionCode : int16_t{0});
    if (trial == nullptr && !(read.errorNumber != 0 && number == read.errorTrial)) {
      outcome.problems.push_back("wordrt showed trial " + std::to_string(number) + ", but the file holds " +
                                 std::to_string(trials.size()) + " trials");
    }
    player.PumpFor(typed.answer.fixationPauseMs);

    StateWatch onset;
    if (trial != nullptr) onset.states = OnsetStates(*trial, settings);
    onset.Attach(pty);
    TypeKeys(pty, " ");
    if (onset.states.empty()) {
      // Nothing visible marks the onset: answer after the trial's waits.
      player.PumpFor(settings.waitsToOnsetMs + 100);
      typed.onsetNs = MonotonicNs();
    } else {
      int64_t spaceNs = MonotonicNs();
      int64_t expectedNs = spaceNs + int64_t(settings.waitsToOnsetMs * 1e6);
      int64_t deadlineNs = expectedNs + int64_t(kOnsetSlackMs) * 1000000;
      // Blocking waits until shortly before the onset is due, then a spin on
      // the terminal, so that the onset is seen the moment it arrives.
      int blockMs = int((expectedNs - kSpinBeforeNs - spaceNs) / 1000000);
      if (blockMs > 0) {
        WaitUntil(pty, [&] {
          player.Show(false);
          return onset.Reached() || MonotonicNs() >= expectedNs - kSpinBeforeNs;
        }, blockMs);
      }
      // Seen already (earlier than the waits say): timed through the blocking
      // wait's wake-up, still judged.
      bool seen = onset.Reached();
      int64_t lookedNs = MonotonicNs();
      unsigned spins = 0;
      while (!seen && !pty.exited) {
        long n = ReadTerminal(pty);
        if (n > 0) {
          if (onset.Reached()) {
            seen = true;
            typed.heldUp = pty.lastReadNs - lookedNs > kHeldUpNs;
            break;
          }
        } else if (n < 0) {
          WaitForExit(pty, 1000);
          break;
        }
        int64_t now = MonotonicNs();
        if ((++spins & 255) == 0) {
          if (ChildExited(pty)) {
            WaitForExit(pty, 1000);  // drain what it left
            break;
          }
        }
        lookedNs = now;
        if (now > deadlineNs) break;
      }
      if (seen) {
        typed.timed = true;
        typed.onsetNs = onset.reachedNs;
      } else if (!pty.exited) {
        outcome.problems.push_back("trial " + std::to_string(number) +
                                   ": the screen never showed the trial as the file gives it");
        typed.onsetNs = MonotonicNs();
      } else {
        onset.Detach(pty);
        break;  // wordrt ended inside the trial (an error stop while reading it)
      }
    }
    onset.Detach(pty);
    if (pty.exited) break;
    player.Show(true);
    SleepUntilNs(typed.onsetNs + int64_t(typed.answer.reactionTimeMs * 1e6));
    int64_t beforeKeyNs = MonotonicNs();
    if (!WriteKey(pty, typed.answer.key, &typed.keyNs)) break;
    if (typed.keyNs - beforeKeyNs > kHeldUpNs) typed.heldUp = true;
    outcome.trials.push_back(typed);
    progress.trialsDone = int(outcome.trials.size());
  }

  if (!WaitForExit(pty, kExitTimeoutMs)) {
    outcome.problems.push_back("wordrt did not end; stopped");
    SendSignal(pty, SIGKILL);
    WaitForExit(pty, kExitTimeoutMs);
  }
  NoteRunning(pty.pid, false);
  player.Show(true);
  outcome.exitStatus = ExitCode(pty);
  outcome.out = pty.out;
  outcome.err = pty.err;
  outcome.endNs = MonotonicNs();
  progress.finished = true;
  return outcome;
}
