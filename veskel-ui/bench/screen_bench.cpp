// One screen's worth of drawing on a 1280 × 800 canvas: the clear, 20 rounded panels and 40 lines of
// text. The glyph cache is warm after the first frame, as it is for every frame but the first.
#include <benchmark/benchmark.h>

#include "veskel-ui/canvas.h"

namespace {

using tovrane::canvas::Canvas;
using tovrane::text::TextStyle;

void draw_screen(Canvas& c) {
  tovrane::canvas::fill_pixels(c.pixmap(), 0xE3EFF4);
  for (int i = 0; i < 20; ++i) {
    const float x = 24 + static_cast<float>(i % 4) * 310, y = 40 + static_cast<float>(i / 4) * 150;
    c.fill_round_rect(x, y, 290, 136, {14, 14, 14, 14}, i % 2 ? 0xCFE0E7 : 0x262420);
  }
  const TextStyle styles[] = {
      {22, 0, 0x1A1A1A, 0, false},    {14, 0, 0x1A1A1A, 1, false},    {10.5f, 1.8f, 0x48545A, 2, true},
      {13.5f, 0, 0x1A1A1A, 3, false}, {12.5f, 0, 0x48545A, 4, false}, {11, 0, 0x2A32C8, 6, false},
  };
  for (int line = 0; line < 40; ++line) {
    c.draw_text(32 + static_cast<float>(line % 2) * 620, 30 + static_cast<float>(line) * 19,
                "Ridge Racer 2 \u00b7 ULUS-10001 \u00b7 last played yesterday 23:59", styles[line % 6]);
  }
}

void BM_Screen(benchmark::State& state) {
  Canvas canvas(1280, 800);
  draw_screen(canvas);
  for (auto _ : state) {
    draw_screen(canvas);
    benchmark::DoNotOptimize(canvas.pixmap().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Screen)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
