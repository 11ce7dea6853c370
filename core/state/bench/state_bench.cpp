// Saving and loading a running demo: a save into a buffer reused from save to save (as rewind saves every
// 15 frames), a save into a fresh 40 MiB buffer each time, and a load.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/psp.h"

namespace tovrane {
namespace {

/// The cube demo 60 frames in; none when the corpus is absent.
Psp* demo() {
  static std::unique_ptr<Psp> psp = [] {
    const std::filesystem::path path = std::filesystem::path(TOVRANE_CONFORMANCE_DIR) / "demos" / "cube.pbp";
    std::unique_ptr<Psp> p;
    if (!std::filesystem::exists(path)) return p;
    p = std::make_unique<Psp>(Psp::open(path.string()));
    for (int f = 0; f < 60; ++f) p->run_frame();
    return p;
  }();
  return psp.get();
}

void BM_SaveIntoReusedBuffer(benchmark::State& state) {
  Psp* psp = demo();
  if (!psp) return state.SkipWithError("the conformance demos are absent");
  std::vector<u8> out;
  psp->save_state(out);
  for (auto _ : state) {
    psp->save_state(out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_SaveIntoReusedBuffer)->Unit(benchmark::kMillisecond);

void BM_SaveIntoFreshBuffer(benchmark::State& state) {
  Psp* psp = demo();
  if (!psp) return state.SkipWithError("the conformance demos are absent");
  for (auto _ : state) {
    const std::vector<u8> out = psp->save_state();
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SaveIntoFreshBuffer)->Unit(benchmark::kMillisecond);

void BM_Load(benchmark::State& state) {
  Psp* psp = demo();
  if (!psp) return state.SkipWithError("the conformance demos are absent");
  const std::vector<u8> saved = psp->save_state();
  for (auto _ : state) psp->load_state(saved);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * saved.size()));
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrane

BENCHMARK_MAIN();
