// VFPU instructions inside programs run by the interpreter: delay slots of the VFPU branches, loads and
// stores through guest memory, and faults reported the way the CPU reports its own.

#include "core/tests/support/cpu_harness.h"
#include "core/tests/support/vfpu_fixture.h"

namespace tovrane::test {
namespace {

using vfpu_test::fl;
using vfpu_test::vop;

constexpr u32 BRK = 0x0007000D;  // break with code 7 << 10
constexpr u32 brk(u32 code) {
  return code << 6 | 0xD;
}

u32 lv_q(u32 reg5, u32 base, u32 off) {
  return 54u << 26 | base << 21 | reg5 << 16 | off;
}
u32 sv_q(u32 reg5, u32 base, u32 off) {
  return 62u << 26 | base << 21 | reg5 << 16 | off;
}
/// bvf / bvt / bvfl / bvtl on cc bit `cond`, offset in instructions from the delay slot.
u32 bv(bool sense, bool likely, u32 cond, i16 offset) {
  return 18u << 26 | 8u << 21 | cond << 18 | u32{likely} << 17 | u32{sense} << 16 | static_cast<u16>(offset);
}

TEST_F(CpuTest, VfpuProgramWithBranchesAndMemory) {
  const u32 program[] = {
      lv_q(0, a0, 0),           // C000 <- (1, 2, 3, 4)
      lv_q(1, a0, 16),          // C010 <- (10, 20, 30, 40)
      vop(24, 0, 4, 2, 0, 1),   // vadd.q C020, C000, C010
      vop(27, 0, 4, 7, 2, 0),   // vcmp.q gt, C020, C000: every lane, so cc bit 5
      bv(true, true, 5, 3),     // bvtl 5 -> +32, taken
      sv_q(2, a0, 32),          // its delay slot runs
      brk(1),                   // skipped
      brk(2),                   // skipped
      bv(false, true, 5, 100),  // bvfl 5 at +32: not taken, so its slot is skipped
      sv_q(0, a0, 48),          // skipped
      BRK,
  };
  load(program);
  for (u32 i = 0; i < 8; ++i)
    mem.write_u32(DATA + 4 * i, vfpu_test::bits(static_cast<float>((i < 4 ? 1 : 10) * (i % 4 + 1))));
  cpu.gpr[a0] = DATA;
  start();
  EXPECT_EQ(cpu.run(100, mem), CpuExit::brk(7 << 10));
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(fl(mem.read_u32(DATA + 32 + 4 * i)), 11.0f * (i + 1));
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(mem.read_u32(DATA + 48 + 4 * i), 0u);
  EXPECT_EQ(cpu.vfpu.cc, 0x3Fu);
  EXPECT_EQ(cpu.count, 8u);
}

TEST_F(CpuTest, VfpuFaultsLeaveTheStateAsBeforeTheFetch) {
  struct Case {
    const char* what;
    u32 word;
    Exception exc;
    u32 addr;
  };
  const Case cases[] = {
      {"reserved vector operation", vop(24, 3, 4, 2, 0, 1), Exception::Ri, BASE + 4},
      {"reserved transfer", 18u << 26 | 1u << 21, Exception::Ri, BASE + 4},
      {"lv.q off a word boundary", lv_q(0, a0, 0) | 0x8, Exception::AdEL, DATA + 2 + 8},
      {"sv.q off a word boundary", sv_q(0, a0, 0) | 0x4, Exception::AdES, DATA + 2 + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cpu = Cpu{};
    const u32 program[] = {55u << 26 | 0x1B, c.word, BRK};  // vpfxs reverse, then the faulting word
    load(program);
    cpu.gpr[a0] = DATA + 2;
    start();
    EXPECT_EQ(cpu.run(100, mem), CpuExit::fault(c.exc, BASE + 4, c.addr, c.word));
    EXPECT_EQ(cpu.pc, BASE + 4);
    EXPECT_EQ(cpu.next_pc, BASE + 8);
    EXPECT_EQ(cpu.count, 1u);
    EXPECT_TRUE(cpu.vfpu.prefix_pending);
    EXPECT_EQ(cpu.vfpu.spfx, 0x1Bu);
  }
}

}  // namespace
}  // namespace tovrane::test
