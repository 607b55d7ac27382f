// Tones from the sound card through ALSA's "default" device, standing in for
// the PC speaker: a square wave, opened once at start-up, started and stopped
// at once, and fed in step with the monotonic clock.
//
// Pacing: a file or null device takes samples as fast as they are written, and
// a sound card's buffer would take a second of them at once. So the tone is fed
// with the samples that real time has used up since it started plus a lead
// that stays queued: a feeding process held up by the scheduler for tens of
// milliseconds finds the device still playing. The stop takes back what real
// time has not reached (a rewind, so that a file or a mixing device does not
// keep it) and drops the rest: the tone lasts from start to stop whatever was
// queued. After an underrun the stream starts again at the phase that real
// time has reached, with the full lead. The device is in non-blocking mode and
// a full buffer just waits for the next feed.
#include <alsa/asoundlib.h>

#include <cstdarg>
#include <cstdio>

#include "platform/hostclock.h"
#include "platform/tone.h"

namespace {

constexpr unsigned kWantedRate = 48000;
constexpr unsigned kBufferUs = 500000;  // device buffer: the lead and room to take it back
constexpr unsigned kPeriodUs = 5000;
constexpr int64_t kLeadUs = 80000;      // kept queued ahead of real time
constexpr int16_t kAmplitude = 6000;    // a quarter of full scale: not harsh
constexpr int kChunkFrames = 512;

struct ToneDevice {
  snd_pcm_t* pcm = nullptr;
  unsigned rate = kWantedRate;
  bool sounding = false;
  int16_t hz = 0;
  int64_t startNs = 0;        // host clock at ToneStart
  uint64_t position = 0;      // wave frame that the next write begins with
  char reason[200] = "the audio device has not been opened";
  int16_t chunk[kChunkFrames] = {};
};

ToneDevice tone;

// The wave frame that real time has reached since ToneStart, plus leadUs.
uint64_t FrameAt(int64_t leadUs) {
  const int64_t us = (HostClockNs() - tone.startNs) / 1000 + leadUs;
  return us <= 0 ? 0 : static_cast<uint64_t>(us * static_cast<int64_t>(tone.rate) / 1000000);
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

// Ends the sounding tone: the frames written beyond the present are taken back
// where the device allows it (a file or a mixing device would otherwise keep
// them), the rest of the queue is dropped, and the device is ready again.
void Silence() {
  tone.sounding = false;
  const uint64_t now = FrameAt(0);
  if (tone.position > now) {
    const snd_pcm_sframes_t rewindable = snd_pcm_rewindable(tone.pcm);
    const uint64_t ahead = tone.position - now;
    if (rewindable > 0) {
      const uint64_t back = ahead < static_cast<uint64_t>(rewindable) ? ahead
                                                                        : static_cast<uint64_t>(rewindable);
      snd_pcm_rewind(tone.pcm, static_cast<snd_pcm_uframes_t>(back));
    }
  }
  snd_pcm_drop(tone.pcm);
  snd_pcm_prepare(tone.pcm);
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

// Starts a square wave of hz and queues its lead; returns at once. A tone
// already sounding is replaced: it ends where real time has reached, none of
// its queue is kept. hz of 18 or less, or no device: nothing.
void ToneStart(int16_t hz) {
  if (tone.pcm == nullptr || hz <= 18) return;
  if (tone.sounding) Silence();
  if (snd_pcm_state(tone.pcm) != SND_PCM_STATE_PREPARED) snd_pcm_prepare(tone.pcm);
  tone.hz = hz;
  tone.position = 0;
  tone.startNs = HostClockNs();
  tone.sounding = true;
  ToneKeepFed();
}

// Silence at once: the tone ends where real time has reached, and what was
// queued beyond that is taken back or dropped. Harmless when nothing sounds.
void ToneStop() {
  if (tone.pcm == nullptr || !tone.sounding) return;
  Silence();
}

// Writes the frames that real time has used up since ToneStart, plus the
// lead; never blocks (a full device buffer waits for the next call). After an
// underrun or a suspend the stream is started again at the frame that real
// time has reached. Does nothing when no tone sounds; a device that cannot be
// recovered ends the tone.
void ToneKeepFed() {
  if (!tone.sounding) return;
  uint64_t due = FrameAt(kLeadUs);
  while (tone.position < due) {
    const uint64_t missing = due - tone.position;
    const int count = missing < kChunkFrames ? static_cast<int>(missing) : kChunkFrames;
    FillSquare(tone.position, count);
    const snd_pcm_sframes_t n =
        snd_pcm_writei(tone.pcm, tone.chunk, static_cast<snd_pcm_uframes_t>(count));
    if (n == -EAGAIN) return;  // device buffer full: next call
    if (n < 0) {
      if (snd_pcm_recover(tone.pcm, static_cast<int>(n), 1) < 0) {
        tone.sounding = false;
        return;
      }
      // What the device missed is past; go on where real time stands, so that
      // the queue is the full lead again and the wave keeps its phase.
      const uint64_t now = FrameAt(0);
      if (now > tone.position) tone.position = now;
      due = FrameAt(kLeadUs);
      continue;
    }
    tone.position += static_cast<uint64_t>(n);
    if (n < count) return;  // short write: the buffer is full
  }
}
