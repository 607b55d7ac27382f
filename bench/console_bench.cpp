// The console on the real controlling terminal: the key poll that runs in a
// tight loop between stimulus onset and the key, and the write of one
// stimulus row. Needs a terminal of at least 80 by 25 (run it in one); without
// /dev/tty both benchmarks are skipped.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include "devices/console.h"
#include "platform/terminal.h"

namespace {

bool HaveTerminal() {
  static const bool have = [] {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (fd < 0) return false;
    close(fd);
    TerminalStart();  // exits 1 when the terminal is too small
    return true;
  }();
  return have;
}

// One non-blocking read per poll, no key waiting.
void BM_KeyAvailable(benchmark::State& state) {
  if (!HaveTerminal()) {
    state.SkipWithError("no controlling terminal");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(KeyAvailable());
}
BENCHMARK(BM_KeyAvailable);

// A 40-character row with glyphs outside ASCII: one write(2).
void BM_DrawStimulusRow(benchmark::State& state) {
  if (!HaveTerminal()) {
    state.SkipWithError("no controlling terminal");
    return;
  }
  uint8_t row[40];
  for (int i = 0; i < 40; ++i) row[i] = static_cast<uint8_t>(i % 2 == 0 ? 0xFA : 'a' + i % 26);
  for (auto _ : state) TerminalDraw(21, 12, row, 40);
}
BENCHMARK(BM_DrawStimulusRow);

}  // namespace

BENCHMARK_MAIN();
