// One frame of each settings page on a 1280 × 800 canvas, glyph cache warm, as the loop draws it every
// frame while the screen is shown.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "frontend/screens/settings.h"

namespace {

using namespace tovrane;

void BM_SettingsPage(benchmark::State& state) {
  canvas::Canvas canvas(1280, 800);
  Settings settings;
  settings.library_folders = {"/home/ana/Games/PSP", "/media/ana/archive/handheld/umd-rips/europe/2009"};
  const input::KeyBindings keys = input::KeyBindings::defaults(PSP_BUTTONS);
  const input::PadBindings pads = input::PadBindings::defaults(PSP_BUTTONS);
  const input::Hotkeys hotkeys = Settings::resolve_keymap(settings.hotkeys);
  const std::vector<std::string> devices{"Built-in Audio Analog Stereo", "HDMI Output"};
  const std::filesystem::path ms_dir = "/home/ana/.local/share/tovrane/ms0";
  const SettingsContext context{settings, keys, pads, hotkeys, devices, ms_dir};
  SettingsScreen screen;
  screen.page = static_cast<size_t>(state.range(0));
  const Instant now = Instant{} + std::chrono::hours(1);
  screens::settings::draw(screen, canvas, context, now);
  for (auto _ : state) {
    screens::settings::draw(screen, canvas, context, now);
    benchmark::DoNotOptimize(canvas.pixmap().data());
  }
}
BENCHMARK(BM_SettingsPage)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
