// Recording tones: every start and stop is logged with the fake time, every
// feed is counted. Nothing sounds.
#include "fakes/fake_tone.h"

#include "fakes/fake_time.h"
#include "platform/tone.h"

namespace {
struct FakeTone {
  bool failOpen = false;
  std::vector<ToneEvent> events;
  int feeds = 0;
};
FakeTone fake;
}  // namespace

void FakeToneReset(bool failOpen) {
  fake.failOpen = failOpen;
  fake.events.clear();
  fake.feeds = 0;
}
const std::vector<ToneEvent>& FakeToneEvents() { return fake.events; }
int FakeToneFeeds() { return fake.feeds; }

bool ToneOpen() { return !fake.failOpen; }
const char* ToneFailureReason() { return fake.failOpen ? "no audio device (fake)" : ""; }
// Logs every call as made, hz of 18 or less included, so that a test sees
// whether the caller filtered it.
void ToneStart(int16_t hz) { fake.events.push_back(ToneEvent{hz, FakeTimeNs()}); }
void ToneStop() { fake.events.push_back(ToneEvent{0, FakeTimeNs()}); }
void ToneKeepFed() { ++fake.feeds; }
