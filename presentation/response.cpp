// Response capture and scoring: from stimulus onset to the key, its hand
// group, the reaction time, the score and the tones.
#include "presentation/response.h"

#include "devices/console.h"
#include "devices/display.h"
#include "devices/fineclock.h"
#include "devices/timingaudit.h"
#include "devices/waits.h"
#include "trialfiles/stimulusreader.h"

namespace {
constexpr int16_t kUnrecognisedHz = 1000;
constexpr int16_t kWrongAnswerHz = 500;
}  // namespace

// The hand group of a character code, case included: 0 for s a d w q e z x c,
// 1 for ; l ' , . / o p [, -1 for every other code (capitals, digits, the
// space bar, control codes, the 0 of a key without a character code).
int16_t KeyGroup(uint8_t key) {
  switch (key) {
    case 's': case 'a': case 'd': case 'w': case 'q':
    case 'e': case 'z': case 'x': case 'c':
      return 0;
    case ';': case 'l': case '\'': case ',': case '.':
    case '/': case 'o': case 'p': case '[':
      return 1;
    default:
      return -1;
  }
}

// 1 when side 1 meets an answerCode above 0, or side 0 one of 0 or below
// (signed); else 0.
int16_t ScoreAnswer(int16_t responseSide, int16_t answerCode) {
  const bool rightIsCorrect = answerCode > 0;
  return (responseSide == 1) == rightIsCorrect ? 1 : 0;
}

// t1 at onset, then nothing but the KeyAvailable poll until a key waits (a key
// already waiting ends it at once), then t2 before the key is fetched. The
// key's handling, the conversion to milliseconds and both tones come after
// t2, so none of them enters reactionTimeMs. No time limit; a break request
// ends the poll and the ReadKey acts on it. The window's only addition is
// the count of polls; the timing audit reads the kernel after t2. In the
// window the onset is the time its frame was shown, which the compositor may
// tell only after the key: it is taken after t2.
void CaptureResponse() {
  uint32_t keyPolls = 1;
  const FineTime t1 = ReadFineClock();
  while (!KeyAvailable()) ++keyPolls;
  const FineTime t2 = ReadFineClock();
  AuditAfterKeyReading(keyPolls);
  const FineTime onset = ShownOnset(t1, t2);  // the window's: once the compositor has told it

  const uint8_t key = ReadKey();
  const int16_t group = KeyGroup(key);
  const int16_t side = group == 1 ? 1 : 0;  // unrecognised counts as left
  if (group < 0) Beep(kUnrecognisedHz);

  trialResult.reactionTimeMs = ElapsedMs(onset, t2);
  trialResult.responseSide = side;
  trialResult.correct = ScoreAnswer(side, trialRecord.answerCode);
  if (trialResult.correct == 0) Beep(kWrongAnswerHz);
}
