// The per-frame cost of the shared controls and of a stored drawing on a 1280 × 800 canvas: header,
// footer and the 37 rows of keycaps of a settings page; and a line drawing of about a hundred shapes,
// whose paths are rebuilt from the stored commands every frame.
#include <benchmark/benchmark.h>

#include <string>

#include "veskel-ui/drawings.h"
#include "veskel-ui/widgets.h"

namespace {

namespace widgets = tovrane::widgets;
namespace drawings = tovrane::drawings;
using tovrane::canvas::Canvas;

void BM_Controls(benchmark::State& state) {
  Canvas c(1280, 800);
  const widgets::Theme& t = widgets::kLightTheme;
  const widgets::KeyHint hints[] = {
      {{"Enter"}, "Change"}, {{"\u2191", "\u2193"}, "Move"}, {{"Q", "W"}, "Page"}};
  for (auto _ : state) {
    tovrane::canvas::fill_pixels(c.pixmap(), t.paper.value());
    widgets::header(c, "03", "Settings", "/home/someone/games/psp", widgets::HeaderRight{"v0.1.0", true}, t);
    for (int row = 0; row < 37; ++row) {
      const float y = 72 + static_cast<float>(row % 18) * 36, x = row < 18 ? 40 : 660;
      widgets::label_value(c, x, y, 0, "Button", "", false, t);
      widgets::keycap(c, x + 200, y, "Space", t, 0);
      widgets::keycap(c, x + 280, y, "South", t, row == 4 ? 1 : 0);
    }
    widgets::footer(c, hints, widgets::FooterRight{"Esc", "Back"}, t);
    benchmark::DoNotOptimize(c.pixmap().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Controls)->Unit(benchmark::kMicrosecond);

void BM_DrawShapes(benchmark::State& state) {
  std::string svg =
      "<svg width=\"504\" height=\"264\" fill=\"none\" stroke=\"#1A1A1A\" stroke-width=\"1.5\">";
  for (int i = 0; i < 32; ++i) {
    const std::string x = std::to_string(10 + (i % 8) * 60), y = std::to_string(10 + (i / 8) * 60);
    svg += "<rect x=\"" + x + "\" y=\"" + y + "\" width=\"40\" height=\"30\" rx=\"6\"/>";
    svg += "<circle cx=\"" + x + "\" cy=\"" + y + "\" r=\"9\" fill=\"#C8322A\"/>";
    svg += "<path stroke-linecap=\"round\" d=\"M" + x + " " + y + " C 20,40 60,0 80,30 h12 v-8 L 3 4 Z\"/>";
  }
  svg += "</svg>";
  const drawings::Drawing d = drawings::parse(svg);
  Canvas c(1280, 800);
  for (auto _ : state) {
    c.draw_shapes(d.shapes, 300, 200);
    benchmark::DoNotOptimize(c.pixmap().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_DrawShapes)->Unit(benchmark::kMicrosecond);

}  // namespace
