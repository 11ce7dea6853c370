// Real waits on the system clock: how close the pacer holds the 59.94 Hz frame period.
// Run pinned and on a quiet machine; the figures are the mean period and the frames that started late.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "veskel-app/pacing.h"

namespace tovrane {
namespace {

void BM_PacerWait(benchmark::State& state) {
  const Duration period = frame_period;
  Pacer pacer;
  pacer.wait(period);  // the first wait returns at once: its deadline is the creation time
  const u64 late_before = pacer.late_frames;
  const auto start = std::chrono::steady_clock::now();
  Duration worst{0};
  for (auto _ : state) {
    pacer.wait(period);
    worst = std::max(worst, std::chrono::steady_clock::now() - (pacer.deadline - period));
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mean_ms = elapsed * 1e3 / static_cast<double>(state.iterations());
  const double target_ms = std::chrono::duration<double, std::milli>(period).count();
  state.counters["mean_period_ms"] = mean_ms;
  state.counters["error_pct"] = (mean_ms - target_ms) / target_ms * 100.0;
  state.counters["late_frames"] = static_cast<double>(pacer.late_frames - late_before);
  state.counters["worst_overshoot_us"] = std::chrono::duration<double, std::micro>(worst).count();
  state.counters["margin_us"] = std::chrono::duration<double, std::micro>(pacer.margin).count();
}
BENCHMARK(BM_PacerWait)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PacerWaitWithWork(benchmark::State& state) {
  // Ten milliseconds of busy work per frame, as an emulated frame would take.
  const Duration period = frame_period;
  Pacer pacer;
  pacer.wait(period);
  const u64 late_before = pacer.late_frames;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
    while (std::chrono::steady_clock::now() < busy_until) {
    }
    pacer.wait(period);
  }
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mean_ms = elapsed * 1e3 / static_cast<double>(state.iterations());
  const double target_ms = std::chrono::duration<double, std::milli>(period).count();
  state.counters["mean_period_ms"] = mean_ms;
  state.counters["error_pct"] = (mean_ms - target_ms) / target_ms * 100.0;
  state.counters["late_frames"] = static_cast<double>(pacer.late_frames - late_before);
}
BENCHMARK(BM_PacerWaitWithWork)->Iterations(600)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrane

BENCHMARK_MAIN();
