// The window's frames: commits with their frame callbacks and presentation
// feedback, the frame loop that waits whole vblanks, and the trial's record
// of what was shown when.
#include <time.h>

#include <cstdint>
#include <cstdio>

#include "platform/hostclock.h"
#include "platform/linux/window_internal.h"
#include "platform/window.h"

namespace window {

Frame* FindFrame(uint64_t id) {
  if (id == 0) return nullptr;
  Frame& f = w.frames[id % kFrameRing];
  return f.id == id ? &f : nullptr;
}

namespace {

// A discarded frame's content was committed again: it is shown when that is.
const Frame* Shown(const Frame* f) {
  for (int i = 0; f != nullptr && f->replacedBy != 0 && i < kFrameRing; ++i) f = FindFrame(f->replacedBy);
  return f;
}

OnsetSource SourceOf(const Frame& f) {
  if (f.presentedNs >= 0) return OnsetSource::kPresented;
  if (f.doneNs >= 0) return OnsetSource::kFrameCallback;
  return OnsetSource::kCommit;
}

// The frame's time on CLOCK_MONOTONIC from the best signal it has.
int64_t FrameTimeNs(const Frame& f) {
  if (f.presentedNs >= 0) return f.presentedNs;
  if (f.doneNs >= 0) return f.doneNs;
  return f.commitNs;
}

// The frame's vblank: the one it was presented at (or, without presentation
// times, the one its frame callback came at); else the one after the latest
// known to have begun when it was committed.
int64_t FrameVblank(const Frame& f) { return ExpectedVblank(w.frameClock, f.vblank, f.latestAtCommit, f.commitNs); }

// ---- The listeners

uint64_t FrameIdOf(void* data) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data)); }

void FeedbackPresented(void* data, struct wp_presentation_feedback*, uint32_t secHi, uint32_t secLo, uint32_t nsec,
                       uint32_t refresh, uint32_t seqHi, uint32_t seqLo, uint32_t flags) {
  Frame* f = FindFrame(FrameIdOf(data));
  if (f == nullptr) return;
  const int64_t seconds = static_cast<int64_t>((uint64_t{secHi} << 32) | secLo);
  const int64_t t = ToMonotonic(seconds * 1000000000 + nsec);
  const uint64_t seq = (uint64_t{seqHi} << 32) | seqLo;
  w.feedbackSeen = true;
  f->counterTrusted = w.frameClock.counterCountsVblanks && seq != 0;
  const int64_t vblank = VblankPresented(w.frameClock, t, seq, refresh);
  f->state = FrameState::kPresented;
  f->presentedNs = t;
  f->seq = seq;
  f->flags = flags;
  f->vblank = vblank;
  if (f->feedback != nullptr) wp_presentation_feedback_destroy(f->feedback);
  f->feedback = nullptr;
}

// A frame of content that the compositor threw away is committed again, so
// that the screen still comes to show the cells. Whether the compositor
// showed it all the same cannot be told (a compositor may show a frame it
// reports discarded, and may release a buffer it shows): the frame's time
// is uncertain from its own vblank to the presentation of the new commit.
void FeedbackDiscarded(void* data, struct wp_presentation_feedback*) {
  Frame* f = FindFrame(FrameIdOf(data));
  if (f == nullptr) return;
  f->state = FrameState::kDiscarded;
  if (f->feedback != nullptr) wp_presentation_feedback_destroy(f->feedback);
  f->feedback = nullptr;
  if (!f->content) return;
  bool superseded = false;
  for (uint64_t later = f->id + 1; later < w.nextFrameId; ++later) {
    const Frame* g = FindFrame(later);
    if (g != nullptr && g->content) superseded = true;
  }
  if (superseded) return;
  const uint64_t id = f->id;
  const int64_t earliestNs = w.frameClock.anchorNs >= 0 ? VblankNs(w.frameClock, FrameVblank(*f)) : f->commitNs;
  for (Buffer& b : w.buffers) b.valid = false;  // what the screen shows is not known now
  const uint64_t again = Commit();
  Frame* original = FindFrame(id);
  if (original != nullptr) {
    original->replacedBy = again;
    original->uncertain = true;
    original->earliestNs = earliestNs;
  }
}

void FrameDone(void* data, wl_callback*, uint32_t) {
  Frame* f = FindFrame(FrameIdOf(data));
  const int64_t now = HostClockNs();
  w.callbacksSeen = true;
  if (FrameIdOf(data) == w.lastCommitId) w.callbackPending = false;
  if (f == nullptr) return;
  f->doneNs = now;
  if (f->callback != nullptr) wl_callback_destroy(f->callback);
  f->callback = nullptr;
  // Without presentation times each frame callback is one vblank: the one
  // after the latest begun when the frame was committed.
  if (f->vblank < 0 && !w.feedbackSeen) {
    f->vblank = f->latestAtCommit + 1;
    NoteVblankBegun(w.frameClock, f->vblank);
    AnchorVblank(w.frameClock, now, f->vblank);
  }
}

void FeedbackSyncOutput(void*, struct wp_presentation_feedback*, wl_output*) {}
const wp_presentation_feedback_listener kFeedbackListener = {FeedbackSyncOutput, FeedbackPresented,
                                                             FeedbackDiscarded};
const wl_callback_listener kFrameListener = {FrameDone};

}  // namespace

// A commit of the cells, also when nothing changed (a
// compositor need not repaint, nor call back, for a commit without one).
// Every commit asks for its frame callback and feedback. Returns the
// commit's id, 0 when nothing could be committed.
uint64_t Commit() {
  if (w.lost || w.surface == nullptr) return 0;
  if (w.ackPending) {
    xdg_surface_ack_configure(w.xdgSurface, w.configureSerial);
    w.ackPending = false;
  }
  const bool content = AttachCells();
  if (content) w.dirty = false;
  const uint64_t id = w.nextFrameId++;
  Frame& f = w.frames[id % kFrameRing];
  if (f.feedback != nullptr) wp_presentation_feedback_destroy(f.feedback);
  if (f.callback != nullptr) wl_callback_destroy(f.callback);
  f = Frame{};
  f.id = id;
  f.content = content;
  f.callback = wl_surface_frame(w.surface);
  wl_callback_add_listener(f.callback, &kFrameListener, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  if (w.presentation != nullptr) {
    f.feedback = wp_presentation_feedback(w.presentation, w.surface);
    wp_presentation_feedback_add_listener(f.feedback, &kFeedbackListener,
                                          reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
  }
  f.commitNs = HostClockNs();
  f.latestAtCommit = w.frameClock.latestVblank;
  wl_surface_commit(w.surface);
  Flush();
  w.callbackPending = true;
  w.lastCommitId = id;
  w.atFrameStart = false;
  return id;
}

// The commit of the writes: the end of every wait still open.
uint64_t CommitWrites() {
  const uint64_t id = Commit();
  for (WaitRecord& wait : w.trial.waits) {
    if (!wait.open) continue;
    wait.endFrame = id;
    wait.open = false;
  }
  return id;
}

// ---- The frame loop

namespace {

// The longest wait for the next sign of a frame before the host's clock is
// taken instead: long enough that a busy machine's compositor is never taken
// for one that has stopped (a hidden window gets no frame callbacks), short
// enough that a run never hangs. Longer once the compositor has called back
// in this run: it is slow then, not silent.
int64_t SignWaitNs() { return w.callbacksSeen ? 2000000000 : 500000000; }

// Waits until the vblank `after` vblanks past the one that shows frame id
// has begun, keeping the compositor's frame clock running with commits of
// nothing new. Ends early when the compositor has gone.
void WaitVblanksAfter(uint64_t id, int64_t after) {
  int64_t lastSignNs = HostClockNs();
  int64_t seenVblank = w.frameClock.latestVblank;
  for (;;) {
    if (w.lost) return;
    const Frame* f = Shown(FindFrame(id));
    if (f == nullptr) return;
    const bool known = f->vblank >= 0 || f->doneNs >= 0 || f->state == FrameState::kDiscarded;
    const int64_t now = HostClockNs();
    bool timedOut = now - lastSignNs > SignWaitNs();
    if (known || timedOut) {
      const int64_t target = FrameVblank(*f) + after;
      int64_t begun = w.frameClock.latestVblank;
      if (timedOut) {
        const int64_t byClock = VblankAt(w.frameClock, now - w.frameClock.refreshNs / 2);  // the vblank before now
        if (byClock > begun) begun = byClock;
      }
      if (begun >= target) {
        w.atFrameStart = true;
        return;
      }
    }
    if (!w.callbackPending) Commit();
    if (timedOut) {
      // No sign from the compositor: the host's clock, to the next vblank's time.
      const int64_t nextNs = NextVblankNs(w.frameClock, now) - now;
      Pump(nextNs > 0 ? nextNs : 0);
      w.callbackPending = false;  // do not wait for a callback that may never come
      continue;
    }
    Pump(SignWaitNs());
    if (w.frameClock.latestVblank != seenVblank) {
      seenVblank = w.frameClock.latestVblank;
      lastSignNs = HostClockNs();
    }
  }
}

}  // namespace

// ---- The start-up check

namespace {

const char* ClockName(clockid_t clock) {
  switch (clock) {
    case CLOCK_MONOTONIC: return "monotonic";
    case CLOCK_MONOTONIC_RAW: return "monotonic_raw";
    case CLOCK_REALTIME: return "realtime";
    case CLOCK_BOOTTIME: return "boottime";
    default: return "other";
  }
}

}  // namespace

// The frames are committed as a wait commits them, one at each frame
// callback; the presented ones are measured in commit order. The figures
// are said on standard error when outside their bounds; -display-strict
// then refuses the run before anything is written.
void CheckDisplay() {
  static int64_t times[4096];
  const int frames = w.choices.checkFrames < 4096 ? w.choices.checkFrames : 4096;
  const uint64_t first = Commit();
  if (first == 0) return;
  WaitVblanksAfter(first, frames - 1);
  const uint64_t last = Commit();  // the last frame measured
  // Its time, bounded: feedback comes after the vblank.
  const int64_t until = HostClockNs() + kFeedbackWaitNs;
  while (w.feedbackSeen && !w.lost && HostClockNs() < until) {
    const Frame* f = FindFrame(last);
    if (f == nullptr || f->state != FrameState::kPending) break;
    Pump(until - HostClockNs());
  }
  int count = 0;
  uint32_t flags = ~0u;
  for (uint64_t id = first; id <= last && count < 4096; ++id) {
    const Frame* f = FindFrame(id);
    if (f == nullptr || f->state != FrameState::kPresented) continue;
    times[count++] = f->presentedNs;
    flags &= f->flags;
  }
  DisplayCheck& check = w.check;
  check = DisplayCheck{};
  check.made = true;
  check.presented = w.feedbackSeen && count > 1;
  check.flags = count > 0 ? flags : 0;
  check.clock = ClockName(w.clock);
  MeasureDisplayCheck(times, count, w.frameClock.refreshNs, check);
  w.atFrameStart = false;
  if (check.withinBounds) return;
  // Without presentation times the start has said so once already.
  if (!check.presented && !w.choices.strict) return;
  char figures[400];
  FormatDisplayFigures(check, figures, sizeof figures);
  char message[600];
  if (!check.presented) {
    std::snprintf(message, sizeof message, "the display check measured nothing: the compositor tells no "
                  "presentation times (%s)", figures);
  } else {
    std::snprintf(message, sizeof message, "the display check is outside its bounds (SD above 0.5 ms, more than "
                  "1 %% of the intervals off the grid, or no vsync): %s", figures);
  }
  if (w.choices.strict) {
    char refusal[700];
    std::snprintf(refusal, sizeof refusal, "%s; -display-strict refuses the run", message);
    Refuse(refusal);
  }
  std::fprintf(stderr, "wordrt: %s\n", message);
  std::fflush(stderr);
}

// ---- The end

void ShowLastFrame() {
  if (!w.started || w.lost) return;
  if (w.dirty) {
    const uint64_t id = Commit();
    const int64_t until = HostClockNs() + 2 * w.frameClock.refreshNs + 20000000;
    while (!w.lost && HostClockNs() < until) {
      const Frame* f = FindFrame(id);
      if (f == nullptr || f->doneNs >= 0 || f->state != FrameState::kPending) break;
      Pump(until - HostClockNs());
    }
  }
  w.started = false;
}

}  // namespace window

using namespace window;

// A frame has begun when a wait has just ended there; otherwise the next
// frame callback (or, without one, the next vblank by the clock) is waited
// for.
void WindowFrameStart() {
  if (w.atFrameStart || w.lost) return;
  const uint64_t id = Commit();
  WaitVblanksAfter(id, 0);
}

namespace {

// The first frame of a chain of discarded content committed again that may
// have been shown before its replacement; nullptr when none.
const Frame* UncertainIn(const Frame* f) {
  for (int i = 0; f != nullptr && i < kFrameRing; ++i) {
    if (f->uncertain) return f;
    if (f->replacedBy == 0) return nullptr;
    f = FindFrame(f->replacedBy);
  }
  return nullptr;
}

// The presented time of a frame shown as presented, else -1.
int64_t PresentedNs(const Frame* f) {
  return f != nullptr && f->state == FrameState::kPresented ? f->presentedNs : -1;
}

}  // namespace

void WindowWaitFrames(int wait, int32_t ms) {
  if (wait < 0 || wait >= kScreenWaitsMax) return;
  WaitRecord& record = w.trial.waits[wait];
  record = WaitRecord{};
  record.made = true;
  record.asked = FramesFor(ms, w.frameClock.refreshNs);
  if (record.asked == 0 || w.lost) return;
  record.startFrame = CommitWrites();
  record.open = true;
  WaitVblanksAfter(record.startFrame, record.asked - 1);
}

void WindowShowFrame() {
  w.trial.onsetFrame = CommitWrites();
}

// The onset frame's time is waited for (bounded) only where the compositor
// has told times before. Each wait's frames shown are its presented
// duration over the refresh, rounded once; without presented times, the
// vblanks of its first and last frame.
void WindowFinishTrial(ScreenTrialFrames& out) {
  out = ScreenTrialFrames{};
  out.counted = true;
  const int64_t until = HostClockNs() + kFeedbackWaitNs;
  for (;;) {
    const Frame* f = Shown(FindFrame(w.trial.onsetFrame));
    if (f == nullptr || w.lost || HostClockNs() > until) break;
    const bool timed = f->presentedNs >= 0 || (!w.feedbackSeen && f->doneNs >= 0);
    if (timed || (!w.feedbackSeen && !w.callbacksSeen)) break;
    if (f->state == FrameState::kDiscarded && f->replacedBy == 0) break;
    Pump(until - HostClockNs());
  }
  const Frame* onset = Shown(FindFrame(w.trial.onsetFrame));
  if (onset != nullptr) {
    out.onsetSource = SourceOf(*onset);
    out.onsetFlags = onset->flags;
    out.onsetNs = FrameTimeNs(*onset);
    if (const Frame* uncertain = UncertainIn(FindFrame(w.trial.onsetFrame))) {
      out.onsetUncertain = true;
      out.onsetEarliestNs = uncertain->earliestNs;
    }
  }
  out.refreshNs = w.frameClock.refreshNs;
  out.focusLost = w.trial.focusLost || !w.focused;
  // The answer is the key at the head of the queue, not yet read.
  out.rtToEvent = w.choices.rtToEvent;
  if (w.keyCount > 0) {
    const QueuedKey& key = w.keys[w.keyHead];
    out.keyEventMs = key.eventMs;
    out.keyKernelNs = key.kernelNs;
    out.keyTimeSource = KeyTimeOnClock(key.kernelNs, key.eventMs, key.queuedNs, out.keyTimeNs);
  }
  uint64_t counted[2 * kScreenWaitsMax + 1] = {};
  int countedFrames = 0;
  auto countDiscarded = [&](uint64_t id) {
    if (id == 0) return;
    for (int i = 0; i < countedFrames; ++i)
      if (counted[i] == id) return;
    counted[countedFrames++] = id;
    const Frame* f = FindFrame(id);
    if (f != nullptr && f->state == FrameState::kDiscarded && f->content) ++out.discardedFrames;
  };
  const int64_t refreshNs = w.frameClock.refreshNs;
  uint64_t firstStamped = 0;  // the trial's first presented frame: its grid
  int64_t gridNs = -1;
  int64_t worstOffNs = -1;
  int stamps = 0;
  auto stamp = [&](const Frame* f) {
    const int64_t t = PresentedNs(f);
    if (t < 0) return;
    ++stamps;
    if (firstStamped == 0 || f->id < firstStamped) {
      firstStamped = f->id;
      gridNs = t;
    }
  };
  auto offGrid = [&](const Frame* f) {
    const int64_t t = PresentedNs(f);
    if (t < 0 || gridNs < 0) return;
    int64_t off = GridOffsetNs(gridNs, t, refreshNs);
    if (off < 0) off = -off;
    if (off > worstOffNs) worstOffNs = off;
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const WaitRecord& wait : w.trial.waits) {
      if (!wait.made || wait.asked == 0) continue;
      const Frame* start = Shown(FindFrame(wait.startFrame));
      const Frame* end = Shown(FindFrame(wait.endFrame));
      if (pass == 0) {
        stamp(start);
        stamp(end);
      } else {
        offGrid(start);
        offGrid(end);
      }
    }
    const Frame* onsetFrame = Shown(FindFrame(w.trial.onsetFrame));
    if (pass == 0) stamp(onsetFrame);
    else offGrid(onsetFrame);
  }
  if (stamps >= 2) out.gridOffsetNs = worstOffNs;
  for (int i = 0; i < kScreenWaitsMax; ++i) {
    const WaitRecord& wait = w.trial.waits[i];
    FrameWaitRecord& record = out.waits[i];
    record.made = wait.made;
    record.askedFrames = wait.asked;
    if (!wait.made) continue;
    if (wait.asked == 0) {
      record.shownFrames = 0;
      continue;
    }
    const Frame* start = Shown(FindFrame(wait.startFrame));
    const Frame* end = Shown(FindFrame(wait.endFrame));
    countDiscarded(wait.startFrame);
    countDiscarded(wait.endFrame);
    if (start == nullptr || end == nullptr) continue;
    // Either end possibly shown a frame before its time: not known.
    if (UncertainIn(FindFrame(wait.startFrame)) != nullptr || UncertainIn(FindFrame(wait.endFrame)) != nullptr) continue;
    // A frame thrown away and not shown again: its time is not known.
    if (start->state == FrameState::kDiscarded || end->state == FrameState::kDiscarded) continue;
    const int64_t startNs = PresentedNs(start);
    const int64_t endNs = PresentedNs(end);
    if (startNs >= 0 && endNs >= 0) {
      record.shownNs = endNs - startNs;
      record.shownFrames = FramesIn(record.shownNs, refreshNs);
      if (start->counterTrusted && end->counterTrusted)
        record.counterFrames = static_cast<int32_t>(end->seq - start->seq);
    } else {
      record.shownFrames = static_cast<int32_t>(FrameVblank(*end) - FrameVblank(*start));
    }
    if (record.shownFrames > record.askedFrames) ++out.lateFrames;
    if (record.shownFrames < record.askedFrames) ++out.earlyFrames;
  }
  countDiscarded(w.trial.onsetFrame);
  w.trial = TrialRecord{};
}
