// No guest word or state can crash or hang the host: random code from random states, fixed seeds.
#include <random>

#include "core/tests/support/cpu_harness.h"

namespace tovrane::test {
namespace {

constexpr u32 CODE = BASE;
constexpr u32 CODE_WORDS = 1024;
constexpr u32 BUDGET = 400;

struct Rng {
  std::mt19937 engine;
  u32 operator()() { return static_cast<u32>(engine()); }
};

// Register values that reach every region, their edges and misalignments, besides plain noise.
u32 random_value(Rng& rng) {
  static constexpr u32 bases[] = {CODE,       DATA,       0x09FFFFF0, 0x04000000, 0x047FFFF8, 0x00010000,
                                  0x00013FF8, 0x00000000, 0x88800000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  switch (rng() % 4) {
    case 0:
      return rng();
    case 1:
      return rng() % 64;
    default:
      return bases[rng() % std::size(bases)] + (rng() % 64) - 16;
  }
}

// A quarter of the words are pure noise; the rest keep random fields under an opcode (and a SPECIAL
// funct) the core knows, so that runs go on long enough to reach deep states.
u32 random_word(Rng& rng) {
  static constexpr u8 opcodes[] = {0,  0,  0,  0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                   12, 13, 14, 15, 16, 17, 17, 20, 21, 22, 23, 31, 32, 33, 34,
                                   35, 36, 37, 38, 40, 41, 42, 43, 46, 47, 48, 49, 56, 57};
  static constexpr u8 functs[] = {0,  2,  3,  4,  6,  7,  8,  9,  10, 11, 16, 17, 18, 19, 22, 23, 24, 25,
                                  26, 27, 28, 29, 32, 33, 34, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47};
  u32 w = rng();
  if (rng() % 4 == 0) return w;
  const u32 op = opcodes[rng() % std::size(opcodes)];
  w = (w & 0x03FFFFFF) | (op << 26);
  if (op == 0) w = (w & ~63u) | functs[rng() % std::size(functs)];
  return w;
}

TEST_F(CpuTest, RandomWordsFromRandomStatesEndSanely) {
  for (u32 seed = 1; seed <= 1500; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    Rng rng{std::mt19937(seed)};
    for (u32 i = 0; i < CODE_WORDS; ++i) {
      mem.write_u32(CODE + 4 * i, random_word(rng));
    }
    cpu = Cpu{};
    for (auto& r : cpu.gpr) r = random_value(rng);
    cpu.gpr[0] = 0;
    for (auto& f : cpu.fpu.fpr) f = rng();
    cpu.fpu.fcr31 = rng() & 0x0183FFFF;
    cpu.hi = rng();
    cpu.lo = rng();
    cpu.pc = CODE + 4 * (rng() % CODE_WORDS);
    cpu.next_pc = rng() % 8 ? cpu.pc + 4 : random_value(rng);
    if (seed % 4 == 0) {
      cpu.pc_watch = {cpu.pc, CODE + 4 * (rng() % CODE_WORDS)};
      cpu.access_watch = std::pair<u32, u32>{random_value(rng), random_value(rng)};
    }

    const u64 before = cpu.count;
    const CpuExit e = cpu.run(BUDGET, mem);
    const u64 executed = cpu.count - before;
    EXPECT_EQ(cpu.gpr[0], 0u);
    EXPECT_LE(executed, BUDGET);
    EXPECT_LE(e.tag, CpuExit::BREAK);
    if (e.tag == CpuExit::BUDGET_SPENT) {
      EXPECT_EQ(executed, BUDGET);
    }
    if (e.is_fault()) {
      EXPECT_LT(executed, BUDGET);
      EXPECT_EQ(cpu.pc, e.pc);
      if (e.op != 0) {
        EXPECT_EQ(mem.read_u32(e.pc), e.op);
      }
    }
    if (e.tag == CpuExit::SYSCALL || e.tag == CpuExit::BREAK) {
      EXPECT_GE(executed, 1u);
    }
    EXPECT_LE(cpu.call_log.size(), BUDGET);
    EXPECT_LE(cpu.access_log.size(), BUDGET);
  }
}

}  // namespace
}  // namespace tovrane::test
