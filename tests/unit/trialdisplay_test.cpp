// The display sequence of a trial against the recording screen and the fake
// clock. Each trial is summed up as a timeline of what was drawn where and
// the waits between, e.g. "11:38[.....] 13:38[.....] +90 12:38(house)":
//   R:C[...]  one-character writes from row R, column C on (dots '.', blanks '_')
//   R:C(...)  a single write
//   +N        a wait of about N ms (to the nearest 10) before the next draw
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "control/settings.h"
#include "devices/console.h"
#include "devices/fineclock.h"
#include "fakes/fake_ports.h"
#include "fakes/fake_terminal.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tone.h"
#include "presentation/response.h"
#include "presentation/trialdisplay.h"
#include "trialfiles/stimulusreader.h"

namespace {

constexpr uint8_t kDot = 0xFA;
constexpr int64_t kMs = 1000000;

char Shown(char c) {
  if (static_cast<uint8_t>(c) == kDot) return '.';
  return c == ' ' ? '_' : c;
}

// The timeline of the draws from event index first on, with the waits
// measured from fromNs.
std::string Timeline(size_t first, int64_t fromNs) {
  const std::vector<TerminalEvent>& events = FakeTerminalEvents();
  std::string out;
  int64_t lastNs = fromNs;
  bool open = false;  // a run of one-character writes is being added to
  int16_t nextColumn = 0, runRow = 0;
  auto close = [&] {
    if (open) out += ']';
    open = false;
  };
  for (size_t i = first; i < events.size(); ++i) {
    const TerminalEvent& e = events[i];
    if (e.kind != TerminalEvent::kDraw || e.codes.empty()) continue;
    const int64_t gapNs = e.timeNs - lastNs;
    lastNs = e.timeNs;
    const bool waited = gapNs >= 5 * kMs;
    if (e.codes.size() == 1 && open && !waited && e.row == runRow && e.column == nextColumn) {
      out += Shown(e.codes[0]);
      ++nextColumn;
      continue;
    }
    close();
    if (!out.empty()) out += ' ';
    if (waited) out += "+" + std::to_string((gapNs + 5 * kMs) / (10 * kMs) * 10) + " ";
    out += std::to_string(e.row) + ":" + std::to_string(e.column);
    if (e.codes.size() == 1) {
      out += '[';
      out += Shown(e.codes[0]);
      open = true;
      runRow = e.row;
      nextColumn = static_cast<int16_t>(e.column + 1);
    } else {
      out += '(';
      for (char c : e.codes) out += Shown(c);
      out += ')';
    }
  }
  close();
  return out;
}

class TrialDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeTimeReset();
    FakePortsReset();
    FakeTimeStepPerTickReadNs(10000);
    FakeTerminalReset();
    FakeTerminalStepPerPollNs(10000);
    FakeToneReset();
    StartFineClock();
    ClearScreen();
    settings = ExperimentSettings{};
    dotChar = kDot;
    trialRecord = TrialRecord{};
  }

  // Fills trialRecord; displayLength -1 means the stimulus's length.
  static void SetTrial(const char* stimulus, const char* secondWord, int16_t displayLength = -1) {
    SetText(trialRecord.stimulus, stimulus);
    SetText(trialRecord.secondWord, secondWord);
    trialRecord.displayLength =
        displayLength < 0 ? static_cast<int16_t>(std::strlen(stimulus)) : displayLength;
  }

  // Runs PresentTrial with a left-hand key waiting and a left answer (no
  // tones) and returns its timeline.
  static std::string Present() {
    trialRecord.answerCode = 0;
    FakeTerminalQueueChar('s');
    const size_t first = FakeTerminalEvents().size();
    const int64_t startNs = FakeTimeNs();
    PresentTrial();
    return Timeline(first, startNs);
  }
};

TEST(TrialDisplayStartColumn, HalfTheDisplayLengthLeftOfTheCentre) {
  const struct {
    int16_t displayLength;
    int16_t column;
  } kCases[] = {
      {0, 40}, {1, 40}, {4, 38}, {5, 38}, {79, 1},
      // The console ignores moves to these
      {80, 0}, {81, 0}, {82, -1}, {255, -87},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(StartColumn(c.displayLength), c.column) << "displayLength " << c.displayLength;
  }
}

TEST(TrialDisplayConditionOffset, OnlyCodesOneToTenHaveOffsets) {
  settings = ExperimentSettings{};
  for (int i = 0; i <= 10; ++i) settings.ConditionOffsets[i] = static_cast<int16_t>(100 + i);
  const struct {
    int16_t code;
    int16_t offset;
  } kCases[] = {
      {1, 101}, {3, 103}, {10, 110},
      // Outside the table: no offset, [0] included
      {0, 0}, {11, 0}, {-1, 0}, {32767, 0}, {-32768, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ConditionOffset(c.code), c.offset) << "condition " << c.code;
  }
}

struct TimelineCase {
  const char* name;
  bool dotsOn;
  bool eraseDots;
  int16_t dotDelayMs;
  int16_t delayMs;
  bool pairsMode;
  int16_t primeMs;
  const char* stimulus;
  const char* secondWord;
  int16_t displayLength;  // -1: the stimulus's length
  int16_t compoundType;
  int16_t splitPosition;
  const char* timeline;
};

const TimelineCase kTimelineCases[] = {
    // Normal trials
    {"dots", true, false, 200, 90, false, 0, "house", "", -1, 0, 0,
     "11:38[.....] 13:38[.....] +290 12:38(house)"},
    {"default settings", true, false, 0, 90, false, 0, "house", "", -1, 0, 0,
     "11:38[.....] 13:38[.....] +90 12:38(house)"},
    {"no dots", false, false, 200, 90, false, 0, "house", "", -1, 0, 0, "+90 12:38(house)"},
    {"even length", true, false, 0, 90, false, 0, "tree", "", -1, 0, 0,
     "11:38[....] 13:38[....] +90 12:38(tree)"},
    {"erase dots", true, true, 0, 90, false, 0, "house", "", -1, 0, 0,
     "11:38[.....] 13:38[.....] +90 12:38(house) 11:38[_____] 13:38[_____]"},
    {"erase without dots", false, true, 0, 90, false, 0, "house", "", -1, 0, 0,
     "+90 12:38(house) 11:38[_____] 13:38[_____]"},
    {"display length 0", true, true, 0, 90, false, 0, " house", "", 0, 0, 0,
     "+90 12:40(_house)"},
    {"stimulus longer than its display length", true, false, 0, 90, false, 0, "big house", "", 3,
     0, 0, "11:39[...] 13:39[...] +90 12:39(big_house)"},
    {"negative delay", false, false, 0, -90, false, 0, "house", "", -1, 0, 0, "12:38(house)"},
    // Compound previews (no condition offset)
    {"type 1", true, false, 200, 90, false, 0, "doghouse", "", -1, 1, 4,
     "11:36[........] 13:36[........] +200 12:36[dog] +90 12:36(doghouse)"},
    {"type 2", false, false, 0, 90, false, 0, "doghouse", "", -1, 2, 4,
     "12:39[house] +90 12:36(doghouse)"},
    {"type 2 with dots", true, false, 200, 90, false, 0, "doghouse", "", -1, 2, 4,
     "11:36[........] 13:36[........] +200 12:39[house] +90 12:36(doghouse)"},
    {"type 1 split 2", false, false, 0, 90, false, 0, "doghouse", "", -1, 1, 2,
     "12:36[d] +90 12:36(doghouse)"},
    {"type 1 split 1", false, false, 0, 90, false, 0, "doghouse", "", -1, 1, 1,
     "+90 12:36(doghouse)"},
    {"type 1 split 0", false, false, 0, 90, false, 0, "doghouse", "", -1, 1, 0,
     "+90 12:36(doghouse)"},
    {"type 1 split -3", false, false, 0, 90, false, 0, "doghouse", "", -1, 1, -3,
     "+90 12:36(doghouse)"},
    {"type 1 split beyond the word: its own letters only", false, false, 0, 90, false, 0,
     "doghouse", "", -1, 1, 20, "12:36[doghouse] +90 12:36(doghouse)"},
    {"type 2 split on the last letter", false, false, 0, 90, false, 0, "doghouse", "", -1, 2, 8,
     "12:43[e] +90 12:36(doghouse)"},
    {"type 2 split beyond the display length", false, false, 0, 90, false, 0, "doghouse", "", -1,
     2, 9, "+90 12:36(doghouse)"},
    {"type 2 split 1", false, false, 0, 90, false, 0, "doghouse", "", -1, 2, 1,
     "12:36[doghouse] +90 12:36(doghouse)"},
    {"type 2 split 0: no letters before the first", false, false, 0, 90, false, 0, "doghouse", "",
     -1, 2, 0, "12:36[doghouse] +90 12:36(doghouse)"},
    {"type 2 split -5", false, false, 0, 90, false, 0, "doghouse", "", -1, 2, -5,
     "12:36[doghouse] +90 12:36(doghouse)"},
    {"type 2 stops at the display length", false, false, 0, 90, false, 0, "sun flower", "", 3, 2,
     2, "12:40[un] +90 12:39(sun_flower)"},
    {"type 3", false, false, 0, 90, false, 0, "doghouse", "", -1, 3, 4, "+90 12:36(doghouse)"},
    {"type -1", false, false, 0, 90, false, 0, "doghouse", "", -1, -1, 4, "+90 12:36(doghouse)"},
    // Pairs
    {"unprimed pair", false, false, 0, 0, true, 0, "doctor", "nurse", -1, 0, 0,
     "12:37(doctor) 14:37(nurse)"},
    {"unprimed pair, longer second word", false, false, 0, 0, true, 0, "cat", "elephant", -1, 0,
     0, "12:39(cat) 14:39(elephant)"},
    {"unprimed pair, negative prime time", false, false, 0, 0, true, -50, "doctor", "nurse", -1,
     0, 0, "12:37(doctor) 14:37(nurse)"},
    {"unprimed pair with erased dots", true, true, 0, 90, true, 0, "doctor", "nurse", -1, 0, 0,
     "11:37[......] 13:37[......] +90 12:37(doctor) 11:37[______] 13:37[______] 14:37(nurse)"},
    {"primed pair", false, false, 0, 0, true, 300, "doctor", "nurse", -1, 0, 0,
     "12:37(doctor) +300 12:37[______] 12:38(nurse)"},
    {"primed pair, longer target", false, false, 0, 0, true, 300, "cat", "elephant", -1, 0, 0,
     "12:39(cat) +300 12:39[___] 12:36(elephant)"},
    {"primed pair, empty target", false, false, 0, 0, true, 300, "doctor", "", -1, 0, 0,
     "12:37(doctor) +300 12:37[______]"},
    {"primed pair with dots erased", true, true, 0, 0, true, 300, "doctor", "nurse", -1, 0, 0,
     "11:37[......] 13:37[......] 12:37(doctor) 11:37[______] 13:37[______] +300 12:37[______] "
     "12:38(nurse)"},
};

// The waits a timeline shows ("+290" ...) and the driver's inter-trial wait:
// what WaitsBeforeOnsetMs must add up to, so that the kit's estimates of a
// run's length and of each onset follow the display as it is.
int32_t TimelineWaitsMs(const std::string& timeline) {
  int32_t total = settings.itiMs > 0 ? settings.itiMs : 0;
  for (size_t at = timeline.find('+'); at != std::string::npos; at = timeline.find('+', at + 1)) {
    total += std::atoi(timeline.c_str() + at + 1);
  }
  return total;
}

TEST_F(TrialDisplay, TimelineTable) {
  for (const TimelineCase& c : kTimelineCases) {
    SetUp();
    settings.dotsOn = c.dotsOn;
    settings.eraseDots = c.eraseDots;
    settings.dotDelayMs = c.dotDelayMs;
    settings.delayMs = c.delayMs;
    settings.pairsMode = c.pairsMode;
    settings.primeMs = c.primeMs;
    SetTrial(c.stimulus, c.secondWord, c.displayLength);
    trialRecord.compoundType = c.compoundType;
    trialRecord.splitPosition = c.splitPosition;
    EXPECT_EQ(Present(), c.timeline) << c.name;
    EXPECT_EQ(WaitsBeforeOnsetMs(settings), TimelineWaitsMs(c.timeline)) << c.name;
  }
}

struct MaskCase {
  const char* name;
  int16_t primeMs;
  int16_t maskMs;
  int16_t backwardMaskMs;
  const char* prime;
  const char* target;
  const char* timeline;
};

// Primed pairs with masks (no dots, no delay, as -prime sets them). The mask
// covers every column the prime and the target take.
const MaskCase kMaskCases[] = {
    {"forward mask, longer prime", 50, 500, 0, "doctor", "nurse",
     "12:37(######) +500 12:37(doctor) +50 12:37[______] 12:38(nurse)"},
    {"forward mask, longer target", 50, 500, 0, "cat", "elephant",
     "12:36(########) +500 12:39(cat) +50 12:39[___] 12:36(elephant)"},
    {"even prime, odd target", 50, 500, 0, "tree", "house",
     "12:38(#####) +500 12:38(tree) +50 12:38[____] 12:38(house)"},
    {"odd prime, even target", 50, 500, 0, "house", "garden",
     "12:37(######) +500 12:38(house) +50 12:38[_____] 12:37(garden)"},
    {"one letter each (a one-character write shows as a run)", 50, 500, 0, "a", "I",
     "12:40[#] +500 12:40[a] +50 12:40[_] 12:40[I]"},
    {"empty target", 50, 500, 0, "doctor", "", "12:37(######) +500 12:37(doctor) +50 12:37[______]"},
    {"backward mask", 50, 0, 30, "doctor", "nurse",
     "12:37(doctor) +50 12:37(######) +30 12:37[______] 12:38(nurse)"},
    {"backward mask, longer target", 50, 0, 30, "cat", "elephant",
     "12:39(cat) +50 12:36(########) +30 12:39[___] 12:36(elephant)"},
    {"both masks", 50, 500, 30, "cat", "elephant",
     "12:36(########) +500 12:39(cat) +50 12:36(########) +30 12:39[___] 12:36(elephant)"},
    // A mask time of 0 or below shows no mask, as a wait of 0 or below is none
    {"mask times 0", 50, 0, 0, "doctor", "nurse", "12:37(doctor) +50 12:37[______] 12:38(nurse)"},
    {"negative mask times", 50, -500, -30, "doctor", "nurse",
     "12:37(doctor) +50 12:37[______] 12:38(nurse)"},
    // Masks belong to primed pairs alone
    {"unprimed pair", 0, 500, 30, "doctor", "nurse", "12:37(doctor) 14:37(nurse)"},
};

TEST_F(TrialDisplay, MaskedPrimeTimelines) {
  for (const MaskCase& c : kMaskCases) {
    SetUp();
    settings.dotsOn = false;
    settings.delayMs = 0;
    settings.pairsMode = true;
    settings.primeMs = c.primeMs;
    settings.maskMs = c.maskMs;
    settings.backwardMaskMs = c.backwardMaskMs;
    SetTrial(c.prime, c.target);
    EXPECT_EQ(Present(), c.timeline) << c.name;
    EXPECT_EQ(WaitsBeforeOnsetMs(settings), TimelineWaitsMs(c.timeline)) << c.name;
  }
}

// A prime written longer than its display length (trailing blanks past its
// six letters): the masks cover every column it was written in.
TEST_F(TrialDisplay, MasksCoverAPrimeWrittenLongerThanItsDisplayLength) {
  settings.dotsOn = false;
  settings.delayMs = 0;
  settings.pairsMode = true;
  settings.primeMs = 50;
  settings.maskMs = 500;
  settings.backwardMaskMs = 30;
  SetTrial("doctor  ", "nurse", 6);
  EXPECT_EQ(Present(), "12:37(########) +500 12:37(doctor__) +50 12:37(########) +30 12:37[______] 12:38(nurse)");
}

// A backward mask of 1 ms is a mask like any other: written over the prime,
// then the target.
TEST_F(TrialDisplay, ABackwardMaskOfOneMsIsShown) {
  settings.dotsOn = false;
  settings.delayMs = 0;
  settings.pairsMode = true;
  settings.primeMs = 50;
  settings.backwardMaskMs = 1;
  SetTrial("doctor", "nurse");
  EXPECT_EQ(Present(), "12:37(doctor) +50 12:37(######) 12:37[______] 12:38(nurse)");
}

// The masks in a trial with dots: the forward mask comes after the delay,
// the dots are erased with the prime, and the mask character is the one set.
TEST_F(TrialDisplay, MaskedPrimeWithDotsAndItsOwnCharacter) {
  settings.dotsOn = true;
  settings.eraseDots = true;
  settings.pairsMode = true;
  settings.primeMs = 50;
  settings.maskMs = 500;
  settings.backwardMaskMs = 30;
  settings.maskChar = 'X';
  SetTrial("doctor", "nurse");
  EXPECT_EQ(Present(),
            "11:37[......] 13:37[......] +90 12:37(XXXXXX) +500 12:37(doctor) 11:37[______] 13:37[______] "
            "+50 12:37(XXXXXX) +30 12:37[______] 12:38(nurse)");
}

// A prime wider than the screen: the masks cover row 12 and no more.
TEST_F(TrialDisplay, MaskIsCutToTheScreen) {
  settings.pairsMode = true;
  settings.primeMs = 50;
  settings.maskMs = 500;
  settings.backwardMaskMs = 30;
  settings.dotsOn = false;
  settings.delayMs = 0;
  SetTrial(std::string(90, 'p').c_str(), "nurse");
  const size_t first = FakeTerminalEvents().size();
  Present();
  int masks = 0;
  for (size_t i = first; i < FakeTerminalEvents().size(); ++i) {
    const TerminalEvent& e = FakeTerminalEvents()[i];
    if (e.kind != TerminalEvent::kDraw || e.codes.empty() || e.codes[0] != '#') continue;
    ++masks;
    EXPECT_EQ(e.row, 12);
    EXPECT_EQ(e.column, 1);
    EXPECT_EQ(std::string(e.codes.begin(), e.codes.end()), std::string(80, '#'));
  }
  EXPECT_EQ(masks, 2);
}

struct OffsetCase {
  const char* name;
  int16_t compoundType;
  int16_t splitPosition;  // as read from the file
  int16_t conditionCode;
  int16_t offset;         // ConditionOffsets[conditionCode] when in 1 to 10
  int16_t splitAfter;
  const char* timeline;
};

// "toothbrush": display length 10, start column 35.
const OffsetCase kOffsetCases[] = {
    // The offset moves the split
    {"type 1, offset 2", 1, 5, 3, 2, 7, "12:35[toothb] +90 12:35(toothbrush)"},
    {"type 2, offset 2", 2, 5, 3, 2, 7, "12:41[rush] +90 12:35(toothbrush)"},
    {"negative offset to split 1", 1, 5, 2, -4, 1, "+90 12:35(toothbrush)"},
    {"type 0 still adds", 0, 5, 3, 2, 7, "+90 12:35(toothbrush)"},
    // Codes outside 1 to 10 add nothing (every entry of the table holds 2)
    {"code 0", 1, 5, 0, 2, 5, "12:35[toot] +90 12:35(toothbrush)"},
    {"code 11", 1, 5, 11, 2, 5, "12:35[toot] +90 12:35(toothbrush)"},
    {"code -1", 2, 5, -1, 2, 5, "12:39[hbrush] +90 12:35(toothbrush)"},
    // 16-bit sums wrap
    {"wraps to -32768", 1, 32767, 1, 1, -32768, "+90 12:35(toothbrush)"},
    {"wraps to 32767", 2, -32768, 1, -1, 32767, "+90 12:35(toothbrush)"},
};

TEST_F(TrialDisplay, ConditionOffsetMovesTheSplitInPlace) {
  for (const OffsetCase& c : kOffsetCases) {
    SetUp();
    settings.dotsOn = false;
    for (int16_t& o : settings.ConditionOffsets) o = c.offset;
    SetTrial("toothbrush", "");
    trialRecord.compoundType = c.compoundType;
    trialRecord.splitPosition = c.splitPosition;
    trialRecord.conditionCode = c.conditionCode;
    EXPECT_EQ(Present(), c.timeline) << c.name;
    EXPECT_EQ(trialRecord.splitPosition, c.splitAfter) << c.name;
  }
}

// Display lengths of 80 and more put the start column off the screen: every
// move is ignored and each step writes on from where the cursor stands,
// column 1 of row 1 at the start.
TEST_F(TrialDisplay, WideStimulusWritesFromWhereTheCursorStands) {
  for (int16_t length : {80, 85, 200}) {
    SetUp();
    settings.eraseDots = false;
    std::string stimulus;
    for (int i = 0; i < length; ++i) stimulus += static_cast<char>('a' + i % 26);
    SetTrial(stimulus.c_str(), "");
    Present();
    // Upper dots, lower dots, then the stimulus, one after another.
    for (int p = 0; p < 3 * length; ++p) {
      const auto column = static_cast<int16_t>(p % 80 + 1);
      const auto row = static_cast<int16_t>(p / 80 + 1);
      const uint8_t expected =
          p < 2 * length ? kDot : static_cast<uint8_t>(stimulus[static_cast<size_t>(p - 2 * length)]);
      ASSERT_EQ(ScreenCell(column, row), expected) << "length " << length << " at " << p;
    }
    for (int16_t row = 11; row <= 14; ++row) {
      for (int16_t column = 1; column <= 80; ++column) {
        ASSERT_EQ(ScreenCell(column, row), ' ') << "length " << length << " row " << row;
      }
    }
  }
}

// The whole screen after a primed pair, masked or not: the target alone on
// row 12, neither mask nor prime left around it.
TEST_F(TrialDisplay, PrimedPairLeavesOnlyTheTarget) {
  const struct {
    const char* prime;
    const char* target;
    int16_t maskMs;
    int16_t backwardMaskMs;
  } kCases[] = {
      {"doctor", "nurse", 0, 0},      {"doctor", "nurse", 500, 0}, {"doctor", "nurse", 0, 30},
      {"doctor", "nurse", 500, 30},   {"cat", "elephant", 500, 30}, {"house", "garden", 500, 0},
      {"garden", "house", 0, 30},
  };
  for (const auto& c : kCases) {
    SetUp();
    settings.pairsMode = true;
    settings.primeMs = 60;
    settings.maskMs = c.maskMs;
    settings.backwardMaskMs = c.backwardMaskMs;
    settings.dotsOn = true;
    settings.eraseDots = true;
    SetTrial(c.prime, c.target);
    Present();
    const std::string target = c.target;
    const size_t column = static_cast<size_t>(StartColumn(static_cast<int16_t>(target.size())));
    std::string row12;
    for (int16_t col = 1; col <= 80; ++col) row12 += static_cast<char>(ScreenCell(col, 12));
    EXPECT_EQ(row12, std::string(column - 1, ' ') + target + std::string(81 - column - target.size(), ' '))
        << c.prime << " " << c.target << " " << c.maskMs << " " << c.backwardMaskMs;
    for (int16_t row : {11, 13, 14}) {
      for (int16_t col = 1; col <= 80; ++col) {
        EXPECT_EQ(ScreenCell(col, row), ' ') << "row " << row << " column " << col;
      }
    }
  }
}

// Onset is the last write: the reaction time runs from there to the key.
TEST_F(TrialDisplay, ResponseTimedFromTheLastWrite) {
  settings.dotDelayMs = 100;
  settings.pairsMode = true;
  settings.primeMs = 200;
  SetTrial("bread", "butter");
  trialRecord.answerCode = 1;
  const int64_t keyNs = 2000 * kMs;
  FakeTerminalQueueChar('l', keyNs);
  PresentTrial();
  int64_t onsetNs = 0;
  for (const TerminalEvent& e : FakeTerminalEvents()) {
    if (e.kind == TerminalEvent::kDraw) onsetNs = e.timeNs;
  }
  ASSERT_GT(onsetNs, 300 * kMs);
  // Within a fine-clock unit and a poll step, and the fake timer's 18.6435
  // units per ms against the 18.645 of the conversion.
  const double expectedMs = static_cast<double>(keyNs - onsetNs) / kMs;
  EXPECT_NEAR(trialResult.reactionTimeMs, expectedMs, 0.1 + 1e-4 * expectedMs);
  EXPECT_EQ(trialResult.responseSide, 1);
  EXPECT_EQ(trialResult.correct, 1);
  EXPECT_TRUE(FakeToneEvents().empty());
}

}  // namespace
