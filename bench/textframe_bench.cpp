// The time the window takes to shape a trial's word and paint its frame in
// a -utf8 run: the word shaped with the run's font (HarfBuzz, FriBidi),
// its glyphs rendered (FreeType, cached after the first trial) and the
// band of the trial's rows painted into a 1920 by 1080 buffer, as the
// window does before a frame is committed. At 144 Hz a frame has 6.94 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/linux/window_text.h"
#include "platform/window.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

struct Word {
  const char* font;
  const char* text;
};

const Word kWords[] = {
    {"Noto Sans", "cora\xC3\xA7\xC3\xA3o"},
    {"Noto Sans Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
    {"Noto Sans Arabic", "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8"},
    {"Noto Sans Devanagari", "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7\xE0\xA4\xA4\xE0\xA5\x8D\xE0\xA4\xB0\xE0\xA4\xBF\xE0\xA4\xAF"},
    {"Noto Sans Thai", "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2"},
    {"Noto Sans CJK JP", "\xE3\x81\xB2\xE3\x82\x89\xE3\x82\xAB\xE3\x82\xBF\xE6\xBC\xA2\xE5\xAD\x97"},
};

std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);

void Open(const Word& w, benchmark::State& state) {
  ShapedTextChoice choice;
  choice.font = w.font;
  choice.size = 48;
  char why[640];
  if (!WindowTextOpen(choice, why, sizeof why) || !WindowTextSetSize(kWidth, kHeight, why, sizeof why)) {
    state.SkipWithError(why);
  }
}

// One trial's word: shaped, put on row 12 with its dots, and the frame's
// band painted.
void ShapeAndPaint(const Word& w) {
  static WordLayout layout;
  const std::string text = w.text;
  WindowTextClear();
  WindowShapeWord(0, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int16_t>(text.size()), layout);
  const int32_t x = kWidth / 2 - layout.advance / 2;
  WindowPutDots(11, x, x + layout.advance);
  WindowPutDots(13, x, x + layout.advance);
  WindowPutWord(0, 12, x, 1, layout.letters);
  int top = 0, bottom = 0;
  WindowTextBeginPaint(pixels.data(), kWidth, kHeight, kWidth, top, bottom);
  WindowTextFinishPaint(pixels.data(), kWidth, kHeight, kWidth);
  benchmark::DoNotOptimize(pixels.data());
}

void BM_ShapeAndPaintFrame(benchmark::State& state) {
  const Word& w = kWords[state.range(0)];
  Open(w, state);
  ShapeAndPaint(w);  // the glyphs rendered once, as the first trial does
  for (auto _ : state) ShapeAndPaint(w);
  state.SetLabel(w.font);
}
BENCHMARK(BM_ShapeAndPaintFrame)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
