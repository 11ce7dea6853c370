// The rewind ring on a running demo: a capture's push compares the new state with the base and writes the
// record; a rewind step's pop rebuilds the older state from the base and that record. States are taken 15
// frames apart, as the in-game step captures them.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "core/machine.h"
#include "core/machine_options.h"
#include "frontend/rewind.h"

namespace tovrane {
namespace {

struct States {
  std::vector<std::vector<u8>> states;   ///< consecutive captures
  std::vector<std::vector<u8>> records;  ///< records[i] turns states[i + 1] into states[i]
};

const States* demo() {
  static std::optional<States> s = []() -> std::optional<States> {
    const auto path = std::filesystem::path(TOVRANE_CONFORMANCE_DIR) / "demos" / "cube.pbp";
    if (!std::filesystem::exists(path)) return std::nullopt;
    Machine m = Machine::open(path.string(), MachineOptions{});
    States out;
    for (int capture = 0; capture < 9; ++capture) {
      for (int f = 0; f < 15; ++f) m.run_frame();
      m.save_state(out.states.emplace_back());
    }
    for (size_t i = 0; i + 1 < out.states.size(); ++i) {
      rewind::diff(out.states[i], out.states[i + 1], out.records.emplace_back());
    }
    return out;
  }();
  return s ? &*s : nullptr;
}

void BM_PushRecord(benchmark::State& state) {
  const States* s = demo();
  if (!s) return state.SkipWithError("the conformance demos are absent");
  std::vector<u8> record;
  size_t i = 0, bytes = 0;
  for (auto _ : state) {
    record.clear();
    rewind::diff(s->states[i], s->states[i + 1], record);
    bytes += record.size();
    benchmark::DoNotOptimize(record.data());
    i = (i + 1) % s->records.size();
  }
  state.counters["state_MB"] = static_cast<double>(s->states[0].size()) / 1e6;
  state.counters["record_KB"] = static_cast<double>(bytes) / static_cast<double>(state.iterations()) / 1e3;
}
BENCHMARK(BM_PushRecord)->Unit(benchmark::kMillisecond);

// What a rewind step does: the base, read in place, steps back one record.
void BM_StepBack(benchmark::State& state) {
  const States* s = demo();
  if (!s) return state.SkipWithError("the conformance demos are absent");
  std::vector<u8> base = s->states.back();
  size_t i = s->records.size();
  for (auto _ : state) {
    if (i == 0) {
      state.PauseTiming();
      base = s->states.back();
      i = s->records.size();
      state.ResumeTiming();
    }
    rewind::apply_in_place(base, s->records[--i]);
    benchmark::DoNotOptimize(base.data());
  }
}
BENCHMARK(BM_StepBack)->Unit(benchmark::kMillisecond);

// pop proper, which hands out a copy of the newest state as well.
void BM_Pop(benchmark::State& state) {
  const States* s = demo();
  if (!s) return state.SkipWithError("the conformance demos are absent");
  std::vector<u8> newest = s->states[1];
  for (auto _ : state) {
    std::vector<u8> older = rewind::apply(newest, s->records[0]);
    benchmark::DoNotOptimize(older.data());
  }
}
BENCHMARK(BM_Pop)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrane

BENCHMARK_MAIN();
