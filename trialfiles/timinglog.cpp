// The timing log's lines and their writing.
#include "trialfiles/timinglog.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/kernelstats.h"
#include "platform/stops.h"
#include "trialfiles/resultswriter.h"

#ifndef WORDRT_VERSION
#define WORDRT_VERSION "unknown"
#endif

DosFile timingFile;

const char* const kTimingColumns =
    "trial,rt_ms,onset_ns,key_ns,last_write_us,runq_us,involuntary_switches,cpu_stall_us,"
    "load_avg,key_polls,iti_asked_us,iti_us,delay_asked_us,delay_us,prime_asked_us,prime_us,"
    "mask_asked_us,mask_us,bmask_asked_us,bmask_us,verdict";

namespace {

// Appends to a text of fixed size; what does not fit is dropped, and the
// text stays NUL-ended.
struct LineBuilder {
  char* out;
  size_t size;
  size_t length = 0;

  void Add(const char* text) {
    for (; *text != '\0'; ++text) AddChar(*text);
  }
  void AddChar(char c) {
    if (length + 1 < size) out[length++] = c;
    out[length] = '\0';
  }
  // A byte of a name: one visible ASCII character, else "?".
  void AddNameByte(uint8_t c) { AddChar(c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?'); }
  void AddNumber(int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    Add(text);
  }
  // A field: a comma, then the value, or nothing for an unknown (-1) one.
  void AddField(int64_t value) {
    AddChar(',');
    if (value >= 0) AddNumber(value);
  }
};

// Microseconds from nanoseconds, rounded to the nearest.
int64_t Microseconds(int64_t ns) { return ns >= 0 ? (ns + 500) / 1000 : -((-ns + 500) / 1000); }

// A wait's asked and measured length, or two empty fields when it was not
// made. The asked length keeps its sign.
void AddWait(LineBuilder& line, const WaitTiming& wait) {
  line.AddChar(',');
  if (!wait.made) {
    line.AddChar(',');
    return;
  }
  line.AddNumber(int64_t{wait.askedMs} * 1000);
  line.AddChar(',');
  line.AddNumber(Microseconds(wait.measuredNs));
}

// Writes text and CR LF to timingFile; a failed write is an error stop.
void WriteTimingText(const char* text, int length) {
  for (int i = 0; i < length; ++i) WriteFileChar(timingFile, static_cast<uint8_t>(text[i]));
  WriteFileChar(timingFile, '\r');
  WriteFileChar(timingFile, '\n');
  if (int error = IoResult(); error != 0) IoErrorStop(error, kPlaceWriteTiming);
}

}  // namespace

int FormatTimingHeader(char* out, size_t size, const TimingLogStart& start) {
  LineBuilder line{out, size};
  out[0] = '\0';
  auto name = [&line](const char* key, const char* value) {
    line.AddChar(' ');
    line.Add(key);
    line.AddChar('=');
    if (*value == '\0') line.AddChar('?');
    for (; *value != '\0'; ++value) line.AddNameByte(static_cast<uint8_t>(*value));
  };
  auto number = [&line](const char* key, int64_t value) {
    line.AddChar(' ');
    line.Add(key);
    line.AddChar('=');
    if (value >= 0) line.AddNumber(value);
    else line.Add("unknown");
  };
  line.Add("# wordrt timing log");
  name("version", start.version);
  name("kernel", start.kernel);
  name("clocksource", start.clockSource);
  number("cpus", start.cpus);
  number("cpu", start.cpu);
  std::time_t seconds = static_cast<std::time_t>(start.startSeconds);
  std::tm utc{};
  char when[32] = "unknown";
  if (gmtime_r(&seconds, &utc) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  name("start", when);
  line.Add(" results=");
  if (start.resultsNameLength <= 0) line.AddChar('?');
  for (int16_t i = 0; i < start.resultsNameLength; ++i) line.AddNameByte(start.resultsName[i]);
  line.Add(" delayed=runq_us>");
  line.AddNumber(kDelayedRunQueueUs);
  line.Add(" contended=cpu_stall_us>");
  line.AddNumber(kContendedStallUs);
  line.Add(" unknown=no_cpu_pressure");
  return static_cast<int>(line.length);
}

int FormatTimingLine(char* out, size_t size, int16_t trialNumber, double reactionTimeMs,
                     const TrialTiming& timing) {
  LineBuilder line{out, size};
  out[0] = '\0';
  line.AddNumber(trialNumber);
  line.AddChar(',');
  char rt[32];
  int rtLength = FormatRealText(reactionTimeMs, rt);
  for (int i = 0; i < rtLength; ++i)
    if (rt[i] != ' ') line.AddChar(rt[i]);  // the record's text without its padding
  const bool taken = timing.taken;
  line.AddField(taken ? timing.onsetNs : -1);
  line.AddField(taken ? timing.keyNs : -1);
  line.AddField(taken && timing.onsetNs >= timing.lastWriteStartNs
                    ? Microseconds(timing.onsetNs - timing.lastWriteStartNs)
                    : -1);
  line.AddField(WindowRunQueueUs(timing));
  line.AddField(WindowInvoluntarySwitches(timing));
  line.AddField(WindowCpuStallUs(timing));
  line.AddChar(',');
  int32_t load = taken ? timing.after.loadAverageHundredths : -1;
  if (load >= 0) {
    char text[24];
    std::snprintf(text, sizeof text, "%d.%02d", load / 100, load % 100);
    line.Add(text);
  }
  line.AddField(taken ? int64_t{timing.keyPolls} : -1);
  for (const WaitTiming& wait : timing.waits) AddWait(line, wait);
  line.AddChar(',');
  line.Add(VerdictName(JudgeTiming(timing)));
  return static_cast<int>(line.length);
}

void WriteTimingLogStart(const Text& resultsName) {
  char kernel[65];
  char clockSource[64];
  ReadKernelRelease(kernel, sizeof kernel);
  ReadClockSource(clockSource, sizeof clockSource);
  TimingLogStart start;
  start.version = WORDRT_VERSION;
  start.kernel = kernel;
  start.clockSource = clockSource;
  start.cpus = OnlineCpuCount();
  start.cpu = CurrentCpu();
  start.startSeconds = WallClockSeconds();
  start.resultsName = resultsName.chars;
  start.resultsNameLength = resultsName.length;
  char line[512];
  WriteTimingText(line, FormatTimingHeader(line, sizeof line, start));
  WriteTimingText(kTimingColumns, static_cast<int>(std::strlen(kTimingColumns)));
}

void WriteTimingLine() {
  if (!timingAuditOn) return;
  char line[512];
  WriteTimingText(line, FormatTimingLine(line, sizeof line, trialResult.trialNumber,
                                         trialResult.reactionTimeMs, trialTiming));
  ClearTrialTiming();
}
