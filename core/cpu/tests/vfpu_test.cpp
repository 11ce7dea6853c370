// VFPU register numbering, prefixes, control registers, transfers, branches, loads and stores.
// Register indices below are worked out by hand from the numbering: matrix bits 2-4, column bits 0-1,
// row bits 5-6, register (m, x, y) at 16m + 4x + y.

#include "core/cpu/vfpu.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>

#include "core/cpu/cpu.h"
#include "core/mem.h"

namespace tovrane {
namespace {

using vfpu::Vec;

u32 bits(float f) {
  return std::bit_cast<u32>(f);
}
float fl(u32 b) {
  return std::bit_cast<float>(b);
}

// Every register holds its own index, so a read shows which registers it touched.
Vfpu numbered() {
  Vfpu v;
  for (u32 i = 0; i < 128; ++i) v.regs[i] = static_cast<float>(i);
  return v;
}

TEST(VfpuRegisters, VectorOperandsPickTheirRegisters) {
  struct Case {
    u32 r, n;
    u32 idx[4];  // the four positions, wrapping within the column or row
  };
  const Case cases[] = {
      {0x45, 1, {22, 23, 20, 21}},  // matrix 1, column 1, row 2
      {0x25, 1, {21, 22, 23, 20}},  // bit 5 is a row bit for a single, not a transposition
      {0x62, 1, {11, 8, 9, 10}},       {0x06, 2, {24, 25, 26, 27}},  // pair column, rows 0-1
      {0x46, 2, {26, 27, 24, 25}},                                   // pair column, bit 6: rows 2-3
      {0x26, 2, {18, 22, 26, 30}},                                   // pair row 2, columns 0-1
      {0x66, 2, {26, 30, 18, 22}},                                   // pair row 2, columns 2-3
      {0x1B, 3, {108, 109, 110, 111}},                               // triple column, rows 0-2
      {0x5B, 3, {109, 110, 111, 108}},                               // triple column, rows 1-3
      {0x7B, 3, {103, 107, 111, 99}},                                // triple row 3, columns 1-3
      {0x3B, 3, {99, 103, 107, 111}},                                // triple row 3, columns 0-2
      {0x1F, 4, {124, 125, 126, 127}},                               // quad column
      {0x5F, 4, {124, 125, 126, 127}},                               // a quad ignores bit 6
      {0x21, 4, {1, 5, 9, 13}},                                      // quad row 1 of matrix 0
      {0x61, 4, {1, 5, 9, 13}},
  };
  const Vfpu v = numbered();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "r " << c.r << " n " << c.n);
    const Vec got = vfpu::read_vector(v, c.r, c.n, vfpu::IDENTITY_PREFIX);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(got[i], static_cast<float>(c.idx[i])) << "position " << i;
  }
}

TEST(VfpuRegisters, VectorWritesTouchOnlyTheirLanes) {
  struct Case {
    u32 r, n;
    u32 idx[4];
  };
  const Case cases[] = {
      {0x45, 1, {22}},
      {0x66, 2, {26, 30}},
      {0x5B, 3, {109, 110, 111}},
      {0x21, 4, {1, 5, 9, 13}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "r " << c.r << " n " << c.n);
    Vfpu v;
    vfpu::write_vector(v, c.r, c.n, {-1.0f, -2.0f, -3.0f, -4.0f});
    Vfpu want;
    for (u32 i = 0; i < c.n; ++i) want.regs[c.idx[i]] = -1.0f - static_cast<float>(i);
    EXPECT_EQ(v, want);
  }
}

TEST(VfpuRegisters, MatrixOperandsAndTransposition) {
  struct Case {
    u32 r, n;
    u32 i, j;  // element j of vector i
    u32 idx;
  };
  const Case cases[] = {
      {0x00, 4, 1, 2, 6},  {0x00, 4, 3, 0, 12},  {0x20, 4, 1, 2, 9},  {0x20, 4, 3, 0, 3},
      {0x4E, 2, 0, 0, 58}, {0x4E, 2, 0, 1, 59},  {0x4E, 2, 1, 0, 62}, {0x4F, 2, 1, 1, 63},  // bit 0 ignored
      {0x6E, 2, 0, 1, 62}, {0x6E, 2, 1, 0, 59},  {0x0C, 2, 1, 1, 53}, {0x45, 3, 0, 0, 21},
      {0x45, 3, 2, 2, 31}, {0x45, 3, 1, 0, 25},  {0x65, 3, 1, 0, 22}, {0x65, 3, 0, 2, 29},
      {0x04, 3, 2, 1, 25}, {0x7C, 4, 2, 1, 118},  // bits 5 and 6 on a quad: transposed, corner fixed
  };
  const Vfpu v = numbered();
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << std::hex << "r " << c.r << " n " << c.n << " [" << c.i << "][" << c.j << "]");
    const vfpu::Mat m = vfpu::read_matrix(v, c.r, c.n);
    EXPECT_EQ(m[c.i][c.j], static_cast<float>(c.idx));
    // Entries outside the n x n operand read as zero.
    for (u32 i = 0; i < 4; ++i)
      for (u32 j = 0; j < 4; ++j)
        if (i >= c.n || j >= c.n) {
          EXPECT_EQ(m[i][j], 0.0f);
        }
    // Writing the operand back touches exactly its n x n registers.
    Vfpu w;
    w.regs.fill(-1.0f);
    vfpu::write_matrix(w, c.r, c.n, m);
    EXPECT_EQ(w.regs[c.idx], static_cast<float>(c.idx));
    u32 written = 0;
    for (float f : w.regs) written += f != -1.0f;
    EXPECT_EQ(written, c.n * c.n);
  }
}

TEST(VfpuPrefixes, SourcePrefixBuildsLanes) {
  const u32 one = 0x3F800000, half = 0x3F000000, third = 0x3EAAAAAB, sixth = 0x3E2AAAAB;
  struct Case {
    const char* what;
    u32 pfx;
    u32 want[4];
  };
  // Source lanes: 1, -2, 3, NaN with sign set.
  const Case cases[] = {
      {"identity", 0xE4, {one, 0xC0000000, 0x40400000, 0xFFC00001}},
      {"reverse", 0x1B, {0xFFC00001, 0x40400000, 0xC0000000, one}},
      {"broadcast lane 1", 0x55, {0xC0000000, 0xC0000000, 0xC0000000, 0xC0000000}},
      {"absolute", 0xF00 | 0xE4, {one, 0x40000000, 0x40400000, 0x7FC00001}},
      {"negate", 0xF0000 | 0xE4, {0xBF800000, 0x40000000, 0xC0400000, 0x7FC00001}},
      {"constants 0 1 2 1/2", 0xF000 | 0xE4, {0, one, 0x40000000, half}},
      {"constants 3 1/3 1/4 1/6", 0xFF00 | 0xE4, {0x40400000, third, 0x3E800000, sixth}},
      {"1/6 on lane 0, then negated", 0x111E7, {0xBE2AAAAB, 0xC0000000, 0x40400000, 0xFFC00001}},
      {"1/6 on lane 0", 0x011E7, {sixth, 0xC0000000, 0x40400000, 0xFFC00001}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Vfpu v;
    v.regs[0] = 1.0f;
    v.regs[1] = -2.0f;
    v.regs[2] = 3.0f;
    v.regs[3] = fl(0xFFC00001);
    v.prefix_pending = true;
    const Vec got = vfpu::read_vector(v, 0x00, 4, c.pfx);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(bits(got[i]), c.want[i]) << "lane " << i;
  }
}

TEST(VfpuPrefixes, SourcePrefixNeedsPendingAndAppliesToOperandLanesOnly) {
  Vfpu v = numbered();
  EXPECT_EQ(vfpu::read_vector(v, 0x00, 4, 0x1B), (Vec{0, 1, 2, 3})) << "not pending: no effect";
  v.prefix_pending = true;
  EXPECT_EQ(vfpu::read_vector(v, 0x00, 4, 0xE4), (Vec{0, 1, 2, 3}));
  // A pair swizzled to positions 3 and 2 reaches past its two rows; lanes 2-3 stay as fetched.
  EXPECT_EQ(vfpu::read_vector(v, 0x00, 2, 0x0B), (Vec{3, 2, 2, 3}));
}

TEST(VfpuPrefixes, DestinationSaturationAndMask) {
  const float nan = fl(0x7FC00000);
  struct Case {
    const char* what;
    u32 dpfx;
    Vec in;
    u32 want[4];
  };
  const Case cases[] = {
      {"clamp [0, 1]", 0x55, {1.5f, -0.5f, nan, -0.0f}, {0x3F800000, 0, 0x7FC00000, 0x80000000}},
      {"clamp [-1, 1]", 0xFF, {1.5f, -1.5f, 0.25f, -0.0f}, {0x3F800000, 0xBF800000, 0x3E800000, 0x80000000}},
      {"mode 2 leaves values",
       0xAA,
       {1.5f, -1.5f, 7.0f, -7.0f},
       {0x3FC00000, 0xBFC00000, 0x40E00000, 0xC0E00000}},
      {"mask lanes 1 and 3",
       0xA00,
       {1.5f, -1.5f, 7.0f, -7.0f},
       {0x3FC00000, 0x42C80000, 0x40E00000, 0x42C80000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Vfpu v;
    v.regs.fill(100.0f);
    v.prefix_pending = true;
    v.dpfx = c.dpfx;
    vfpu::write_vector(v, 0x00, 4, c.in);
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(bits(v.regs[i]), c.want[i]) << "lane " << i;
  }
}

TEST(VfpuPrefixes, RawWritesMaskButNeverSaturate) {
  Vfpu v;
  v.prefix_pending = true;
  v.dpfx = 0x455;  // clamp every lane to [0, 1], mask lane 2
  vfpu::write_vector_raw(v, 0x00, 4, {0x7FFFFFFF, 0x40000000, 0x12345678, 0xBF800000});
  EXPECT_EQ(bits(v.regs[0]), 0x7FFFFFFFu);
  EXPECT_EQ(bits(v.regs[1]), 0x40000000u);
  EXPECT_EQ(bits(v.regs[2]), 0u);
  EXPECT_EQ(bits(v.regs[3]), 0xBF800000u);
  // Without a pending prefix the mask does not apply either.
  v.prefix_pending = false;
  vfpu::write_vector_raw(v, 0x00, 4, {1, 2, 3, 4});
  EXPECT_EQ(bits(v.regs[2]), 3u);
}

TEST(VfpuControl, RegistersStoreTheirWidthsAndPendingFlag) {
  struct Case {
    u32 c, value, stored;
    bool pending;
  };
  const Case cases[] = {
      {128, 0xFFFFFFFF, 0xFFFFF, true},
      {129, 0x123456, 0x23456, true},
      {130, 0xFFFF, 0xFFF, true},
      {131, 0xFF, 0x3F, false},
      {133, 0xFFFF, 0, false},
      {136, 0xDEADBEEF, 0xDEADBEEF, false},
      {143, 0x80000001, 0x80000001, false},
      {144, 5, 0, false},
      {255, 5, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c);
    Vfpu v;
    vfpu::write_control(v, c.c, c.value);
    EXPECT_EQ(vfpu::read_control(v, c.c), c.stored);
    EXPECT_EQ(v.prefix_pending, c.pending);
  }
  Vfpu v;
  EXPECT_EQ(vfpu::read_control(v, 128), 0xE4u);
  EXPECT_EQ(vfpu::read_control(v, 129), 0xE4u);
}

TEST(VfpuState, EqualityIsBitwise) {
  Vfpu a, b;
  a.regs[5] = b.regs[5] = fl(0x7FC00000);
  EXPECT_EQ(a, b);
  b.regs[5] = fl(0x7FC00001);
  EXPECT_NE(a, b);
  b = a;
  b.regs[7] = -0.0f;
  EXPECT_NE(a, b);
}

// Transfers and branches (opcode 18): 18 << 26 | s << 21 | t << 16 | ...
u32 cop2(u32 s, u32 t, u32 low) {
  return 18u << 26 | s << 21 | t << 16 | low;
}

class VfpuTransfer : public ::testing::Test {
 protected:
  Cpu cpu;
  ExecStatus run(u32 word, u32 target = 0) {
    cpu.pc = 0x08000104;  // as the interpreter leaves it: past the instruction at 0x08000100
    cpu.next_pc = 0x08000108;
    return vfpu::exec_transfer(cpu, word, 0x08000100, target);
  }
};

TEST_F(VfpuTransfer, MovesBetweenGeneralAndVectorRegisters) {
  cpu.vfpu.regs[22] = fl(0xCAFEF00D);
  ASSERT_FALSE(run(cop2(3, 5, 0x45)).faulted);  // mfv a1, register 0x45
  EXPECT_EQ(cpu.gpr[5], 0xCAFEF00Du);
  ASSERT_FALSE(run(cop2(3, 0, 0x45)).faulted);  // into r0: stays 0
  EXPECT_EQ(cpu.gpr[0], 0u);

  cpu.gpr[6] = 0x7F800001;                      // a signalling NaN pattern travels unchanged
  ASSERT_FALSE(run(cop2(7, 6, 0x7F)).faulted);  // mtv to register 0x7F = (7, 3, 3)
  EXPECT_EQ(bits(cpu.vfpu.regs[127]), 0x7F800001u);

  cpu.gpr[7] = 0xFF;
  ASSERT_FALSE(run(cop2(7, 7, 0x80 | 3)).faulted);  // mtvc cc
  EXPECT_EQ(cpu.vfpu.cc, 0x3Fu);
  EXPECT_FALSE(cpu.vfpu.prefix_pending);
  ASSERT_FALSE(run(cop2(3, 8, 0x80 | 3)).faulted);  // mfvc cc
  EXPECT_EQ(cpu.gpr[8], 0x3Fu);
  cpu.gpr[8] = 77;
  ASSERT_FALSE(run(cop2(3, 8, 0x80 | 5)).faulted);  // mfvc of 133: none
  EXPECT_EQ(cpu.gpr[8], 0u);

  cpu.gpr[9] = 0x1B;
  ASSERT_FALSE(run(cop2(7, 9, 0x80 | 0)).faulted);  // mtvc spfx
  EXPECT_EQ(cpu.vfpu.spfx, 0x1Bu);
  EXPECT_TRUE(cpu.vfpu.prefix_pending);
  ASSERT_FALSE(run(cop2(3, 10, 0x45)).faulted);  // transfers never consume prefixes
  EXPECT_TRUE(cpu.vfpu.prefix_pending);
}

TEST_F(VfpuTransfer, Branches) {
  struct Case {
    const char* what;
    u32 cc;
    u32 low;  // true-sense bit 16, likely bit 17, condition bits 18-20
    u32 pc, next_pc;
  };
  const u32 target = 0x08000200, n = 0x08000104;
  const Case cases[] = {
      {"bvt taken", 0x04, 1u << 16 | 2u << 18, n, target},
      {"bvt not taken", 0x00, 1u << 16 | 2u << 18, n, n + 4},
      {"bvf taken", 0x3B, 2u << 18, n, target},
      {"bvf not taken", 0x04, 2u << 18, n, n + 4},
      {"bvtl not taken skips the delay slot", 0x00, 3u << 16 | 5u << 18, n + 4, n + 8},
      {"bvfl taken", 0x00, 2u << 16 | 5u << 18, n, target},
      {"bvfl not taken skips", 0x20, 2u << 16 | 5u << 18, n + 4, n + 8},
      {"condition 7 is never set", 0x3F, 1u << 16 | 7u << 18, n, n + 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cpu.vfpu.cc = c.cc;
    ASSERT_FALSE(run(cop2(8, 0, c.low), target).faulted);
    EXPECT_EQ(cpu.pc, c.pc);
    EXPECT_EQ(cpu.next_pc, c.next_pc);
  }
}

TEST_F(VfpuTransfer, OtherEncodingsAreReserved) {
  for (u32 s : {0u, 1u, 2u, 4u, 5u, 6u, 9u, 16u, 31u}) {
    SCOPED_TRACE(s);
    cpu.gpr[4] = 9;
    const ExecStatus st = run(cop2(s, 4, 0x45));
    EXPECT_TRUE(st.faulted);
    EXPECT_EQ(st.exc, Exception::Ri);
    EXPECT_EQ(st.addr, 0x08000100u);
    EXPECT_EQ(cpu.gpr[4], 9u);
  }
}

// Loads and stores: opcode << 26 | base << 21 | bits 16-20 << 16 | imm (its low two bits are flags).
u32 ls(u32 op, u32 base, u32 reg5, u32 imm) {
  return op << 26 | base << 21 | reg5 << 16 | (imm & 0xFFFF);
}

class VfpuLoadStore : public ::testing::Test {
 protected:
  std::unique_ptr<Memory> owned = std::make_unique<Memory>();
  Memory& mem = *owned;
  Cpu cpu;
  ExecStatus run(u32 word) { return vfpu::exec_load_store(cpu, mem, word, 0x08000100); }

  void SetUp() override {
    for (u32 i = 0; i < 16; ++i) mem.write_u32(0x08001000 + 4 * i, 0x1000 + i);
    cpu.gpr[4] = 0x08001000;
  }
  u32 reg(u32 idx) { return bits(cpu.vfpu.regs[idx]); }
};

TEST_F(VfpuLoadStore, SingleRegister) {
  // lv.s register (bits 16-20) + 32 * (imm bits 0-1): 0x05 + 0x40 = 0x45 -> regs[22].
  ASSERT_FALSE(run(ls(50, 4, 0x05, 8 | 2)).faulted);
  EXPECT_EQ(reg(22), 0x1002u);
  ASSERT_FALSE(run(ls(58, 4, 0x05, -4 | 2)).faulted);  // sv.s to base - 4
  EXPECT_EQ(mem.read_u32(0x08000FFC), 0x1002u);
}

TEST_F(VfpuLoadStore, QuadColumnAndRow) {
  // lv.q matrix 2 column 1 from base + 8 (any multiple of 4 is accepted).
  ASSERT_FALSE(run(ls(54, 4, 2 << 2 | 1, 8)).faulted);
  for (u32 j = 0; j < 4; ++j) EXPECT_EQ(reg(32 + 4 + j), 0x1002 + j);
  // Bit 0 set: row 1 of matrix 2.
  ASSERT_FALSE(run(ls(54, 4, 2 << 2 | 1, 16 | 1)).faulted);
  for (u32 j = 0; j < 4; ++j) EXPECT_EQ(reg(32 + 4 * j + 1), 0x1004 + j);
  // sv.q of that row to base + 0x20.
  ASSERT_FALSE(run(ls(62, 4, 2 << 2 | 1, 0x20 | 1)).faulted);
  for (u32 j = 0; j < 4; ++j) EXPECT_EQ(mem.read_u32(0x08001020 + 4 * j), 0x1004 + j);
}

TEST_F(VfpuLoadStore, PartialQuads) {
  struct Case {
    const char* what;
    u32 op, imm;
    u32 want[4];  // 0 = unchanged
  };
  // Base + 0x14: k = 1 within the block at 0x10.
  const Case cases[] = {
      {"lvl.q k=1", 53, 0x14, {0, 0, 0x1004, 0x1005}},
      {"lvr.q k=1", 53, 0x14 | 2, {0x1005, 0x1006, 0x1007, 0}},
      {"lvl.q k=0", 53, 0x10, {0, 0, 0, 0x1004}},
      {"lvr.q k=0", 53, 0x10 | 2, {0x1004, 0x1005, 0x1006, 0x1007}},
      {"lvl.q k=3", 53, 0x1C, {0x1004, 0x1005, 0x1006, 0x1007}},
      {"lvr.q k=3", 53, 0x1C | 2, {0x1007, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    cpu.vfpu = Vfpu{};
    ASSERT_FALSE(run(ls(c.op, 4, 0, c.imm)).faulted);
    for (u32 j = 0; j < 4; ++j) EXPECT_EQ(reg(j), c.want[j]) << "element " << j;
  }

  // The stores write the same elements to the same words.
  const Case stores[] = {
      {"svl.q k=2", 61, 0x38, {0xA001, 0xA002, 0xA003, 0}},  // words 0x30-0x38 get elements 1-3
      {"svr.q k=2", 61, 0x38 | 2, {0xA000, 0xA001, 0, 0}},   // words 0x38-0x3C get elements 0-1
  };
  for (const auto& c : stores) {
    SCOPED_TRACE(c.what);
    for (u32 j = 0; j < 4; ++j) cpu.vfpu.regs[j] = fl(0xA000 + j);
    const u32 block = 0x08001030, start = (c.imm & 2) ? 0x08001038 : block;
    for (u32 j = 0; j < 4; ++j) mem.write_u32(block + 4 * j, 0);
    mem.write_u32(0x08001040, 0);
    mem.write_u32(0x08001044, 0);
    ASSERT_FALSE(run(ls(c.op, 4, 0, c.imm)).faulted);
    for (u32 j = 0; j < 4; ++j) EXPECT_EQ(mem.read_u32(start + 4 * j), c.want[j]) << "word " << j;
  }
}

TEST_F(VfpuLoadStore, AlignmentFaultsAndBadAddresses) {
  cpu.gpr[4] = 0x08001002;
  struct Case {
    u32 op;
    Exception exc;
  };
  const Case cases[] = {{50, Exception::AdEL}, {53, Exception::AdEL}, {54, Exception::AdEL},
                        {58, Exception::AdES}, {61, Exception::AdES}, {62, Exception::AdES}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    const ExecStatus st = run(ls(c.op, 4, 0, 0x14));
    EXPECT_TRUE(st.faulted);
    EXPECT_EQ(st.exc, c.exc);
    EXPECT_EQ(st.addr, 0x08001014u + 2);
  }
  EXPECT_EQ(cpu.vfpu, Vfpu{});

  // Unmapped words read 0 and drop stores, counted, never a fault.
  cpu.gpr[4] = 0;
  cpu.vfpu.regs[0] = 5.0f;
  ASSERT_FALSE(run(ls(54, 4, 0, 0x10)).faulted);
  EXPECT_EQ(mem.bad_reads, 4u);
  EXPECT_EQ(cpu.vfpu.regs[0], 0.0f);
  ASSERT_FALSE(run(ls(62, 4, 0, 0x10)).faulted);
  EXPECT_EQ(mem.bad_writes, 4u);
}

TEST_F(VfpuLoadStore, StoresReportCodeWrites) {
  mem.mark_code(0x08001000, 1);
  const u64 before = mem.code_writes;
  ASSERT_FALSE(run(ls(62, 4, 0, 0)).faulted);
  EXPECT_GT(mem.code_writes, before);
}

}  // namespace
}  // namespace tovrane
