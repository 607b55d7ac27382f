// Response capture and scoring against the scripted keyboard, the fake clock
// and the recording tones.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "devices/console.h"
#include "devices/fineclock.h"
#include "fakes/fake_ports.h"
#include "fakes/fake_terminal.h"
#include "fakes/fake_time.h"
#include "fakes/fake_tone.h"
#include "presentation/response.h"
#include "trialfiles/stimulusreader.h"

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kPollStepNs = 10000;

// The tones as "1000 500": each start with its stop right after it.
std::string Tones() {
  std::string out;
  const std::vector<ToneEvent>& events = FakeToneEvents();
  for (size_t i = 0; i < events.size(); ++i) {
    if (events[i].hz == 0) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(events[i].hz);
    if (i + 1 >= events.size() || events[i + 1].hz != 0) out += "(not stopped)";
  }
  return out;
}

class Response : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeTimeReset();
    FakePortsReset();
    FakeTimeStepPerTickReadNs(1000);
    FakeTerminalReset();
    FakeTerminalStepPerPollNs(kPollStepNs);
    FakeToneReset();
    InitConsole();  // opens the (fake) tone device, so Beep sounds tones
    StartFineClock();
    trialRecord = TrialRecord{};
    trialResult = TrialResult{};
  }
};

TEST(ResponseKeyGroup, EveryCharacterCode) {
  const char* left = "sadwqezxc";
  const char* right = ";l',./op[";
  for (int code = 0; code < 256; ++code) {
    int16_t expected = -1;
    if (code != 0 && std::strchr(left, code) != nullptr) expected = 0;
    if (code != 0 && std::strchr(right, code) != nullptr) expected = 1;
    EXPECT_EQ(KeyGroup(static_cast<uint8_t>(code)), expected) << "code " << code;
  }
}

TEST(ResponseScore, SideAgainstAnswerCode) {
  const struct {
    int16_t side;
    int16_t answerCode;
    int16_t correct;
  } kCases[] = {
      // Right hand is correct above 0
      {1, 1, 1}, {1, 32767, 1}, {0, 1, 0}, {0, 32767, 0},
      // Left hand is correct at 0 and below
      {0, 0, 1}, {0, -1, 1}, {0, -32768, 1}, {1, 0, 0}, {1, -5, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ScoreAnswer(c.side, c.answerCode), c.correct)
        << "side " << c.side << " answer " << c.answerCode;
  }
}

struct OutcomeCase {
  uint8_t key;
  int16_t answerCode;
  int16_t side;
  int16_t correct;
  const char* tones;
};

const OutcomeCase kOutcomeCases[] = {
    // Left hand
    {'s', 0, 0, 1, ""},
    {'c', -3, 0, 1, ""},
    {'a', 1, 0, 0, "500"},
    {'q', 200, 0, 0, "500"},
    // Right hand
    {'l', 1, 1, 1, ""},
    {'[', 32767, 1, 1, ""},
    {';', 0, 1, 0, "500"},
    {'\'', -1, 1, 0, "500"},
    // Unrecognised: scored as left, marked by the high tone
    {'S', 0, 0, 1, "1000"},
    {'L', 1, 0, 0, "1000 500"},
    {' ', 0, 0, 1, "1000"},
    {'5', 1, 0, 0, "1000 500"},
    {3, 0, 0, 1, "1000"},    // Ctrl-C: no stop
    {13, 1, 0, 0, "1000 500"},
    {255, -1, 0, 1, "1000"},
};

TEST_F(Response, OutcomeTable) {
  for (const OutcomeCase& c : kOutcomeCases) {
    SetUp();
    trialRecord.answerCode = c.answerCode;
    FakeTerminalQueueChar(c.key, FakeTimeNs() + 300 * kMs);
    CaptureResponse();
    EXPECT_EQ(trialResult.responseSide, c.side) << "key " << int{c.key} << " answer " << c.answerCode;
    EXPECT_EQ(trialResult.correct, c.correct) << "key " << int{c.key} << " answer " << c.answerCode;
    EXPECT_EQ(Tones(), c.tones) << "key " << int{c.key} << " answer " << c.answerCode;
  }
}

// The reaction time is that of the two clock readings around the poll: the
// key's detection, not its handling or the tones after it.
TEST_F(Response, ReactionTimeRunsFromOnsetToDetection) {
  const struct {
    int64_t keyAfterMs;
    uint8_t key;
    int16_t answerCode;
  } kCases[] = {
      {500, 'l', 1},
      {500, 'L', 1},  // both tones, after the second reading
      {1, 'd', 0},
      {60000, 'x', 0},
  };
  for (const auto& c : kCases) {
    SetUp();
    trialRecord.answerCode = c.answerCode;
    const int64_t onsetNs = FakeTimeNs();
    FakeTerminalQueueChar(c.key, onsetNs + c.keyAfterMs * kMs);
    CaptureResponse();
    // A fine-clock unit and a poll step, and the fake timer's 18.6435 units
    // per ms against the 18.645 of the conversion.
    const auto expectedMs = static_cast<double>(c.keyAfterMs);
    EXPECT_NEAR(trialResult.reactionTimeMs, expectedMs, 0.06 + 0.02 + 1e-4 * expectedMs)
        << "key after " << c.keyAfterMs << " ms";
    for (const ToneEvent& t : FakeToneEvents()) {
      EXPECT_GE(t.timeNs, onsetNs + c.keyAfterMs * kMs) << "a tone before the key";
    }
  }
}

// Reading and decoding the key takes its time (50 ms a read here, far more
// than a terminal takes): the second clock reading comes before it, so none
// of it enters the reaction time.
TEST_F(Response, KeyReadingIsOutsideTheReactionTime) {
  FakeTerminalCostPerReadNs(50 * kMs);
  trialRecord.answerCode = 1;
  FakeTerminalQueueChar('l', FakeTimeNs() + 300 * kMs);
  CaptureResponse();
  EXPECT_NEAR(trialResult.reactionTimeMs, 300, 0.06 + 0.02 + 1e-4 * 300);
  EXPECT_EQ(trialResult.correct, 1);
}

// A key pressed before onset is taken at once.
TEST_F(Response, KeyWaitingAtOnsetGivesAboutZero) {
  trialRecord.answerCode = 0;
  FakeTerminalQueueChar(' ');
  CaptureResponse();
  EXPECT_GE(trialResult.reactionTimeMs, 0);
  EXPECT_LT(trialResult.reactionTimeMs, 0.1);
  EXPECT_EQ(trialResult.responseSide, 0);
  EXPECT_EQ(trialResult.correct, 1);
  EXPECT_EQ(Tones(), "1000");
}

// A key without a character code gives 0 first: unrecognised. Its second code
// stays for the next key read.
TEST_F(Response, ExtendedKeyLeavesItsScanCodeWaiting) {
  trialRecord.answerCode = 1;
  FakeTerminalQueueKey(PcKey{0, 59}, FakeTimeNs() + 200 * kMs);  // F1
  FakeTerminalQueueChar('l', FakeTimeNs() + 400 * kMs);
  CaptureResponse();
  EXPECT_EQ(trialResult.responseSide, 0);
  EXPECT_EQ(trialResult.correct, 0);
  EXPECT_EQ(Tones(), "1000 500");
  EXPECT_NEAR(trialResult.reactionTimeMs, 200, 0.1);
  ASSERT_TRUE(KeyAvailable());
  EXPECT_EQ(ReadKey(), 59);
  EXPECT_EQ(ReadKey(), 'l');
}

}  // namespace
