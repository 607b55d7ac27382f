// The tones for real: ALSA's "default" device is sent to the file plugin (its
// slave is "null", so no sound card is needed) through a .asoundrc in a
// temporary HOME, and the file is read back as samples. alsa-lib reads its
// configuration once per process, so HOME is set before the first ToneOpen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/hostclock.h"
#include "platform/tone.h"

namespace {

constexpr int kRate = 48000;  // fixed by the plug in front of the file
// A feeding process held up this long must not shorten the tone: at least this
// much is queued ahead of real time.
constexpr int64_t kQueuedAtLeastNs = 40 * 1000000;

// The host-clock times that bracket one tone, as the caller saw them: the tone
// began inside [startLo, startHi], was last fed by a call that began at
// lastFeedLo, and ended inside [stopLo, stopHi].
struct ToneTimes {
  int64_t startLo = 0, startHi = 0, lastFeedLo = 0, stopLo = 0, stopHi = 0;
};

ToneTimes StartTimed(int16_t hz) {
  ToneTimes t;
  t.startLo = HostClockNs();
  ToneStart(hz);
  t.startHi = t.lastFeedLo = HostClockNs();
  return t;
}

// Feeds the tone until untilNs, as the console's delay does.
void FeedUntil(ToneTimes& t, int64_t untilNs) {
  for (int64_t now = HostClockNs(); now < untilNs; now = HostClockNs()) {
    t.lastFeedLo = now;
    ToneKeepFed();
  }
}

// Ends the tone with stop (ToneStop, or the ToneStart of the next tone).
template <typename Stop>
void StopTimed(ToneTimes& t, Stop stop) {
  t.stopLo = HostClockNs();
  stop();
  t.stopHi = HostClockNs();
}

// What the console's Beep does: start, busy-wait ms feeding the tone, stop.
ToneTimes PlayTone(int16_t hz, int ms) {
  ToneTimes t = StartTimed(hz);
  FeedUntil(t, t.startHi + int64_t{ms} * 1000000);
  StopTimed(t, [] { ToneStop(); });
  return t;
}

// The frames a tone with these times may have left in the file, whatever the
// machine's speed: at most the longest time from start to stop; at least the
// shortest, unless the feeding fell behind, and then at least what the last
// feed owed plus the queue kept ahead.
struct FrameBounds {
  int64_t lo = 0, hi = 0;
};

FrameBounds BoundsOf(const ToneTimes& t) {
  auto frames = [](int64_t ns) { return ns * kRate / 1000000000; };
  const int64_t stopShortest = t.stopLo - t.startHi;
  const int64_t fedShortest = t.lastFeedLo - t.startHi + kQueuedAtLeastNs;
  return {frames(std::min(stopShortest, fedShortest)) - 1, frames(t.stopHi - t.startLo) + 1};
}

// True when sample i of a tone is in the positive half of its square wave: the
// wave starts positive and turns every rate / (2 hz) frames.
bool PositiveHalf(int64_t i, int hz) { return (i * 2 * hz / kRate) % 2 == 0; }

// The number of samples from `from` on that follow the square wave of hz from
// its start (sign by sign; silence never matches).
int64_t SquareRun(const std::vector<int16_t>& samples, size_t from, int hz) {
  int64_t i = 0;
  while (from + static_cast<size_t>(i) < samples.size()) {
    const int16_t s = samples[from + static_cast<size_t>(i)];
    if (s == 0 || (s > 0) != PositiveHalf(i, hz)) break;
    ++i;
  }
  return i;
}

// Splits samples into consecutive tones of the given frequencies, each starting
// at the beginning of its wave, that together make up all the samples. Returns
// the tones' lengths in frames, or nothing when the samples are not such tones.
std::vector<int64_t> ToneLengths(const std::vector<int16_t>& samples, const std::vector<int>& hzs,
                                 size_t from = 0) {
  if (hzs.empty()) return from == samples.size() ? std::vector<int64_t>{} : std::vector<int64_t>{-1};
  const int hz = hzs.front();
  const std::vector<int> rest(hzs.begin() + 1, hzs.end());
  // The wave may run on into the next tone while both are on the same side of
  // zero: try the longest match first, then shorter ones by up to a period.
  const int64_t run = SquareRun(samples, from, hz);
  for (int64_t length = run; length >= 0 && length >= run - kRate / hz; --length) {
    std::vector<int64_t> tail = ToneLengths(samples, rest, from + static_cast<size_t>(length));
    if (tail.empty() || tail.back() >= 0) {
      tail.insert(tail.begin(), length);
      return tail;
    }
  }
  return {-1};
}

// The homes made by this process, removed when it exits (the sound device
// may hold its file open until then).
std::vector<std::string>& Homes() {
  static std::vector<std::string> homes;
  return homes;
}

std::string MakeHome(const std::string& asoundrc) {
  char dir[] = "/tmp/wordrt-tone-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
  if (Homes().empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& home : Homes()) std::filesystem::remove_all(home, ignored);
    });
  }
  Homes().push_back(dir);
  std::ofstream(std::string(dir) + "/.asoundrc") << asoundrc;
  return dir;
}

// The raw file the default device writes to; set up (and the device opened)
// on first use, once per process.
const std::string& ToneFile() {
  static const std::string file = [] {
    const std::string home = MakeHome("");
    const std::string path = home + "/tone.raw";
    std::ofstream(home + "/.asoundrc")
        << "pcm.!default {\n"
           "  type plug\n"
           "  slave {\n"
           "    pcm { type file slave.pcm \"null\" file \"" << path << "\" format \"raw\" }\n"
           "    format S16_LE\n"
           "    channels 1\n"
           "    rate " << kRate << "\n"
           "  }\n"
           "}\n";
    setenv("HOME", home.c_str(), 1);
    return path;
  }();
  return file;
}

std::vector<int16_t> ReadSamples(const std::string& path, size_t fromByte = 0) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples;
  for (size_t i = fromByte; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<uint8_t>(bytes[i]);
    const auto hi = static_cast<uint8_t>(bytes[i + 1]);
    samples.push_back(static_cast<int16_t>(lo | (hi << 8)));
  }
  return samples;
}

size_t FileSize(const std::string& path) {
  struct stat st{};
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
}

}  // namespace

// Runs first, in a child process, so that the parent's ALSA state stays
// untouched: a default device that cannot be opened gives false and a reason,
// and nothing of alsa-lib's reaches standard error.
TEST(ToneOpen, UnusableDeviceFailsWithReasonAndPrintsNothing) {
  const std::string home = MakeHome("pcm.!default { type hw card \"nosuchcard\" }\n");
  ASSERT_FALSE(home.empty());
  int errPipe[2];
  ASSERT_EQ(pipe(errPipe), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(errPipe[1], 2);
    close(errPipe[0]);
    setenv("HOME", home.c_str(), 1);
    const bool opened = ToneOpen();
    const std::string reason = ToneFailureReason();
    _exit(opened ? 10 : reason.empty() ? 11 : 0);
  }
  close(errPipe[1]);
  std::string stderrText;
  char buf[256];
  ssize_t n;
  while ((n = read(errPipe[0], buf, sizeof buf)) > 0) stderrText.append(buf, static_cast<size_t>(n));
  close(errPipe[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: opened anyway, 11: no reason given";
  EXPECT_EQ(stderrText, "");
}

// Checks that samples hold exactly tones of hzs one after another, each as
// long as its times allow.
void ExpectTones(const std::vector<int16_t>& samples, const std::vector<int>& hzs,
                 const std::vector<ToneTimes>& times) {
  const std::vector<int64_t> lengths = ToneLengths(samples, hzs);
  ASSERT_EQ(lengths.size(), hzs.size()) << samples.size() << " samples are not those tones";
  ASSERT_TRUE(lengths.empty() || lengths.back() >= 0) << samples.size() << " samples are not those tones";
  for (size_t i = 0; i < hzs.size(); ++i) {
    const FrameBounds bounds = BoundsOf(times[i]);
    EXPECT_GE(lengths[i], bounds.lo) << "tone " << i << " (" << hzs[i] << " Hz)";
    EXPECT_LE(lengths[i], bounds.hi) << "tone " << i << " (" << hzs[i] << " Hz)";
  }
}

TEST(ToneFile, TwoBeepsGiveTheirFrequencyAndLength) {
  const std::string& path = ToneFile();
  ASSERT_TRUE(ToneOpen()) << ToneFailureReason();
  const size_t before = FileSize(path);

  const ToneTimes first = PlayTone(1000, 100);
  const ToneTimes second = PlayTone(500, 100);

  ExpectTones(ReadSamples(path, before), {1000, 500}, {first, second});
}

// A stop right after the start leaves next to nothing of the queue; a pause in
// the feeding as long as a scheduler may make leaves the tone whole.
TEST(ToneFile, LengthIsFromStartToStopWhateverWasQueued) {
  const std::string& path = ToneFile();
  ASSERT_TRUE(ToneOpen()) << ToneFailureReason();
  for (int pauseMs : {0, 40}) {
    const size_t before = FileSize(path);
    ToneTimes t = StartTimed(1000);
    if (pauseMs > 0) usleep(static_cast<useconds_t>(pauseMs) * 1000);
    StopTimed(t, [] { ToneStop(); });
    SCOPED_TRACE(testing::Message() << "pause " << pauseMs << " ms");
    ExpectTones(ReadSamples(path, before), {1000}, {t});
  }
}

TEST(ToneFile, LowFrequenciesAndStrayStopsWriteNothing) {
  const std::string& path = ToneFile();
  ASSERT_TRUE(ToneOpen()) << ToneFailureReason();
  const size_t before = FileSize(path);

  ToneStop();  // nothing sounds yet
  PlayTone(18, 20);
  PlayTone(0, 20);
  PlayTone(-500, 20);
  ToneKeepFed();

  EXPECT_EQ(FileSize(path), before);
}

TEST(ToneFile, StartWhileSoundingReplacesTheTone) {
  const std::string& path = ToneFile();
  ASSERT_TRUE(ToneOpen()) << ToneFailureReason();
  const size_t before = FileSize(path);

  ToneTimes first = StartTimed(1000);
  FeedUntil(first, first.startHi + 50 * 1000000);
  ToneTimes second;
  StopTimed(first, [&] { second = StartTimed(500); });
  FeedUntil(second, second.startHi + 50 * 1000000);
  StopTimed(second, [] { ToneStop(); });

  ExpectTones(ReadSamples(path, before), {1000, 500}, {first, second});
}
