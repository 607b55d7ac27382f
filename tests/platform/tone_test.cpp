// The tones for real: ALSA's "default" device is sent to the file plugin (its
// slave is "null", so no sound card is needed) through a .asoundrc in a
// temporary HOME, and the file is read back as samples. alsa-lib reads its
// configuration once per process, so HOME is set before the first ToneOpen.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/tone.h"

namespace {

constexpr int kRate = 48000;  // fixed by the plug in front of the file

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// What the console's Beep does: start, busy-wait ms feeding the tone, stop.
void PlayTone(int16_t hz, int ms) {
  ToneStart(hz);
  const int64_t endNs = NowNs() + int64_t{ms} * 1000000;
  while (NowNs() < endNs) ToneKeepFed();
  ToneStop();
}

std::string MakeHome(const std::string& asoundrc) {
  char dir[] = "/tmp/wordrt-tone-XXXXXX";
  if (mkdtemp(dir) == nullptr) return "";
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

// A stretch of samples at one frequency: its length and its half periods
// (the runs between zero crossings).
struct Segment {
  int frames = 0;
  int halfPeriods = 0;
  double DurationMs() const { return frames * 1000.0 / kRate; }
  double Hz() const { return halfPeriods == 0 ? 0 : halfPeriods * kRate / (2.0 * frames); }
};

// Splits the samples at zero crossings and groups consecutive half periods of
// about the same length (within a quarter) into segments.
std::vector<Segment> Segments(const std::vector<int16_t>& samples) {
  std::vector<int> runs;
  int run = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i > 0 && (samples[i] >= 0) != (samples[i - 1] >= 0)) {
      runs.push_back(run);
      run = 0;
    }
    ++run;
  }
  if (run > 0) runs.push_back(run);
  std::vector<Segment> segments;
  int reference = 0;
  for (int r : runs) {
    if (segments.empty() || r * 4 < reference * 3 || r * 4 > reference * 5) {
      segments.push_back(Segment{});
      reference = r;
    }
    segments.back().frames += r;
    segments.back().halfPeriods += 1;
  }
  return segments;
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

TEST(ToneFile, TwoBeepsGiveTheirFrequencyAndLength) {
  const std::string& path = ToneFile();
  ASSERT_TRUE(ToneOpen()) << ToneFailureReason();
  const size_t before = FileSize(path);

  PlayTone(1000, 100);
  PlayTone(500, 100);

  const std::vector<Segment> segments = Segments(ReadSamples(path, before));
  ASSERT_EQ(segments.size(), 2u);
  const struct {
    double hz;
  } expected[] = {{1000}, {500}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_NEAR(segments[i].Hz(), expected[i].hz, expected[i].hz * 0.02) << "tone " << i;
    // 100 ms of real time plus at most the small lead written ahead of it.
    EXPECT_GE(segments[i].DurationMs(), 95) << "tone " << i;
    EXPECT_LE(segments[i].DurationMs(), 120) << "tone " << i;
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

  ToneStart(1000);
  const int64_t switchNs = NowNs() + 50 * 1000000;
  while (NowNs() < switchNs) ToneKeepFed();
  PlayTone(500, 50);

  const std::vector<Segment> segments = Segments(ReadSamples(path, before));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_NEAR(segments[0].Hz(), 1000, 20);
  EXPECT_NEAR(segments[1].Hz(), 500, 10);
  EXPECT_LE(segments[0].DurationMs() + segments[1].DurationMs(), 125);
}
