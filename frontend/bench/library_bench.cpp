// The library screen at 1280 x 800 with 40 games, a selection and label art for every game: the whole
// draw of one frame once the panel, the covers and the glyphs are cached, as on every frame but the
// first after a change.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "frontend/screens/library.h"

namespace {

using namespace tovrane;

class NoSystem final : public System {
 public:
  std::vector<std::string> extensions() override { return {}; }
  Identity probe(const std::filesystem::path&) override { return {}; }
  Identity identify(const std::filesystem::path&) override { return {}; }
  std::optional<RgbImage> latest_state_picture(const std::filesystem::path&) override { return std::nullopt; }
  RgbImage capture_title_picture(const std::filesystem::path&, const std::filesystem::path&) override {
    return {};
  }
};

Library shelf() {
  Library library = Library::open({}, std::nullopt, std::make_shared<NoSystem>());
  while (library.scanning) {
    library.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  library.folders = {"Games"};
  RgbImage art{std::vector<u8>(240 * 136 * 3, 0x80), 240, 136, 1};
  for (int i = 0; i < 40; ++i) {
    ScanResult g;
    g.path = "Games/game" + std::to_string(i) + ".iso";
    g.title = "Ridge Runner Chronicles " + std::to_string(i);
    g.subtitle = "Europe";
    g.code = "ULUS-" + std::to_string(10000 + i);
    g.save = "stick";
    g.rom_len = 700'000'000;
    library.art[g.path] = art;
    library.games.push_back(std::move(g));
  }
  return library;
}

void BM_LibraryDraw(benchmark::State& state) {
  Library library = shelf();
  LibraryScreen screen;
  screen.selected = library.games[5].path;
  canvas::Canvas canvas(1280, 800);
  screens::library::draw(screen, canvas, library);
  for (auto _ : state) {
    screens::library::draw(screen, canvas, library);
    benchmark::DoNotOptimize(canvas.pixmap().data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_LibraryDraw)->Unit(benchmark::kMillisecond);

}  // namespace
