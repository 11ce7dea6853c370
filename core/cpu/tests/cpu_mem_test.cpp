// Loads and stores. Words from `llvm-mc --triple=mipsel -mcpu=mips32r2 --show-encoding`.
#include "core/tests/support/cpu_harness.h"

namespace tovrane::test {
namespace {

// DATA holds the bytes 44 33 22 11 01 7F FF 80.
constexpr u32 W0 = 0x11223344, W1 = 0x80FF7F01;
// OLD is the register value merged by the unaligned and store cases; its distinct bytes AA BB CC
// DD show which lane each byte lands in.
constexpr u32 OLD = 0xAABBCCDD;

// Loads are little-endian. Byte 7 is 0x80, so lb gives 0xFFFFFF80 and lbu gives 0x80; the halfword
// at 6 is 0x80FF, which lh sign-extends. 0x09FFFFF9 + 7 = 0x0A000000 is one past the last RAM
// byte, so that load is counted as a bad read.
TEST_F(CpuTest, LoadsExtendAsTheirKindSays) {
  const std::vector<MemWord> m = {{DATA, W0}, {DATA + 4, W1}};
  const Vector vs[] = {
      {"lb $t0, 7($t1)", 0x81280007, {{t1, DATA}}, {{t0, 0xFFFFFF80}}, m},
      {"lbu $t0, 7($t1)", 0x91280007, {{t1, DATA}}, {{t0, 0x80}}, m},
      {"lh $t0, 6($t1)", 0x85280006, {{t1, DATA}}, {{t0, 0xFFFF80FF}}, m},
      {"lhu $t0, 6($t1)", 0x95280006, {{t1, DATA}}, {{t0, 0x80FF}}, m},
      {"lw $t0, 4($t1)", 0x8D280004, {{t1, DATA}}, {{t0, W1}}, m},
      {"lw $t0, -4($t1)", 0x8D28FFFC, {{t1, DATA + 8}}, {{t0, W1}}, m},
      {"lw through the kernel view", 0x8D280004, {{t1, DATA | 0x80000000}}, {{t0, W1}}, m},
      {"lwc1 $f2, 0($t1)", 0xC5220000, {{t1, DATA}}, {{F(2), W0}}, m},
      {"lw $t0, 0($zero) reads 0 and counts", 0x8C080000, {{t0, 5}}, {{t0, 0}, {BAD_READS, 1}}},
      {"lb at the end of RAM",
       0x81280007,
       {{t1, 0x09FFFFF8}},
       {{t0, 0xFFFFFF80}},
       {{0x09FFFFFC, 0x80000000}}},
      {"lb past the end of RAM", 0x81280007, {{t1, 0x09FFFFF9}}, {{BAD_READS, 1}}},
  };
  check_all(vs);
}

// lwl / lwr / swl / swr merge a register with the aligned word; k = address & 3.
TEST_F(CpuTest, UnalignedLoadsMergeIntoTheRegister) {
  // With memory 0x11223344 and k = 1, lwl moves bytes 0..1 (0x3344) into the top of the register
  // and keeps OLD's low half, giving 0x3344CCDD. lwr moves bytes 1..3 (0x112233) into the bottom
  // and keeps OLD's top byte, giving 0xAA112233.
  const std::vector<MemWord> m = {{DATA, W0}};
  const Vector vs[] = {
      {"lwl k=0", 0x89280000, {{t1, DATA}, {t0, OLD}}, {{t0, 0x44BBCCDD}}, m},
      {"lwl k=1", 0x89280001, {{t1, DATA}, {t0, OLD}}, {{t0, 0x3344CCDD}}, m},
      {"lwl k=2", 0x89280002, {{t1, DATA}, {t0, OLD}}, {{t0, 0x223344DD}}, m},
      {"lwl k=3", 0x89280003, {{t1, DATA}, {t0, OLD}}, {{t0, 0x11223344}}, m},
      {"lwr k=0", 0x99280000, {{t1, DATA}, {t0, OLD}}, {{t0, 0x11223344}}, m},
      {"lwr k=1", 0x99280001, {{t1, DATA}, {t0, OLD}}, {{t0, 0xAA112233}}, m},
      {"lwr k=2", 0x99280002, {{t1, DATA}, {t0, OLD}}, {{t0, 0xAABB1122}}, m},
      {"lwr k=3", 0x99280003, {{t1, DATA}, {t0, OLD}}, {{t0, 0xAABBCC11}}, m},
      {"lwl from an unmapped word merges 0 and counts",
       0x89280002,
       {{t1, 0}, {t0, OLD}},
       {{t0, 0x000000DD}, {BAD_READS, 1}}},
  };
  check_all(vs);
}

// At k = 1, swl writes OLD's top bytes AA BB into memory bytes 0..1 (0x1122AABB), and swr writes
// its low three bytes into bytes 1..3 (0xBBCCDD44). An unmapped swl counts both a read and a write
// because it fetches the word to merge.
TEST_F(CpuTest, UnalignedStoresMergeIntoMemory) {
  const Vector vs[] = {
      {"swl k=0", 0xA9280000, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0x112233AA}}},
      {"swl k=1", 0xA9280001, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0x1122AABB}}},
      {"swl k=2", 0xA9280002, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0x11AABBCC}}},
      {"swl k=3", 0xA9280003, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0xAABBCCDD}}},
      {"swr k=0", 0xB9280000, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0xAABBCCDD}}},
      {"swr k=1", 0xB9280001, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0xBBCCDD44}}},
      {"swr k=2", 0xB9280002, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0xCCDD3344}}},
      {"swr k=3", 0xB9280003, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0xDD223344}}},
      {"swl to an unmapped word counts a read and a write",
       0xA9280001,
       {{t1, 0x0A000000}, {t0, OLD}},
       {{BAD_READS, 1}, {BAD_WRITES, 1}}},
      {"sb $t0, 3($t1)", 0xA1280003, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0xDD223344}}},
      {"sh $t0, 2($t1)", 0xA5280002, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, 0xCCDD3344}}},
      {"sw $t0, 0($t1)", 0xAD280000, {{t1, DATA}, {t0, OLD}}, {}, {{DATA, W0}}, {{DATA, OLD}}},
      {"swc1 $f2, 0($t1)", 0xE5220000, {{t1, DATA}, {F(2), OLD}}, {}, {{DATA, W0}}, {{DATA, OLD}}},
      {"sw outside every region is dropped and counted",
       0xAD280000,
       {{t1, 0x0A000000}, {t0, OLD}},
       {{BAD_WRITES, 1}}},
  };
  check_all(vs);
}

// The LL flag gates sc. Without it, sc writes 0 to $t0 and leaves memory alone; with it, sc
// stores, writes 1 and clears the flag.
TEST_F(CpuTest, LoadLinkedAndStoreConditional) {
  const Vector vs[] = {
      {"sc without ll stores nothing", 0xE1280000, {{t1, DATA}, {t0, OLD}}, {{t0, 0}}, {{DATA, W0}}},
      {"sc after ll stores and clears the flag",
       0xE1280000,
       {{t1, DATA}, {t0, OLD}, {LL, 1}},
       {{t0, 1}, {LL, 0}},
       {{DATA, W0}},
       {{DATA, OLD}}},
      {"ll sets the flag", 0xC12A0000, {{t1, DATA}}, {{t2, W0}, {LL, 1}}, {{DATA, W0}}},
  };
  check_all(vs);

  // The flag survives other stores and syscalls; only sc clears it.
  const u32 prog[] = {
      0xC12A0000,  // ll $t2, 0($t1)
      0xAD2B0008,  // sw $t3, 8($t1)
      0x0000014C,  // syscall 5
      0xE1280000,  // sc $t0, 0($t1)
      0xE1280000,  // sc $t0, 0($t1)
  };
  // A fresh Cpu drops any LL flag left by the vectors, so only the ll below can set it.
  cpu = Cpu{};
  load(prog);
  start();
  cpu.gpr[t1] = DATA;
  cpu.gpr[t0] = OLD;
  EXPECT_EQ(cpu.run(10, mem), CpuExit::syscall(5));
  EXPECT_EQ(cpu.run(1, mem), CpuExit::budget_spent());
  EXPECT_EQ(cpu.gpr[t0], 1u);
  EXPECT_EQ(mem.read_u32(DATA), OLD);
  // Nothing but the first sc ran since the ll, yet this second sc must fail, because the first one
  // cleared the flag.
  cpu.gpr[t0] = 0x1234;
  EXPECT_EQ(cpu.run(1, mem), CpuExit::budget_spent());
  EXPECT_EQ(cpu.gpr[t0], 0u);
  EXPECT_EQ(mem.read_u32(DATA), OLD);
}

// lwr at DATA + 1 fills the low three bytes, and then lwl at DATA + 4 (k = 0) puts byte 0x01 on
// top; together they read the unaligned word.
TEST_F(CpuTest, LwrThenLwlLoadAnUnalignedWord) {
  mem.write_u32(DATA, W0);
  mem.write_u32(DATA + 4, W1);
  const u32 prog[] = {
      0x99280001,  // lwr $t0, 1($t1)
      0x89280004,  // lwl $t0, 4($t1)
  };
  load(prog);
  start();
  cpu.gpr[t1] = DATA;
  cpu.gpr[t0] = OLD;
  EXPECT_EQ(cpu.run(2, mem), CpuExit::budget_spent());
  EXPECT_EQ(cpu.gpr[t0], 0x01112233u);  // bytes 33 22 11 01 at DATA + 1
}

// The sw, the sw at +8 and the swl all land in the page marked at DATA, so code_writes reaches 3.
// The same three stores one page further on leave it at 3.
TEST_F(CpuTest, StoresIntoMarkedCodePagesAreCounted) {
  mem.mark_code(DATA, 1);
  const u32 prog[] = {
      0xAD280000,  // sw $t0, 0($t1)
      0xAD2B0008,  // sw $t3, 8($t1)
      0xA9280001,  // swl $t0, 1($t1)
  };
  load(prog);
  start();
  cpu.gpr[t1] = DATA;
  EXPECT_EQ(cpu.run(3, mem), CpuExit::budget_spent());
  EXPECT_EQ(mem.code_writes, 3u);
  cpu.gpr[t1] = DATA + 0x1000;  // the next page is not marked
  start();
  EXPECT_EQ(cpu.run(3, mem), CpuExit::budget_spent());
  EXPECT_EQ(mem.code_writes, 3u);
}

}  // namespace
}  // namespace tovrane::test
