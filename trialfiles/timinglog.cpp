// The timing log's lines and their writing.
#include "trialfiles/timinglog.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/frameclock.h"
#include "platform/kernelstats.h"
#include "platform/realtime.h"
#include "platform/screen.h"
#include "platform/stops.h"
#include "trialfiles/resultswriter.h"

#ifndef WORDRT_VERSION
// Used only when the build passes no WORDRT_VERSION; the header line then carries version=unknown.
#define WORDRT_VERSION "unknown"
#endif

DosFile timingFile;

namespace {

// Rows are matched to these names by position alone, so a field added to a row needs its name at
// the same place here. AddFrames writes the three window columns, then the waits' columns, then
// the first twelve of kFrameColumns; AddKeyDelay writes the last three.
constexpr const char* kWindowColumns[] = {"refresh_ns", "onset_source", "onset_flags"};
constexpr const char* kFrameColumns[] = {"late_frames", "discarded_frames", "early_frames",
                                         "focus_lost", "frames", "frames_detail", "key_event_ms",
                                         "key_kernel_ns", "key_time_ns", "onset_certainty", "onset_bound", "onset_earliest_ns",
                                         "key_delay_us", "key_delay_source", "rt_from"};

// Appends to a text of fixed size; what does not fit is dropped, and the
// text stays NUL-ended.
struct LineBuilder {
  // The buffer belongs to the caller and must hold at least one byte, because AddChar stores the
  // NUL even when the character itself is dropped. Building a LineBuilder writes nothing, so the
  // functions that may add no text first set out[0] themselves.
  char* out;
  size_t size;
  size_t length = 0;

  void Add(const char* text) {
    for (; *text != '\0'; ++text) AddChar(*text);
  }
  void AddChar(char c) {
    // One byte stays reserved for the NUL: with size 4, three characters are stored, and a fourth
    // leaves length at 3.
    if (length + 1 < size) out[length++] = c;
    out[length] = '\0';
  }
  // A byte of a name: one visible ASCII character, else "?".
  void AddNameByte(uint8_t c) { AddChar(c > 0x20 && c < 0x7F ? static_cast<char>(c) : '?'); }
  void AddNumber(int64_t value) {
    // The longest int64_t takes 20 characters with its sign, so 24 bytes hold it and the NUL.
    char text[24];
    std::snprintf(text, sizeof text, "%" PRId64, value);
    Add(text);
  }
  // A field: a comma, then the value, or nothing for an unknown (-1) one.
  void AddField(int64_t value) {
    // The comma comes even for an unknown value, otherwise all later fields of the row would move
    // one column to the left.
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
  // Widened before the multiplication so that the product is taken in 64 bits. AddNumber rather
  // than AddField, since a negative length is a real value here and must not turn into an empty
  // field.
  line.AddNumber(int64_t{wait.askedMs} * 1000);
  line.AddChar(',');
  line.AddNumber(Microseconds(wait.measuredNs));
}

// The window's fields: the refresh, where the onset came from and its
// flags, the frames of each wait, the marks and the key's own times. All
// empty where the screen has no frames.
void AddFrames(LineBuilder& line, const ScreenTrialFrames& frames) {
  // Without counted frames each field below still writes its comma, so a terminal row has as many
  // columns as a window row.
  const bool counted = frames.counted;
  line.AddField(counted ? frames.refreshNs : -1);
  line.AddChar(',');
  if (counted) line.Add(OnsetSourceName(frames.onsetSource));
  line.AddChar(',');
  if (counted) {
    char flags[64];
    FormatPresentedFlags(frames.onsetFlags, flags, sizeof flags);
    line.Add(flags);
  }
  for (int i = 0; i < kTimedWaits; ++i) {
    const FrameWaitRecord& wait = frames.waits[i];
    const bool made = counted && wait.made;
    line.AddField(made ? wait.askedFrames : -1);
    line.AddField(made ? wait.shownFrames : -1);
    // The sign is tested before the conversion because Microseconds(-1) rounds to 0, and an
    // unknown duration would then be logged as a measured zero.
    line.AddField(made && wait.shownNs >= 0 ? Microseconds(wait.shownNs) : -1);
  }
  line.AddField(counted ? frames.lateFrames : -1);
  line.AddField(counted ? frames.discardedFrames : -1);
  line.AddField(counted ? frames.earlyFrames : -1);
  line.AddField(counted ? (frames.focusLost ? 1 : 0) : -1);
  // JudgeFrames joins its items with "|" and not with commas, which keeps the detail a single CSV
  // field without quoting. Items beyond 159 characters are cut.
  char detail[160];
  const char* verdict = counted ? JudgeFrames(frames, detail, sizeof detail) : "";
  line.AddChar(',');
  line.Add(verdict);
  line.AddChar(',');
  if (counted) line.Add(detail);
  line.AddField(counted ? frames.keyEventMs : -1);
  line.AddField(counted ? frames.keyKernelNs : -1);
  line.AddField(counted ? frames.keyNs : -1);
  // Where the onset's time is a bound: the latest it can have been, from the
  // presentation of the frame that showed discarded content again.
  line.AddChar(',');
  if (counted && frames.onsetNs >= 0) line.Add(frames.onsetUncertain ? "uncertain" : "exact");
  line.AddChar(',');
  if (counted && frames.onsetUncertain) line.Add("replacement-presented");
  line.AddField(counted && frames.onsetUncertain ? frames.onsetEarliestNs : -1);
}

// The key's delay and where its time came from, and what the reaction time
// counts to; empty on the terminal.
void AddKeyDelay(LineBuilder& line, const TrialTiming& timing) {
  const ScreenTrialFrames& frames = timing.frames;
  // The -1 for uncounted frames leaves both the delay and its source empty; the test of delayNs
  // before Microseconds again keeps -1 from becoming 0.
  const int64_t delayNs = frames.counted ? KeyDelayNs(timing) : -1;
  line.AddField(delayNs >= 0 ? Microseconds(delayNs) : -1);
  line.AddChar(',');
  if (delayNs >= 0) line.Add(frames.keyTimeSource == KeyTimeSource::kKernel ? "kernel" : "event_ms");
  line.AddChar(',');
  // "event" needs both the rtToEvent flag and a key time from the kernel; if either is lacking,
  // the reaction time is labelled "read".
  if (frames.counted)
    line.Add(frames.rtToEvent && frames.keyTimeSource == KeyTimeSource::kKernel ? "event" : "read");
}

// The bound of the reaction time's error, and by how much a delayed trial
// may be off, in ms with two decimals; empty where unknown (delay_ms: where
// not delayed).
void AddBound(LineBuilder& line, const TrialTiming& timing, TimingVerdict verdict) {
  // A known bound is written for every verdict, but delay_ms only for a delayed trial. A delayed
  // trial with a bound of 12,345,678 ns gets 12346 in rt_bound_us and 12.35 in delay_ms.
  const int64_t boundNs = RtErrorBoundNs(timing);
  line.AddField(boundNs >= 0 ? Microseconds(boundNs) : -1);
  line.AddChar(',');
  if (verdict == TimingVerdict::kDelayed && boundNs >= 0) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(boundNs) / 1e6);
    line.Add(text);
  }
}

// Writes text and CR LF to timingFile; a failed write is an error stop.
void WriteTimingText(const char* text, int length) {
  for (int i = 0; i < length; ++i) WriteFileChar(timingFile, static_cast<uint8_t>(text[i]));
  WriteFileChar(timingFile, '\r');
  WriteFileChar(timingFile, '\n');
  // The result is asked for once per line, after the CR LF, and not after each character.
  if (int error = IoResult(); error != 0) IoErrorStop(error, kPlaceWriteTiming);
}

}  // namespace

// These words go into the log as they are. kNone gives the empty string, which AddFrames leaves as
// an empty field and JudgeFrames spells out as "onset unknown".
const char* OnsetSourceName(OnsetSource source) {
  switch (source) {
    case OnsetSource::kPresented: return "presented";
    case OnsetSource::kFrameCallback: return "frame-callback";
    case OnsetSource::kCommit: return "commit";
    case OnsetSource::kAnimationFrame: return "raf";
    case OnsetSource::kNone: break;
  }
  return "";
}

const char* FrameVerdictName(const ScreenTrialFrames& frames) { return JudgeFrames(frames, nullptr, 0); }

// Each finding is written as it is found; wrong outranks unknown.
const char* JudgeFrames(const ScreenTrialFrames& frames, char* detail, size_t size) {
  // With no detail wanted, a one-byte buffer takes its place: LineBuilder drops every character,
  // and the checks below run the same way for both callers.
  char scratch[1];
  LineBuilder line{detail != nullptr ? detail : scratch, detail != nullptr ? size : sizeof scratch};
  line.out[0] = '\0';
  auto item = [&line](const char* text) {
    if (line.length > 0) line.AddChar('|');
    line.Add(text);
  };
  // A missing refresh becomes 1 ns so that the ratios below never divide by zero.
  const int64_t refreshNs = frames.refreshNs > 0 ? frames.refreshNs : 1;
  bool wrong = false;
  // Starts from the onset alone, and a wait without a frame count can still clear it below. An
  // uncertain onset counts as not known even when its source is kPresented.
  bool known = (frames.onsetSource == OnsetSource::kPresented || frames.onsetSource == OnsetSource::kAnimationFrame) &&
               !frames.onsetUncertain;
  if (frames.onsetUncertain) {
    item("onset uncertain");
  } else if (!known) {
    char text[40];
    const char* source = OnsetSourceName(frames.onsetSource);
    std::snprintf(text, sizeof text, "onset %s", *source != '\0' ? source : "unknown");
    item(text);
  }
  for (int i = 0; i < kTimedWaits; ++i) {
    const FrameWaitRecord& wait = frames.waits[i];
    // A wait that was not made, or that asked for no frames, has nothing to compare and does not
    // affect the verdict.
    if (!wait.made || wait.askedFrames == 0) continue;
    char text[64];
    // A presented duration takes precedence: the continue below skips the comparison of
    // shownFrames, which serves only waits without one.
    if (wait.shownNs >= 0) {
      if (!WithinQuarterPeriod(wait.shownNs, wait.askedFrames, refreshNs)) {
        wrong = true;
        // The item gives the duration in periods: 50,000,000 ns at a refresh of 20,000,000 ns is
        // written as 2.50.
        std::snprintf(text, sizeof text, "%s %.2f", kTimedWaitNames[i], static_cast<double>(wait.shownNs) / static_cast<double>(refreshNs));
        item(text);
      } else if (wait.counterFrames >= 0 && wait.counterFrames != FramesIn(wait.shownNs, refreshNs)) {
        // The counter is held against the frames in the measured duration, not against
        // askedFrames, which the test above has already covered. A negative counterFrames means
        // there is no count to compare.
        wrong = true;
        std::snprintf(text, sizeof text, "%s counter %d", kTimedWaitNames[i], static_cast<int>(wait.counterFrames));
        item(text);
      }
      continue;
    }
    if (wait.shownFrames < 0) {
      // A missing count only clears known; it is no evidence of a wrong duration.
      known = false;
      std::snprintf(text, sizeof text, "%s unknown", kTimedWaitNames[i]);
      item(text);
    } else if (wait.shownFrames != wait.askedFrames) {
      wrong = true;
      std::snprintf(text, sizeof text, "%s %d", kTimedWaitNames[i], static_cast<int>(wait.shownFrames));
      item(text);
    }
  }
  // The browser's missed frames: its waits stood longer than counted.
  if (frames.discardedFrames > 0 && frames.onsetSource == OnsetSource::kAnimationFrame) {
    wrong = true;
    item("missed");
  }
  // The limit is a whole-number quarter: at 16,666,667 ns it is 4,166,666 ns, so an offset of
  // 5,000,000 ns is wrong and reported as "grid 0.30".
  if (frames.gridOffsetNs > refreshNs / 4) {
    wrong = true;
    char text[32];
    std::snprintf(text, sizeof text, "grid %.2f", static_cast<double>(frames.gridOffsetNs) / static_cast<double>(refreshNs));
    item(text);
  }
  if (wrong) return "wrong";
  return known ? "ok" : "unknown";
}

const char* TimingColumns() {
  // Built on the first call and kept for the rest of the run; a first character other than NUL
  // marks it as done. LineBuilder cuts a list that outgrows the buffer without reporting it, so
  // the size has to grow with the columns.
  static char columns[1024];
  if (columns[0] != '\0') return columns;
  LineBuilder line{columns, sizeof columns};
  line.Add("trial,rt_ms,onset_ns,key_ns,last_write_us,runq_us,involuntary_switches,cpu_stall_us,"
           "load_avg,key_polls");
  // The names must stand in the same order and number as timing.waits, over which FormatTimingLine
  // loops for the values.
  for (const char* name : kTimedWaitNames) {
    line.AddChar(',');
    line.Add(name);
    line.Add("_asked_us,");
    line.Add(name);
    line.Add("_us");
  }
  line.Add(",verdict,rt_bound_us,delay_ms");
  for (const char* name : kWindowColumns) {
    line.AddChar(',');
    line.Add(name);
  }
  for (const char* name : kTimedWaitNames) {
    line.AddChar(',');
    line.Add(name);
    line.Add("_frames_asked,");
    line.Add(name);
    line.Add("_frames_shown,");
    line.Add(name);
    line.Add("_shown_us");
  }
  for (const char* name : kFrameColumns) {
    line.AddChar(',');
    line.Add(name);
  }
  return columns;
}

int FormatTimingHeader(char* out, size_t size, const TimingLogStart& start) {
  LineBuilder line{out, size};
  out[0] = '\0';
  auto name = [&line](const char* key, const char* value) {
    line.AddChar(' ');
    line.Add(key);
    line.AddChar('=');
    // An empty value becomes "?" so that no key is left without a word after its equals sign.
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
  // Stays "unknown" when gmtime_r cannot convert the time; a startSeconds of 0 gives
  // 1970-01-01T00:00:00Z.
  char when[32] = "unknown";
  if (gmtime_r(&seconds, &utc) != nullptr) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &utc);
  name("start", when);
  line.Add(" results=");
  // The results name is counted, not NUL-ended, so it cannot go through the name helper. With a
  // length of 0 the pointer is not read.
  if (start.resultsNameLength <= 0) line.AddChar('?');
  for (int16_t i = 0; i < start.resultsNameLength; ++i) line.AddNameByte(start.resultsName[i]);
  if (start.fontFile != nullptr) {
    name("font", start.fontFile);
    name("font_version", start.fontVersion);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.2f", start.fontPixels);
    name("font_px", figure);
    if (start.fontDegrees >= 0) {
      std::snprintf(figure, sizeof figure, "%.3f", start.fontDegrees);
      name("font_deg", figure);
    } else {
      line.Add(" font_deg=unknown");
    }
  }
  // The header names only the thresholds that apply to this run: the reaction time bound for the
  // window, otherwise the run queue and CPU stall limits.
  if (start.window) {
    line.Add(" delayed=rt_bound_us>");
    line.AddNumber(kDelayedBoundUs);
    line.Add(" unknown=no_bound");
  } else {
    line.Add(" delayed=runq_us>");
    line.AddNumber(kDelayedRunQueueUs);
    line.Add(" contended=cpu_stall_us>");
    line.AddNumber(kContendedStallUs);
    line.Add(" unknown=no_cpu_pressure");
  }
  if (start.display != nullptr && start.display->made) {
    char figures[400];
    FormatDisplayFigures(*start.display, figures, sizeof figures);
    line.AddChar(' ');
    line.Add(figures);
  }
  if (start.realtime != nullptr && *start.realtime != '\0') {
    line.AddChar(' ');
    line.Add(start.realtime);
  }
  // Unlike realtime, screenFacts is read without a null test, so it must point to a string, if
  // only an empty one.
  for (const char* fact = start.screenFacts; *fact != '\0'; ++fact)  // key=value words, blanks between
    line.AddChar(*fact == ' ' ? ' ' : (*fact > 0x20 && *fact < 0x7F ? *fact : '?'));
  return static_cast<int>(line.length);
}

// The order of the calls below is the column order of TimingColumns, and both have to change
// together.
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
  // An onset before the start of the last write gives an empty field instead of a negative time.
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
    // The load is kept in hundredths, and %02d keeps the leading zero: 205 becomes 2.05 and 7
    // becomes 0.07.
    std::snprintf(text, sizeof text, "%d.%02d", load / 100, load % 100);
    line.Add(text);
  }
  line.AddField(taken ? int64_t{timing.keyPolls} : -1);
  for (const WaitTiming& wait : timing.waits) AddWait(line, wait);
  const TimingVerdict verdict = JudgeTiming(timing);
  line.AddChar(',');
  line.Add(VerdictName(verdict));
  AddBound(line, timing, verdict);
  AddFrames(line, timing.frames);
  AddKeyDelay(line, timing);
  return static_cast<int>(line.length);
}

void WriteTimingLogStart(const Text& resultsName) {
  char kernel[65];
  char clockSource[64];
  ReadKernelRelease(kernel, sizeof kernel);
  ReadClockSource(clockSource, sizeof clockSource);
  // start only borrows its strings, among them the local buffers above and the characters of
  // resultsName, so the header has to be formatted before this function returns.
  TimingLogStart start;
  start.version = WORDRT_VERSION;
  start.kernel = kernel;
  start.clockSource = clockSource;
  start.cpus = OnlineCpuCount();
  start.cpu = CurrentCpu();
  start.startSeconds = WallClockSeconds();
  start.resultsName = resultsName.chars;
  start.resultsNameLength = resultsName.length;
  static FontFacts font;
  // When this returns false, fontFile stays nullptr and the header leaves out all font fields.
  if (ScreenFontFacts(font)) {
    start.fontFile = font.file;
    start.fontVersion = font.version;
    start.fontPixels = font.pixels;
    start.fontDegrees = font.degrees;
  }
  // Both are needed for the window's thresholds: a screen that counts frames and a display check
  // that was made.
  start.window = ScreenCountsFrames() && ScreenDisplayCheck().made;
  start.display = &ScreenDisplayCheck();
  start.realtime = RealtimeFields();
  start.screenFacts = ScreenLogFacts();
  char line[2048];
  WriteTimingText(line, FormatTimingHeader(line, sizeof line, start));
  const char* columns = TimingColumns();
  WriteTimingText(columns, static_cast<int>(std::strlen(columns)));
}

void WriteTimingLine() {
  // Returns before the clearing as well, so trialTiming is left untouched with the audit off.
  if (!timingAuditOn) return;
  char line[1024];
  WriteTimingText(line, FormatTimingLine(line, sizeof line, trialResult.trialNumber,
                                         trialResult.reactionTimeMs, trialTiming));
  // Must follow the formatting, which reads trialTiming; without it, marks of this trial could
  // remain in the next trial's line.
  ClearTrialTiming();
}
