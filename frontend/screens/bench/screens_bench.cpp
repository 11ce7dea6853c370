// A frame of the game and save-states screens at 1280 × 800: the picture doubled, the bars and the status
// line, and the same with the pause panel and four slot thumbnails. The glyph cache is warm after the first
// frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "frontend/screens/game.h"
#include "frontend/screens/states.h"

namespace {

using namespace tovrane;

struct Scene {
  std::vector<u32> picture = std::vector<u32>(480 * 272);
  SlotList slots = SlotList(8);
  GameView view;

  Scene() {
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<u32>(i * 2654435761u) & 0xFFFFFF;
    for (u8 n = 1; n <= 4; ++n) {
      Slot s;
      s.number = n;
      s.thumbnail.assign(240 * 136, static_cast<u16>(n * 0x1234));
      s.modified = 1583416020;
      if (n == 3) s.problem = "corrupt state: bad magic";
      slots[n - 1] = s;
    }
    view.code = "ULES-01234";
    view.pixels = picture;
    view.title = "Sample Racer";
    view.slots = slots;
    view.ff_label = "2\u00d7";
    view.fps = 59.94;
    view.selected_slot = 2;
  }
};

void run(benchmark::State& state, GamePanel panel) {
  Scene scene;
  canvas::Canvas canvas(1280, 800);
  GameScreen screen;
  screen.panel = panel;
  screens::game::draw(screen, canvas, scene.view);
  for (auto _ : state) {
    screens::game::draw(screen, canvas, scene.view);
    benchmark::DoNotOptimize(canvas.pixmap().data());
    benchmark::ClobberMemory();
  }
}

void BM_GameScreen(benchmark::State& state) {
  run(state, GamePanel::NoPanel);
}
void BM_GameScreenPaused(benchmark::State& state) {
  run(state, GamePanel::PauseMenu);
}
// The save-states screen with its strips cached, and with them rebuilt every frame.
void BM_StatesScreen(benchmark::State& state) {
  Scene scene;
  canvas::Canvas canvas(1280, 800);
  StatesScreen screen = StatesScreen::open(2);
  const StatesView view{scene.slots, "Sample Racer", true};
  screens::states::draw(screen, canvas, view);
  for (auto _ : state) {
    screens::states::draw(screen, canvas, view);
    benchmark::DoNotOptimize(canvas.pixmap().data());
    benchmark::ClobberMemory();
  }
}
void BM_StatesScreenRebuild(benchmark::State& state) {
  Scene scene;
  canvas::Canvas canvas(1280, 800);
  StatesScreen screen = StatesScreen::open(2);
  const StatesView view{scene.slots, "Sample Racer", true};
  screens::states::draw(screen, canvas, view);
  for (auto _ : state) {
    screen.strips.clear();
    screens::states::draw(screen, canvas, view);
    benchmark::DoNotOptimize(canvas.pixmap().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GameScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatesScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatesScreenRebuild)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GameScreenPaused)->Unit(benchmark::kMillisecond);

}  // namespace
