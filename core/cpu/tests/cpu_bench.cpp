// Emulated instructions per second of the plain interpreter and of the block cache: on one CPU-bound
// loop in memory (ALU work, table loads and stores, branches, a call and its return), and on the
// CPU-bound and FPU-bound guest programs (tests/guest/programs/cpubench.c, fpubench.c) run frame by
// frame in a whole machine.
// items_per_second in the report is the emulated instruction rate.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/cpu/cache.h"
#include "core/cpu/cpu.h"
#include "core/mem.h"
#include "core/psp.h"
#include "core/tests/support/encode.h"

namespace tovrane {
namespace {

using namespace encode;

constexpr u32 CODE = 0x08804000;
constexpr u32 FUNC = CODE + 0x100;
constexpr u32 DATA = 0x08900000;
constexpr u32 SLICE = 1'000'000;

std::vector<u32> loop_program() {
  return {
      addiu(8, 8, 1),                             // i += 1
      I(12, 8, 9, 0xFF),                          // andi r9, r8, 255
      R(0, 9, 9, 2, 0),                           // sll r9, r9, 2
      addu(10, 28, 9),                            // r10 = &table[r9]
      lw(11, 10, 0),        R(11, 8, 11, 0, 38),  // xor r11, r11, r8
      addu(12, 12, 11),                           // sum += r11
      sw(11, 10, 0),        jal(FUNC),
      R(0, 12, 13, 3, 2),    // srl r13, r12, 3 (delay slot)
      R(13, 12, 14, 0, 42),  // slt r14, r13, r12
      bne(14, 0, 2),        NOP,
      addiu(12, 12, 7),     j(CODE),
      ori(15, 15, 1),
  };
}

std::vector<u32> func_program() {
  return {
      I(36, 10, 2, 1),                              // lbu r2, 1(r10)
      addu(12, 12, 2), jr(31), R(12, 8, 3, 0, 35),  // subu r3, r12, r8 (delay slot)
  };
}

struct Machine {
  std::unique_ptr<Memory> mem = std::make_unique<Memory>();
  Cpu cpu;

  Machine() {
    const std::vector<u32> loop = loop_program(), func = func_program();
    mem->write_bytes(CODE, {reinterpret_cast<const u8*>(loop.data()), 4 * loop.size()});
    mem->write_bytes(FUNC, {reinterpret_cast<const u8*>(func.data()), 4 * func.size()});
    cpu.gpr[28] = DATA;
    cpu.pc = CODE;
    cpu.next_pc = CODE + 4;
  }
};

void BM_Plain(benchmark::State& state) {
  Machine m;
  for (auto _ : state) benchmark::DoNotOptimize(m.cpu.run(SLICE, *m.mem));
  state.SetItemsProcessed(static_cast<i64>(m.cpu.count));
}

void BM_BlockCache(benchmark::State& state) {
  Machine m;
  auto cache = std::make_unique<BlockCache>();
  for (auto _ : state) benchmark::DoNotOptimize(cache->run(m.cpu, *m.mem, SLICE));
  state.SetItemsProcessed(static_cast<i64>(m.cpu.count));
  state.counters["in_blocks_%"] =
      100.0 * static_cast<double>(cache->block_instructions) / static_cast<double>(m.cpu.count);
}

void guest_program(benchmark::State& state, bool cached, const char* name = "cpubench") {
  std::unique_ptr<Psp> psp;
  try {
    psp = std::make_unique<Psp>(Psp::open(std::string(TOVRANE_GUEST_DIR "/") + name + ".elf"));
  } catch (const Error& e) {
    state.SkipWithError(e.text().c_str());
    return;
  }
  psp->cpu.set_block_cache(cached);
  const u64 before = psp->cpu.count;
  for (auto _ : state) psp->run_frame();
  state.SetItemsProcessed(static_cast<i64>(psp->cpu.count - before));
}

void BM_GuestProgramPlain(benchmark::State& state) {
  guest_program(state, false);
}
void BM_GuestProgramBlockCache(benchmark::State& state) {
  guest_program(state, true);
}
void BM_FpuProgramPlain(benchmark::State& state) {
  guest_program(state, false, "fpubench");
}
void BM_FpuProgramBlockCache(benchmark::State& state) {
  guest_program(state, true, "fpubench");
}

BENCHMARK(BM_Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuestProgramPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuestProgramBlockCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FpuProgramPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FpuProgramBlockCache)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tovrane

BENCHMARK_MAIN();
