#include "kit/pilot/trialscreen.h"

#include <algorithm>

#include "kit/pty/session.h"
#include "kit/wordrt/codepage.h"

const char kBreakMessage[] = "** You will now receive a short break **";

namespace {

constexpr int kColumns = 80;
constexpr int kCentreColumn = 40;
constexpr int kUpperDotRow = 11, kStimulusRow = 12, kLowerDotRow = 13, kSecondWordRow = 14;

// The cp437 bytes [from, to) of text (1-based letters, clamped to the text).
std::string Letters(const std::string& text, int from, int to) {
  from = std::max(from, 1);
  to = std::min(to, static_cast<int>(text.size()));
  if (from > to) return "";
  return text.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1));
}

// The bytes at column, cut at column 80; nothing when the column is off the
// screen to the left (the console ignores such a move).
void Put(ScreenState& state, int column, int row, const std::string& cp437) {
  if (column < 1 || column > kColumns || cp437.empty()) return;
  std::string cut = cp437.substr(0, static_cast<size_t>(kColumns - column + 1));
  state.push_back({column, row, Cp437Glyphs(cut)});
}

bool Visible(const ScreenState& state) {
  for (const CellText& c : state) {
    if (c.text.find_first_not_of(' ') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

int FixationRow(const ScreenSettings& settings) {
  return settings.pairsMode && settings.primeMs == 0 ? kLowerDotRow : kStimulusRow;
}

std::vector<ScreenState> OnsetStates(const KitTrial& trial, const ScreenSettings& settings) {
  const int length = std::max<int>(trial.displayLength, 0);
  const int start = kCentreColumn - length / 2;
  const std::string blanks(static_cast<size_t>(length), ' ');
  std::vector<ScreenState> states;

  // A preview that already shows the whole word: it is a state of its own,
  // or the word written over it would look like onset delayMs too early.
  if (settings.compoundMode && trial.compoundType == 1) {
    std::string preview = Letters(trial.stimulus, 1, trial.effectiveSplit - 1);
    if (!preview.empty() && preview == trial.stimulus) {
      ScreenState p;
      Put(p, start, kStimulusRow, preview);
      states.push_back(p);
    }
  }
  // A primed pair's masks cover the columns of both words (the longer one's).
  const bool primed = settings.pairsMode && settings.primeMs > 0;
  ScreenState mask;
  if (primed) {
    const int targetLength = static_cast<int>(trial.secondWord.size());
    const int primeLength = std::max(length, static_cast<int>(trial.stimulus.size()));
    int first = kColumns + 1, last = 0;
    for (auto [column, n] : {std::pair{start, primeLength}, std::pair{kCentreColumn - targetLength / 2, targetLength}}) {
      if (n <= 0) continue;
      first = std::min(first, column);
      last = std::max(last, column + n - 1);
    }
    first = std::max(first, 1);
    last = std::min(last, kColumns);
    if (first <= last) Put(mask, first, kStimulusRow, std::string(static_cast<size_t>(last - first + 1), static_cast<char>(settings.maskChar)));
  }
  if (primed && settings.maskMs > 0) states.push_back(mask);
  ScreenState word;
  Put(word, start, kStimulusRow, trial.stimulus);
  states.push_back(word);
  if (settings.eraseDots && length > 0) {
    ScreenState erased;
    Put(erased, start, kUpperDotRow, blanks);
    Put(erased, start, kLowerDotRow, blanks);
    states.push_back(erased);
  }
  if (settings.pairsMode) {
    ScreenState second;
    if (settings.primeMs > 0) {
      if (settings.backwardMaskMs > 0) states.push_back(mask);
      ScreenState blanked;
      Put(blanked, start, kStimulusRow, blanks);
      states.push_back(blanked);
      int column = kCentreColumn - static_cast<int>(trial.secondWord.size()) / 2;
      Put(second, column, kStimulusRow, trial.secondWord);
    } else {
      Put(second, start, kSecondWordRow, trial.secondWord);
    }
    states.push_back(second);
  }
  // Empty states mark nothing; and without a visible state there is no onset
  // to see.
  states.erase(std::remove_if(states.begin(), states.end(), [](const ScreenState& s) { return s.empty(); }),
               states.end());
  if (std::none_of(states.begin(), states.end(), Visible)) states.clear();
  return states;
}

bool ScreenShows(const PtySession& s, const ScreenState& state) {
  for (const CellText& c : state) {
    if (TextAt(s, c.column, c.row, CellCount(c.text)) != c.text) return false;
  }
  return true;
}

void StateWatch::Attach(PtySession& s) {
  s.onScreenChange = [this, &s] { Check(s); };
}

void StateWatch::Detach(PtySession& s) { s.onScreenChange = nullptr; }

void StateWatch::Check(const PtySession& s) {
  if (Reached()) return;
  if (!ScreenShows(s, states[next])) return;
  ++next;
  if (Reached()) reachedNs = s.lastReadNs;
}
