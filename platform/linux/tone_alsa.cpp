// Tones from the sound card through ALSA's "default" device, standing in for
// the PC speaker: a square wave, opened once at start-up, started and stopped
// at once, and fed in step with the monotonic clock.
//
// Pacing: a file or null device takes samples as fast as they are written, and
// a sound card's buffer would take a second of them at once. Both would make
// what was written longer than what was meant. So the tone is fed only with
// the samples that real time has used up since it started, plus a small lead
// that keeps the card from running dry between two feeds; the device is in
// non-blocking mode and a full buffer just waits for the next feed.
#include <alsa/asoundlib.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>

#include "platform/tone.h"

namespace {

constexpr unsigned kWantedRate = 48000;
constexpr unsigned kBufferUs = 100000;  // device buffer: room for the lead
constexpr unsigned kPeriodUs = 5000;
constexpr int64_t kLeadUs = 10000;      // written ahead of real time
constexpr int16_t kAmplitude = 6000;    // a quarter of full scale: not harsh
constexpr int kChunkFrames = 512;

struct ToneDevice {
  snd_pcm_t* pcm = nullptr;
  unsigned rate = kWantedRate;
  bool sounding = false;
  int16_t hz = 0;
  int64_t startNs = 0;        // monotonic time of ToneStart
  uint64_t framesWritten = 0; // since ToneStart
  char reason[200] = "the audio device has not been opened";
  int16_t chunk[kChunkFrames] = {};
};

ToneDevice tone;

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// alsa-lib prints its own complaints on standard error, which is the
// subject's screen; this handler swallows them.
void SilentAlsaError(const char*, int, const char*, int, const char*, ...) {}

void Fail(const char* what, int err) {
  std::snprintf(tone.reason, sizeof tone.reason,
                "cannot use the audio device \"default\" (%s: %s)", what, snd_strerror(err));
}

// Notes the reason when err is a failure; returns err.
int Check(int err, const char* what) {
  if (err < 0) Fail(what, err);
  return err;
}

// Sets mono 16-bit interleaved at about kWantedRate with a short period, and
// starts playback as soon as the first frame is written. 0 or an ALSA error.
int Configure(snd_pcm_t* pcm) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  unsigned rate = kWantedRate;
  unsigned bufferUs = kBufferUs;
  unsigned periodUs = kPeriodUs;
  int err = 0;
  if ((err = Check(snd_pcm_hw_params_any(pcm, hw), "no configuration")) < 0 ||
      (err = Check(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED),
                   "access")) < 0 ||
      (err = Check(snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16), "format")) < 0 ||
      (err = Check(snd_pcm_hw_params_set_channels(pcm, hw, 1), "channels")) < 0 ||
      (err = Check(snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr), "rate")) < 0 ||
      (err = Check(snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, nullptr),
                   "buffer time")) < 0 ||
      (err = Check(snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, nullptr),
                   "period time")) < 0 ||
      (err = Check(snd_pcm_hw_params(pcm, hw), "hardware parameters")) < 0)
    return err;
  tone.rate = rate;

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  if ((err = Check(snd_pcm_sw_params_current(pcm, sw), "software parameters")) < 0 ||
      (err = Check(snd_pcm_sw_params_set_start_threshold(pcm, sw, 1), "start threshold")) < 0 ||
      (err = Check(snd_pcm_sw_params(pcm, sw), "software parameters")) < 0)
    return err;
  return 0;
}

// Fills tone.chunk with count frames of the square wave from frame first on.
// Each half period is rate / (2 hz) frames, counted exactly in integers.
void FillSquare(uint64_t first, int count) {
  const uint64_t twiceHz = 2 * static_cast<uint64_t>(tone.hz);
  for (int i = 0; i < count; ++i) {
    const uint64_t halfPeriods = (first + static_cast<uint64_t>(i)) * twiceHz / tone.rate;
    tone.chunk[i] = (halfPeriods % 2 == 0) ? kAmplitude : static_cast<int16_t>(-kAmplitude);
  }
}

}  // namespace

// Opens "default" for playback, non-blocking, with alsa-lib's messages
// silenced. True when the device is ready; false with ToneFailureReason set.
// Opens once: a second call returns the first answer. Prints nothing.
bool ToneOpen() {
  if (tone.pcm != nullptr) return true;
  snd_lib_error_set_handler(SilentAlsaError);
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
  if (err < 0) {
    Fail("open", err);
    return false;
  }
  if (Configure(pcm) < 0 || Check(snd_pcm_prepare(pcm), "prepare") < 0) {
    snd_pcm_close(pcm);
    return false;
  }
  tone.pcm = pcm;
  tone.reason[0] = '\0';
  return true;
}

// Why ToneOpen failed; empty after a successful open.
const char* ToneFailureReason() { return tone.reason; }

// Starts a square wave of hz and writes its lead; returns at once. A tone
// already sounding is replaced. hz of 18 or less, or no device: nothing.
void ToneStart(int16_t hz) {
  if (tone.pcm == nullptr || hz <= 18) return;
  if (tone.sounding) snd_pcm_drop(tone.pcm);
  if (snd_pcm_state(tone.pcm) != SND_PCM_STATE_PREPARED) snd_pcm_prepare(tone.pcm);
  tone.hz = hz;
  tone.framesWritten = 0;
  tone.startNs = MonotonicNs();
  tone.sounding = true;
  ToneKeepFed();
}

// Drops whatever the device still holds: silence at once. Harmless when
// nothing sounds.
void ToneStop() {
  if (tone.pcm == nullptr || !tone.sounding) return;
  tone.sounding = false;
  snd_pcm_drop(tone.pcm);
  snd_pcm_prepare(tone.pcm);
}

// Writes the frames that real time has used up since ToneStart, plus the
// lead; never blocks (a full device buffer waits for the next call). Does
// nothing when no tone sounds.
void ToneKeepFed() {
  if (!tone.sounding) return;
  const int64_t elapsedUs = (MonotonicNs() - tone.startNs) / 1000;
  const uint64_t dueFrames =
      static_cast<uint64_t>((elapsedUs + kLeadUs) * static_cast<int64_t>(tone.rate) / 1000000);
  while (tone.framesWritten < dueFrames) {
    const uint64_t missing = dueFrames - tone.framesWritten;
    const int count = missing < kChunkFrames ? static_cast<int>(missing) : kChunkFrames;
    FillSquare(tone.framesWritten, count);
    const snd_pcm_sframes_t n =
        snd_pcm_writei(tone.pcm, tone.chunk, static_cast<snd_pcm_uframes_t>(count));
    if (n == -EAGAIN) return;  // device buffer full: next call
    if (n < 0) {
      // An underrun or a suspend: start the stream again and go on from here.
      if (snd_pcm_recover(tone.pcm, static_cast<int>(n), 1) < 0) {
        tone.sounding = false;
        return;
      }
      continue;
    }
    tone.framesWritten += static_cast<uint64_t>(n);
    if (n < count) return;  // short write: the buffer is full
  }
}
