// VFPU vector arithmetic, compares, prefix instructions and matrix operations, run through the executor
// with hand-encoded words. Expected values come from host IEEE arithmetic or are worked out by hand.

#include <cmath>
#include <limits>

#include "core/tests/support/vfpu_fixture.h"

namespace tovrane::vfpu_test {
namespace {

// Tests the VFPU executor with hand-encoded words. vop builds each word from an opcode, sub-op,
// lane count and register operands; set and set_bits fill operand lanes; lane, fl and bits read
// results back. The cases cover lane arithmetic against host floats, lane-count limits,
// power-of-two scaling, dot-product order, compares into cc, NaN handling in min/max, prefix
// consumption, immediate loads, matrix multiply, transform, scale, fill, move and rotate. The last
// two tests check that reserved encodings raise Ri without touching any state, and that opcode 63
// words change nothing.
const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The inputs include inf+inf, NaN, overflow, a denormal, 0/0, inf/-inf and division by -0. Results
// are compared as bit patterns, so the sign of zero and NaN results must match the host exactly.
TEST_F(VfpuExec, LaneArithmeticMatchesHostIeee) {
  struct Op {
    const char* name;
    u32 opcode, sub;
    float (*host)(float, float);
  };
  const Op ops[] = {
      {"vadd", 24, 0, [](float a, float b) { return a + b; }},
      {"vsub", 24, 1, [](float a, float b) { return a - b; }},
      {"vdiv", 24, 7, [](float a, float b) { return a / b; }},
      {"vmul", 25, 0, [](float a, float b) { return a * b; }},
  };
  const float a[] = {1.0f, 0.1f, -0.0f, kInf, kNan, 3.4e38f, 1e-45f, 16777216.0f, -7.5f, 0.0f, kInf, 2.0f};
  const float b[] = {3.0f, 0.2f, 0.0f, kInf, 1.0f, 3.4e38f, 0.5f, 1.0f, 1e-3f, 0.0f, -kInf, -0.0f};
  for (const auto& op : ops) {
    // base takes the values 0, 4 and 8, covering the twelve inputs four lanes at a time.
    for (u32 base = 0; base < std::size(a); base += 4) {
      SCOPED_TRACE(::testing::Message() << op.name << " from " << base);
      set(S, {a[base], a[base + 1], a[base + 2], a[base + 3]});
      set(T, {b[base], b[base + 1], b[base + 2], b[base + 3]});
      ok(vop(op.opcode, op.sub, 4, D, S, T));
      for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(lane(D, i), bits(op.host(a[base + i], b[base + i]))) << "lane " << i;
    }
  }
}

// With n lanes, lanes 0 to n-1 get S+T (11, 22, 33, 44) and the remaining lanes keep -1.
TEST_F(VfpuExec, SizeLimitsTheLanesWritten) {
  for (u32 n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    set(S, {1, 2, 3, 4});
    set(T, {10, 20, 30, 40});
    set(D, {-1, -1, -1, -1});
    ok(vop(24, 0, n, D, S, T));
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(fl(lane(D, i)), i < n ? 11.0f * (i + 1) : -1.0f);
  }
}

// Lane 0 of S is multiplied by 2 to the power k, where k is read as integer bits from T lane 0;
// for example 3 * 2^2 = 12. Lanes 1 to 3 come out 0 even though S and T hold 5 and 1 there.
TEST_F(VfpuExec, ScaleByPowerOfTwo) {
  struct Case {
    float s;
    i32 k;
    u32 want;
  };
  const Case cases[] = {
      {3.0f, 2, 0x41400000},      // 12
      {1.5f, -1, 0x3F400000},     // 0.75
      {1.0f, 1000, 0x7F800000},   // k clamped to 300: overflows single
      {1.0f, -1000, 0x00000000},  // clamped to -300: underflows to 0
      {1.0f, -149, 0x00000001},   // the smallest denormal
      {3.0f, -150, 0x00000002},   // 1.5 units of 2^-149 rounds to even
      {1.0f, 0x7FFFFFFF, 0x7F800000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.s << " * 2^" << c.k);
    set(S, {c.s, 5, 5, 5});
    // k is stored as raw integer bits, not converted to a float.
    set_bits(T, {static_cast<u32>(c.k), 1, 1, 1});
    ok(vop(24, 2, 4, D, S, T));
    EXPECT_EQ(lane(D, 0), c.want);
    for (u32 i = 1; i < 4; ++i) EXPECT_EQ(lane(D, i), 0u);
  }
}

TEST_F(VfpuExec, DotProductsAddInLaneOrderFromZero) {
  struct Case {
    const char* what;
    u32 sub, n;
    float s[4], t[4];
    float want;
  };
  const Case cases[] = {
      // 1e8 + 1 rounds back to 1e8, so the order shows: exact sum would be 2.
      {"vdot.q", 1, 4, {1e8f, 1, -1e8f, 1}, {1, 1, 1, 1}, 1.0f},
      {"vdot.s of -0 gives +0", 1, 1, {-0.0f}, {1}, 0.0f},
      {"vdot.t", 1, 3, {1, 2, 3, 100}, {4, 5, 6, 100}, 32.0f},
      {"vhdp.q adds T3", 4, 4, {1e8f, 1, 1, 9}, {1, 1, -1e8f, 1}, 1.0f},
      {"vhdp.t", 4, 3, {2, 3, 100, 100}, {4, 5, 7, 100}, 30.0f},
      {"vhdp.s is 0 + T0", 4, 1, {5}, {-0.0f}, 0.0f},
      {"vdet.p", 6, 2, {3, 2, 100, 100}, {4, 5, 100, 100}, 7.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set(S, {c.s[0], c.s[1], c.s[2], c.s[3]});
    set(T, {c.t[0], c.t[1], c.t[2], c.t[3]});
    set(D, {-1, -1, -1, -1});
    ok(vop(25, c.sub, c.n, D, S, T));
    EXPECT_EQ(lane(D, 0), bits(c.want));
    for (u32 i = 1; i < 4; ++i) EXPECT_EQ(fl(lane(D, i)), -1.0f) << "written as a single";
  }
}

TEST_F(VfpuExec, ScaleAndCrossProduct) {
  set(S, {1, 2, 3, 4});
  set(T, {0.5f, 100, 100, 100});
  // Every S lane is multiplied by T lane 0, so the results are 0.5, 1, 1.5 and 2.
  ok(vop(25, 2, 4, D, S, T));  // vscl.q by T0
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(fl(lane(D, i)), 0.5f * (i + 1));

  set(T, {4, 5, 6, 7});
  set(D, {-1, -1, -1, -1});
  // With S = (1, 2, 3) and T = (4, 5, 6) this gives 2*6 = 12, 3*4 = 12 and 1*5 = 5, while lane 3
  // keeps -1.
  ok(vop(25, 5, 3, D, S, T));  // vcrs.t: (S1 T2, S2 T0, S0 T1)
  EXPECT_EQ(fl(lane(D, 0)), 12.0f);
  EXPECT_EQ(fl(lane(D, 1)), 12.0f);
  EXPECT_EQ(fl(lane(D, 2)), 5.0f);
  EXPECT_EQ(fl(lane(D, 3)), -1.0f);
}

// cc holds one bit per lane in bits 0 to 3, an any bit in bit 4 and an all bit in bit 5. The all
// bit considers only the n lanes; for example, n = 2 with both lanes true gives 0x33.
TEST_F(VfpuExec, CompareSetsLaneAnyAndAllBits) {
  // S = (1, NaN, -inf, -0) against T = (1, 2, 0, 0); the cc values are worked out lane by lane.
  const u32 want[16] = {0x00, 0x19, 0x14, 0x1D, 0x3F, 0x16, 0x19, 0x00,
                        0x18, 0x12, 0x14, 0x16, 0x17, 0x1D, 0x1B, 0x19};
  for (u32 cond = 0; cond < 16; ++cond) {
    SCOPED_TRACE(cond);
    set(S, {1, kNan, -kInf, -0.0f});
    set(T, {1, 2, 0, 0});
    // cc is preset to 0x20 to show that each compare rewrites it; cond 0 leaves it at 0.
    v.cc = 0x20;
    ok(vop(27, 0, 4, cond, S, T));
    EXPECT_EQ(v.cc, want[cond]);
  }
  struct Case {
    u32 n, cond;
    float s[4], t[4];
    u32 cc;
  };
  const Case cases[] = {
      {4, 1, {1, kNan, 3, 4}, {1, kNan, 0, 4}, 0x19},
      {2, 4, {0, 0, 0, 0}, {0, 0, 0, 0}, 0x33},  // lanes past n stay clear
      {1, 1, {1, 0, 0, 0}, {1, 5, 5, 5}, 0x31},
      {3, 2, {1, 2, 3, 0}, {2, 3, 4, 0}, 0x37},
  };
  for (const auto& c : cases) {
    set(S, {c.s[0], c.s[1], c.s[2], c.s[3]});
    set(T, {c.t[0], c.t[1], c.t[2], c.t[3]});
    ok(vop(27, 0, c.n, c.cond, S, T));
    EXPECT_EQ(v.cc, c.cc) << "n " << c.n << " cond " << c.cond;
  }
}

// With one NaN operand, vmin and vmax return the other operand; with two NaNs they return S's NaN
// bits; vmin(-0, +0) gives +0. vscmp returns the sign of S-T as -1, 0 or 1, and 0 for NaN and for
// inf against inf. vsge and vslt return 1.0 or 0, and 0 whenever a NaN is involved.
TEST_F(VfpuExec, MinMaxAndSignCompares) {
  const u32 nan_a = 0x7FC00001, nan_b = 0xFFC00002;
  struct Case {
    const char* name;
    u32 sub;
    u32 s, t, want;
  };
  const Case cases[] = {
      {"vmin nan,1", 2, nan_a, 0x3F800000, 0x3F800000},
      {"vmin 1,nan", 2, 0x3F800000, nan_a, 0x3F800000},
      {"vmin nan,nan", 2, nan_a, nan_b, nan_a},
      {"vmin 2,-3", 2, 0x40000000, 0xC0400000, 0xC0400000},
      {"vmin -0,+0", 2, 0x80000000, 0x00000000, 0x00000000},
      {"vmax nan,1", 3, nan_a, 0x3F800000, 0x3F800000},
      {"vmax 1,nan", 3, 0x3F800000, nan_a, 0x3F800000},
      {"vmax nan,nan", 3, nan_a, nan_b, nan_a},
      {"vmax 2,-3", 3, 0x40000000, 0xC0400000, 0x40000000},
      {"vscmp 3,1", 5, 0x40400000, 0x3F800000, 0x3F800000},
      {"vscmp 1,3", 5, 0x3F800000, 0x40400000, 0xBF800000},
      {"vscmp 2,2", 5, 0x40000000, 0x40000000, 0x00000000},
      {"vscmp nan,1", 5, nan_a, 0x3F800000, 0x00000000},
      {"vscmp inf,inf", 5, 0x7F800000, 0x7F800000, 0x00000000},
      {"vsge 1,1", 6, 0x3F800000, 0x3F800000, 0x3F800000},
      {"vsge nan,1", 6, nan_a, 0x3F800000, 0x00000000},
      {"vsge 0,1", 6, 0x00000000, 0x3F800000, 0x00000000},
      {"vslt 0,1", 7, 0x00000000, 0x3F800000, 0x3F800000},
      {"vslt 1,1", 7, 0x3F800000, 0x3F800000, 0x00000000},
      {"vslt nan,1", 7, nan_a, 0x3F800000, 0x00000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only lane 0 is set and the op runs with one lane.
    set_bits(S, {c.s});
    set_bits(T, {c.t});
    ok(vop(27, c.sub, 1, D, S, T));
    EXPECT_EQ(lane(D, 0), c.want);
  }
}

// The prefixes stay pending through the vnop and apply to the next real op. S becomes (1, 2, 1/2,
// 3); adding 0.5 gives (1.5, 2.5, 1, 3.5). Lane 0 is then clamped to 1 and lane 3 is masked, so it
// keeps -1. After the op the prefixes return to their reset values.
TEST_F(VfpuExec, PrefixesApplyThenAreConsumed) {
  // vpfxs: constants 1, 2, 1/2, 3 (swizzles 1, 2, 3, 0; absolute on lane 3; constant bits).
  ok(vpfx(0, 0xF839));
  ok(0xFFFF0000);      // vnop keeps the prefixes
  ok(vpfx(2, 0x801));  // vpfxd: lane 0 clamped to [0, 1], lane 3 masked
  EXPECT_TRUE(v.prefix_pending);
  set(T, {0.5f, 0.5f, 0.5f, 0.5f});
  set(D, {-1, -1, -1, -1});
  ok(vop(24, 0, 4, D, S, T));
  EXPECT_EQ(fl(lane(D, 0)), 1.0f);
  EXPECT_EQ(fl(lane(D, 1)), 2.5f);
  EXPECT_EQ(fl(lane(D, 2)), 1.0f);
  EXPECT_EQ(fl(lane(D, 3)), -1.0f);
  EXPECT_FALSE(v.prefix_pending);
  EXPECT_EQ(v.spfx, 0xE4u);
  EXPECT_EQ(v.tpfx, 0xE4u);
  EXPECT_EQ(v.dpfx, 0u);

  // vpfxt negates T; a vcmp writes nothing yet consumes it.
  ok(vpfx(1, 0xF00E4));
  EXPECT_EQ(v.tpfx, 0xF00E4u);
  set(S, {-1, -1, -1, -1});
  set(T, {1, 1, 1, 1});
  ok(vop(27, 0, 4, 1, S, T));
  EXPECT_EQ(v.cc, 0x3Fu);
  EXPECT_FALSE(v.prefix_pending);
  EXPECT_EQ(v.tpfx, 0xE4u);
}

// viim loads the signed 16-bit immediate as a float (0xFFFD gives -3.0), and vfim reads it as a
// half-precision value (0x3C00 gives 1.0). Both write register 0x45. A D prefix that masks lane 0
// keeps the old 0x12345678, a saturating prefix clamps 5 to 1.0, and a mask on lane 1 has no
// effect because only one lane is written.
TEST_F(VfpuExec, ImmediateLoads) {
  struct Case {
    const char* what;
    u32 word;
    u32 dpfx;  // pending when not 0xFFFFFFFF
    u32 want;
  };
  const u32 none = 0xFFFFFFFF;
  // vfim differs from viim only in bit 23.
  const u32 viim = 55u << 26 | 3u << 24 | 0x45u << 16, vfim = viim | 1u << 23;
  const Case cases[] = {
      {"viim -3", viim | 0xFFFD, none, 0xC0400000},
      {"viim 32767", viim | 0x7FFF, none, 0x46FFFE00},
      {"vfim 1.0", vfim | 0x3C00, none, 0x3F800000},
      {"vfim -inf", vfim | 0xFC00, none, 0xFF800000},
      {"viim masked", viim | 5, 0x100, 0x12345678},
      {"viim saturated", viim | 5, 0x001, 0x3F800000},
      {"viim mask of lane 1 does not matter", viim | 5, 0x200, 0x40A00000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    v = Vfpu{};
    // The old value that a masked write must leave in place.
    v.regs[22] = fl(0x12345678);  // register 0x45
    if (c.dpfx != none) ok(vpfx(2, c.dpfx));
    ok(c.word);
    EXPECT_EQ(bits(v.regs[22]), c.want);
    EXPECT_FALSE(v.prefix_pending);
  }
}

// 2 x 2 and 4 x 4 operands in matrices 0, 1 and 2 (register numbers 0x00, 0x04, 0x08).
constexpr u32 M0 = 0x00, M1 = 0x04, M2 = 0x08;

// Each result element is a dot product. Vector 0 is 1*5 + 2*6 = 17 and 3*5 + 4*6 = 39; vector 1 is
// 1*7 + 2*8 = 23 and 3*7 + 4*8 = 53. T sits in matrix 1 from regs[16], and the result goes to
// matrix 2 from regs[32].
TEST_F(VfpuExec, MatrixMultiply) {
  // Vector i of a 2 x 2 operand named 0x00 is regs[4i], regs[4i + 1].
  // S vectors (1, 2), (3, 4); T vectors (5, 6), (7, 8); result vector a, element b = S[b] . T[a].
  v.regs[0] = 1, v.regs[1] = 2, v.regs[4] = 3, v.regs[5] = 4;
  v.regs[16] = 5, v.regs[17] = 6, v.regs[20] = 7, v.regs[21] = 8;
  ok(vop(60, 0, 2, M2, M0, M1));
  EXPECT_EQ(v.regs[32], 17.0f);
  EXPECT_EQ(v.regs[33], 39.0f);
  EXPECT_EQ(v.regs[36], 23.0f);
  EXPECT_EQ(v.regs[37], 53.0f);
  EXPECT_EQ(v.regs[34], 0.0f);  // outside the 2 x 2 block

  // The transposed name of S (bit 5) swaps the roles of its rows and columns.
  ok(vop(60, 0, 2, M2, M0 | 0x20, M1));
  // S transposed: vectors (1, 3), (2, 4).
  EXPECT_EQ(v.regs[32], 23.0f);
  // With S transposed: 1*5 + 3*6 = 23, 2*5 + 4*6 = 34, 1*7 + 3*8 = 31 and 2*7 + 4*8 = 46.
  EXPECT_EQ(v.regs[33], 34.0f);
  EXPECT_EQ(v.regs[36], 31.0f);
  EXPECT_EQ(v.regs[37], 46.0f);
}

// Lane i is vector i of matrix 1 dotted with (1, 2, 3, 4); for vtfm4, lane 0 is 1 + 20 + 300 +
// 4000 = 4321. The homogeneous forms use 1 in place of the last element: vhtfm4 gives 1 + 20 + 300
// + 1000 = 1321. Lanes past the result size keep -1.
TEST_F(VfpuExec, Transforms) {
  // Matrix 1 as 4 x 4: vector i = regs[16 + 4i .. 16 + 4i + 3] = (i+1, 10(i+1), 100(i+1), 1000(i+1)).
  for (u32 i = 0; i < 4; ++i)
    for (u32 j = 0; j < 4; ++j) v.regs[16 + 4 * i + j] = static_cast<float>((i + 1) * std::pow(10, j));
  // Names regs[32] to regs[35], which are filled with 1, 2, 3 and 4 on the next line.
  const u32 vec = 0x08;  // column 0 of matrix 2
  v.regs[32] = 1, v.regs[33] = 2, v.regs[34] = 3, v.regs[35] = 4;
  struct Case {
    const char* what;
    u32 sub, n;
    float want[4];
  };
  const Case cases[] = {
      {"vtfm4", 3, 4, {4321, 8642, 12963, 17284}}, {"vhtfm4 adds element 3", 3, 3, {1321, 2642, 3963, 5284}},
      {"vtfm3", 2, 3, {321, 642, 963, -1}},        {"vhtfm3", 2, 2, {121, 242, 363, -1}},
      {"vtfm2", 1, 2, {21, 42, -1, -1}},           {"vhtfm2", 1, 1, {11, 22, -1, -1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set(D, {-1, -1, -1, -1});
    ok(vop(60, c.sub, c.n, D, M1, vec));
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(fl(lane(D, i)), c.want[i]) << "lane " << i;
  }
}

// The T prefix negates the scalar 2.0, so each element of the 3 x 3 block is multiplied by -2:
// regs[1] = 1 gives -2, and regs[10] = 10 gives -20.
TEST_F(VfpuExec, MatrixScaleFillAndCopy) {
  for (u32 i = 0; i < 16; ++i) v.regs[i] = static_cast<float>(i);
  v.regs[127] = 2.0f;               // register 0x7F
  ok(vpfx(1, 0x100E4));             // tpfx: lane 0 negated
  ok(vop(60, 4, 3, M1, M0, 0x7F));  // vmscl.t
  EXPECT_EQ(v.regs[16], 0.0f);
  EXPECT_EQ(v.regs[17], -2.0f);
  EXPECT_EQ(v.regs[26], -20.0f);
  EXPECT_EQ(v.regs[19], 0.0f) << "outside the 3 x 3 block";
  EXPECT_FALSE(v.prefix_pending);

  struct Case {
    u32 imm5;
    float diag, off;
  };
  // imm5 selects the fill: 3 gives an identity matrix, 6 gives zeros, and 7 gives ones. In every
  // case matrix 0 keeps its 9s.
  const Case cases[] = {{3, 1, 0}, {6, 0, 0}, {7, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imm5);
    v.regs.fill(9.0f);
    ok(vop(60, 7, 4, M1, 0, c.imm5));
    for (u32 i = 0; i < 4; ++i)
      for (u32 j = 0; j < 4; ++j) EXPECT_EQ(v.regs[16 + 4 * i + j], i == j ? c.diag : c.off);
    EXPECT_EQ(v.regs[0], 9.0f);
  }
  for (u32 i = 0; i < 16; ++i) v.regs[i] = static_cast<float>(i);
  // Element j of destination vector i comes from source vector j, element i; for example
  // regs[16+4+2] gets regs[9] = 9.
  ok(vop(60, 7, 4, M1, M0 | 0x20, 0));  // vmmov from the transposed name
  EXPECT_EQ(v.regs[16 + 4 * 1 + 2], 9.0f);
  EXPECT_EQ(v.regs[16 + 4 * 3 + 0], 3.0f);
}

// The cross product is (2*6 - 3*5, 3*4 - 1*6, 1*5 - 2*8/2) = (-3, 6, -3), and lane 3 keeps -1.
TEST_F(VfpuExec, CrossProductAndQuaternionProduct) {
  set(S, {1, 2, 3, 4});
  set(T, {4, 5, 6, 7});
  set(D, {-1, -1, -1, -1});
  ok(vop(60, 5, 3, D, S, T));  // vcrsp.t
  EXPECT_EQ(fl(lane(D, 0)), -3.0f);
  EXPECT_EQ(fl(lane(D, 1)), 6.0f);
  EXPECT_EQ(fl(lane(D, 2)), -3.0f);
  EXPECT_EQ(fl(lane(D, 3)), -1.0f);

  set(T, {5, 6, 7, 8});
  // Lane 3 is the scalar part of each quaternion. For example, lane 3 is 4*8 - 1*5 - 2*6 - 3*7 =
  // -6, and lane 0 is 4*5 + 1*8 + 2*7 - 3*6 = 24.
  ok(vop(60, 5, 4, D, S, T));  // vqmul.q
  EXPECT_EQ(fl(lane(D, 0)), 24.0f);
  EXPECT_EQ(fl(lane(D, 1)), 48.0f);
  EXPECT_EQ(fl(lane(D, 2)), 48.0f);
  EXPECT_EQ(fl(lane(D, 3)), -6.0f);
}

// The angle in S lane 0 is in quarter turns. The cosine goes to lane q and the sine to lane p, and
// the other lanes get 0, or the sine when p = q. The negate bit flips the sine. One quarter turn
// gives a cosine of -0.
TEST_F(VfpuExec, Rotation) {
  struct Case {
    const char* what;
    float angle;
    u32 pq;  // bits 16-20: q = bits 16-17, p = bits 18-19, negate = bit 20 (bits 21-22 = 1: vrot)
    u32 want[4];
  };
  // Angle 0: sine 0, cosine 1. Angle 1 quarter turn: sine 1, cosine -0.
  const Case cases[] = {
      {"cos to lane 0, sin to lane 1", 0.0f, 1u << 2 | 0, {0x3F800000, 0, 0, 0}},
      {"cos to lane 0, sin to lane 1", 1.0f, 1u << 2 | 0, {0x80000000, 0x3F800000, 0, 0}},
      {"negated sine in lane 3", 1.0f, 0x10 | 3u << 2 | 1, {0, 0x80000000, 0, 0xBF800000}},
      {"p = q: sine everywhere, cosine in lane 2",
       1.0f,
       2u << 2 | 2,
       {0x3F800000, 0x3F800000, 0x80000000, 0x3F800000}},
      {"p = q negated: negated sine everywhere, cosine in lane 1",
       1.0f,
       0x10 | 1u << 2 | 1,
       {0xBF800000, 0x80000000, 0xBF800000, 0xBF800000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    v.regs[127] = c.angle;
    // The T operand field carries the q, p, negate and type bits; 1 << 5 sets bits 21-22 to 1,
    // which selects vrot.
    ok(vop(60, 7, 4, D, 0x7F, 1u << 5 | c.pq));
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(lane(D, i), c.want[i]) << "lane " << i;
  }
}

// The S prefix replaces the stored angle 0 with the constant 1, so lane 0 gets the cosine -0 and
// lane 1 gets the sine 1.
TEST_F(VfpuExec, RotationAngleTakesTheSourcePrefix) {
  v.regs[127] = 0.0f;
  ok(vpfx(0, 0x010E5));  // lane 0: constant 1 (swizzle 1)
  ok(vop(60, 7, 2, D, 0x7F, 1u << 5 | 1u << 2));
  EXPECT_EQ(lane(D, 0), 0x80000000u);
  EXPECT_EQ(lane(D, 1), 0x3F800000u);
}

// Each word must raise Ri at ADDR and leave the registers, prefixes and the pending flag exactly
// as before, so a pending prefix survives a reserved encoding.
TEST_F(VfpuExec, ReservedEncodingsChangeNothing) {
  const u32 words[] = {
      vop(24, 3, 4, D, S, T),       vop(24, 4, 4, D, S, T), vop(24, 5, 4, D, S, T), vop(24, 6, 4, D, S, T),
      vop(25, 3, 4, D, S, T),       vop(25, 7, 4, D, S, T), vop(27, 1, 4, D, S, T), vop(27, 4, 4, D, S, T),
      vop(60, 6, 4, D, S, T),       vop(60, 2, 4, D, S, T),  // vtfm3 with a quad
      vop(60, 3, 2, D, S, T),                                // vtfm4 with a pair
      vop(60, 5, 2, D, S, T),                                // vcrsp / vqmul with a pair
      vop(60, 7, 4, D, S, 1),                                // matrix fill index 1
      vop(60, 7, 4, D, S, 2u << 5),                          // bits 21-22 = 2
      vop(60, 7, 4, D, S, 3u << 5),
  };
  for (u32 w : words) {
    SCOPED_TRACE(::testing::Message() << std::hex << w);
    for (u32 i = 0; i < 128; ++i) v.regs[i] = static_cast<float>(i);
    v.spfx = 0x1B;
    v.dpfx = 0x3;
    v.prefix_pending = true;
    const Vfpu before = v;
    const ExecStatus st = run(w);
    EXPECT_TRUE(st.faulted);
    EXPECT_EQ(st.exc, Exception::Ri);
    EXPECT_EQ(st.addr, ADDR);
    EXPECT_EQ(v, before);
  }
}

// These opcode 63 words, including ones with extra low bits set, run without a fault and keep
// every register, the prefixes and the pending flag unchanged.
TEST_F(VfpuExec, OpcodeSixtyThreeDoesNothing) {
  for (u32 w : {0xFFFF0000u, 0xFFFF0320u, 0xFFFF040Du, 0xFC000000u}) {
    for (u32 i = 0; i < 128; ++i) v.regs[i] = static_cast<float>(i);
    v.spfx = 0x1B;
    v.prefix_pending = true;
    const Vfpu before = v;
    ok(w);
    EXPECT_EQ(v, before);
  }
}

}  // namespace
}  // namespace tovrane::vfpu_test
