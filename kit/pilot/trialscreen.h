// What the subject's screen must show, in order, from the space bar to
// stimulus onset of one trial, worked out from the trial as the runner's own
// reader read it and from wordrt's settings; and the watcher that follows a
// session's screen through those states cell change by cell change, so that
// states lasting only inside one read are seen too.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kit/wordrt/runsettings.h"
#include "kit/wordrt/trialreader.h"

struct PtySession;

// Text expected at (column, row), 1-based, as UTF-8 screen glyphs.
struct CellText {
  int column = 1, row = 1;
  std::string text;
};
using ScreenState = std::vector<CellText>;


// The states the screen passes through up to onset, the last one at onset;
// empty when nothing visible marks the onset (a blank stimulus and no second
// word), so that it cannot be seen from outside. Texts reaching beyond
// column 80 are cut there.
std::vector<ScreenState> OnsetStates(const KitTrial& trial, const ScreenSettings& settings);
// The fixation star's place: column 40, row 13 in pairs mode without a prime,
// else row 12.
int FixationRow(const ScreenSettings& settings);
// The break screen's text and place.
extern const char kBreakMessage[];
constexpr int kBreakColumn = 20, kBreakRow = 13;

// True when every text of state stands on the screen.
bool ScreenShows(const PtySession& s, const ScreenState& state);

// Follows the screen through states in order: a state counts only when it
// holds after a change that came after the previous state was reached (an
// unchanged screen never passes two states). Attach before the keys that
// start the sequence; Reached() once the last state held.
struct StateWatch {
  std::vector<ScreenState> states;
  size_t next = 0;
  int64_t reachedNs = 0;  // lastReadNs of the read that brought the last state

  void Attach(PtySession& s);  // installs itself as s.onScreenChange
  void Detach(PtySession& s);
  void Check(const PtySession& s);  // one change has happened
  bool Reached() const { return next >= states.size(); }
};
