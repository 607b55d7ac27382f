// The kernel's statistics from /proc and getrusage, read with plain system
// calls into buffers on the stack.
#include "platform/kernelstats.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace {

// Reads up to size - 1 bytes of the file at path into out, NUL-ended;
// returns the count, or -1 when it cannot be opened or read. An interrupted
// call is not made again: the reading is then unknown.
ssize_t ReadSmallFile(const char* path, char* out, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = read(fd, out, size - 1);
  close(fd);
  if (n < 0) return -1;
  out[n] = '\0';
  return n;
}

// The decimal digits at text as a number; -1 when there is none.
int64_t ParseDigits(const char* text) {
  if (*text < '0' || *text > '9') return -1;
  int64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + (*text - '0');
  return value;
}

// The second field of /proc/thread-self/schedstat: run-queue wait in ns.
int64_t ReadRunQueueNs() {
  char text[128];
  if (ReadSmallFile("/proc/thread-self/schedstat", text, sizeof text) <= 0) return -1;
  const char* blank = std::strchr(text, ' ');
  return blank != nullptr ? ParseDigits(blank + 1) : -1;
}

// The "total=" of the "some" line of /proc/pressure/cpu, in microseconds.
int64_t ReadCpuStallUs() {
  char text[256];
  if (ReadSmallFile("/proc/pressure/cpu", text, sizeof text) <= 0) return -1;
  if (std::strncmp(text, "some ", 5) != 0) return -1;
  const char* end = std::strchr(text, '\n');
  const char* total = std::strstr(text, "total=");
  if (total == nullptr || (end != nullptr && total > end)) return -1;
  return ParseDigits(total + 6);
}

// The first field of /proc/loadavg ("0.52"), in hundredths.
int32_t ReadLoadAverageHundredths() {
  char text[128];
  if (ReadSmallFile("/proc/loadavg", text, sizeof text) <= 0) return -1;
  int64_t whole = ParseDigits(text);
  const char* point = std::strchr(text, '.');
  if (whole < 0 || point == nullptr) return -1;
  int64_t value = whole;
  const char* digit = point + 1;
  for (int places = 0; places < 2; ++places) {  // two decimals, the kernel's form
    int64_t d = (*digit >= '0' && *digit <= '9') ? *digit++ - '0' : 0;
    value = value * 10 + d;
  }
  return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

void CopyCut(char* out, size_t size, const char* text) {
  size_t length = std::strlen(text);
  if (length >= size) length = size - 1;
  std::memcpy(out, text, length);
  out[length] = '\0';
}

}  // namespace

// schedstat, getrusage(RUSAGE_THREAD), the CPU pressure and the load average.
void ReadKernelStats(KernelReadings& out) {
  out.runQueueNs = ReadRunQueueNs();
  rusage usage{};
  out.involuntarySwitches = getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nivcsw : -1;
  out.cpuStallUs = ReadCpuStallUs();
  out.loadAverageHundredths = ReadLoadAverageHundredths();
}

void ReadKernelRelease(char* out, size_t size) {
  utsname names{};
  CopyCut(out, size, uname(&names) == 0 ? names.release : "unknown");
}

// The first line of the current clock source; "unknown" without one.
void ReadClockSource(char* out, size_t size) {
  char text[64];
  if (ReadSmallFile("/sys/devices/system/clocksource/clocksource0/current_clocksource", text, sizeof text) <= 0) {
    CopyCut(out, size, "unknown");
    return;
  }
  text[std::strcspn(text, "\n")] = '\0';
  CopyCut(out, size, text[0] != '\0' ? text : "unknown");
}

int32_t OnlineCpuCount() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  return count > 0 && count <= INT32_MAX ? static_cast<int32_t>(count) : -1;
}

int32_t CurrentCpu() { return sched_getcpu(); }

int64_t WallClockSeconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec);
}
