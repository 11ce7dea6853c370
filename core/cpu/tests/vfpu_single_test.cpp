// The VFPU single-operand table and the conversions (opcode 52), with hand-encoded words.
// Expected values are host IEEE results, bit patterns worked out by hand, or xorshift states and
// half floats captured from Python.

#include <cmath>
#include <limits>

#include "core/tests/support/vfpu_fixture.h"

namespace tovrane::vfpu_test {
namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

TEST_F(VfpuExec, LaneFunctions) {
  struct Case {
    const char* name;
    u32 e;
    u32 in[4];
    u32 want[4];
  };
  const u32 one = 0x3F800000, nan = 0x7FC00000;
  // Each case gives the function code, four raw input lanes and four raw expected lanes, so NaN
  // payloads and signed zeros are checked exactly: vmov keeps a signalling NaN, vabs and vneg
  // change only the sign bit, and vsat0 keeps -0. Inputs 0x43020000 and 0xC3480000 are 130 and
  // -200, so vexp2 overflows to infinity and underflows to 0, while vrexp2 of the same values goes
  // the other way. 0x3F800347 lies just above 1, so vasin gives NaN.
  const Case cases[] = {
      {"vmov",
       0,
       {0x7F800001, 0xFFC00005, 0x80000000, 0x12345678},
       {0x7F800001, 0xFFC00005, 0x80000000, 0x12345678}},
      {"vabs",
       1,
       {0xBF800000, 0xFFC00005, 0x80000000, 0x40000000},
       {0x3F800000, 0x7FC00005, 0x00000000, 0x40000000}},
      {"vneg",
       2,
       {0xBF800000, 0x7FC00005, 0x00000000, 0x40000000},
       {0x3F800000, 0xFFC00005, 0x80000000, 0xC0000000}},
      {"vsat0", 4, {0x3FC00000, 0xBF000000, nan, 0x80000000}, {one, 0x00000000, nan, 0x80000000}},
      {"vsat1", 5, {0x3FC00000, 0xBFC00000, nan, 0x3E800000}, {one, 0xBF800000, nan, 0x3E800000}},
      {"vzero", 6, {one, one, one, one}, {0, 0, 0, 0}},
      {"vone", 7, {0, 0, 0, 0}, {one, one, one, one}},
      {"vsin", 18, {one, 0x40000000, 0x7F800000, 0xBF800000}, {one, 0x80000000, nan, 0xBF800000}},
      {"vcos", 19, {0x00000000, one, 0x40000000, 0xFF800000}, {one, 0x80000000, 0xBF800000, nan}},
      {"vexp2", 20, {0x43020000, 0xC3480000, 0x00000000, 0x41200000}, {0x7F800000, 0, one, 0x44800000}},
      {"vlog2",
       21,
       {0x00000000, 0xBF800000, 0x41000000, 0x7F800000},
       {0xFF800000, nan, 0x40400000, 0x7F800000}},
      {"vasin", 23, {one, 0x3F800347, 0xBF800000, 0x00000000}, {one, nan, 0xBF800000, 0x00000000}},
      {"vnsin", 26, {one, 0x7F800000, 0x00000000, 0xBF800000}, {0xBF800000, 0xFFC00000, 0x80000000, one}},
      {"vrexp2", 28, {0x40400000, 0xC3480000, 0x00000000, 0x43020000}, {0x3E000000, 0x7F800000, one, 0}},
      {"vsgn", 74, {0x40400000, 0x80000000, nan, 0xC2000000}, {one, 0, 0, 0xBF800000}},
  };
  // Runs each case as a quad (n = 4) and compares bit patterns rather than float values, so a NaN
  // lane is only equal when its payload and sign match.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_bits(S, {c.in[0], c.in[1], c.in[2], c.in[3]});
    ok(vsingle(c.e, 4, D, S));
    for (u32 i = 0; i < 4; ++i)
      EXPECT_EQ(lane(D, i), c.want[i]) << std::hex << "lane " << i << " of " << c.in[i];
  }
}

// Each op must give the host's single-precision result bit for bit, for infinity, both zeros, a
// negative and a denormal input alike.
TEST_F(VfpuExec, LaneFunctionsMatchHostIeee) {
  struct Op {
    const char* name;
    u32 e;
    float (*host)(float);
  };
  const Op ops[] = {
      {"vrcp", 16, [](float x) { return 1.0f / x; }},
      {"vrsq", 17, [](float x) { return 1.0f / std::sqrt(x); }},
      {"vsqrt", 22, [](float x) { return std::sqrt(x); }},
      {"vnrcp", 24, [](float x) { return -1.0f / x; }},
      {"vocp", 68, [](float x) { return 1.0f - x; }},
  };
  // Eight inputs, run as two quads starting at index 0 and 4. The count must stay a multiple of 4
  // or the quad would read past the array.
  const float xs[] = {3.0f, 0.1f, -0.0f, 0.0f, -4.0f, kInf, 1e-40f, 7e37f};
  for (const auto& op : ops) {
    for (u32 base = 0; base < std::size(xs); base += 4) {
      SCOPED_TRACE(::testing::Message() << op.name << " from " << base);
      set(S, {xs[base], xs[base + 1], xs[base + 2], xs[base + 3]});
      ok(vsingle(op.e, 4, D, S));
      for (u32 i = 0; i < 4; ++i) EXPECT_EQ(lane(D, i), bits(op.host(xs[base + i]))) << xs[base + i];
    }
  }
  // The arcsine in quarter turns against the host's arcsine.
  for (float x : {0.5f, -0.25f, 0.99f, 1e-3f}) {
    set(S, {x});
    // The single-lane arcsine is in quarter turns, asin(x) * 2 / pi, and is held to within about
    // one ulp of the double-precision host value.
    ok(vsingle(23, 1, D, S));
    EXPECT_NEAR(fl(lane(D, 0)), std::asin(static_cast<double>(x)) * 2 / 3.141592653589793, 1.2e-7) << x;
  }
  // Scaled to quarter turns in double and rounded once: the correctly rounded values (Python
  // math.asin(x) * 2 / math.pi packed as 'f'). Rounding the arcsine or the scale to single first gives
  // one ulp less on the first three; 53/64 is the nearest float, not the one below it.
  struct Exact {
    u32 in, want;
  };
  const Exact exact[] = {
      {0x3EC00000, 0x3E7A9676},  // 24/64
      {0x3F080000, 0x3EB68E61},  // 34/64, through the half-angle step
      {0xBF1C0000, 0xBED595E3},  // -39/64
      {0x3F540000, 0x3F1F05F3},  // 53/64
  };
  // Bit-exact checks on inputs where rounding the arcsine or the scale to single first gives a
  // different answer.
  for (const auto& c : exact) {
    set_bits(S, {c.in});
    ok(vsingle(23, 1, D, S));
    EXPECT_EQ(lane(D, 0), c.want) << std::hex << c.in;
  }
}

// The destination register is filled with -1 first, so a lane the operation skips reads back -1
// and fails. The result is read back with the identity prefix from the same address and size.
TEST_F(VfpuExec, IdentityRows) {
  struct Case {
    u32 d, n;
    float want[4];
  };
  const Case cases[] = {
      {0x01, 4, {0, 1, 0, 0}},  // column 1: row 1 of the identity
      {0x23, 4, {0, 0, 0, 1}},  // row 3
      {0x43, 2, {0, 1}},        // column 3, rows 2-3
      {0x42, 1, {1}},           // column 2, row 2
      {0x22, 1, {0}},           // column 2, row 1
      {0x60, 3, {0, 0, 0}},     // row 0, columns 1-3
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.d);
    // Fills the whole register array, so any stray write outside the addressed lanes would also
    // change state.
    v.regs.fill(-1.0f);
    ok(vsingle(3, c.n, c.d, 0));
    const vfpu::Vec got = vfpu::read_vector(v, c.d, c.n, vfpu::IDENTITY_PREFIX);
    for (u32 i = 0; i < c.n; ++i) EXPECT_EQ(got[i], c.want[i]) << "lane " << i;
  }
}

// The destination starts at -1, so a want of -1 means the lane must keep its old value. vsrt1
// orders lanes (0,1) and (2,3) ascending. vsrt2 pairs lanes 0 with 3 and 1 with 2, so {4,3,1,2}
// becomes {min 2, min 1, max 3, max 4}. vbfy1 forms the sums and differences of neighbours: 1+2,
// 1-2, 4+8, 4-8. vfad.q sums in single from left to right: 1e8 + 1 rounds to 1e8, minus 1e8 is 0,
// plus 1 gives 1. vsocp.p clamps to [0, 1], so 1 - 1.5 becomes 0 and 1.5 becomes 1.
TEST_F(VfpuExec, SortsButterfliesAndSums) {
  struct Case {
    const char* name;
    u32 e, n;
    float in[4];
    float want[4];  // -1: left unwritten
  };
  const Case cases[] = {
      {"vsrt1", 64, 4, {4, 3, 1, 2}, {3, 4, 1, 2}},
      {"vsrt2", 65, 4, {4, 3, 1, 2}, {2, 1, 3, 4}},
      {"vsrt3", 72, 4, {3, 4, 2, 1}, {4, 3, 2, 1}},
      {"vsrt4", 73, 4, {1, 3, 2, 4}, {4, 3, 2, 1}},
      {"vbfy1", 66, 4, {1, 2, 4, 8}, {3, -1, 12, -4}},
      {"vbfy2", 67, 4, {1, 2, 4, 8}, {5, 10, -3, -6}},
      {"vbfy1.p", 66, 2, {1, 2, 4, 8}, {3, -1, -1, -1}},
      {"vfad.q", 70, 4, {1e8f, 1, -1e8f, 1}, {1, -1, -1, -1}},
      {"vfad.t", 70, 3, {1, 2, 3, 100}, {6, -1, -1, -1}},
      {"vavg.t", 71, 3, {1, 2, 4, 100}, {7.0f / 3.0f, -1, -1, -1}},
      {"vavg.q", 71, 4, {1, 2, 4, 9}, {4, -1, -1, -1}},
      {"vsocp.s", 69, 1, {0.25f, 9, 9, 9}, {0.75f, 0.25f, -1, -1}},
      {"vsocp.p", 69, 2, {1.5f, -0.5f, 9, 9}, {0, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set(S, {c.in[0], c.in[1], c.in[2], c.in[3]});
    set(D, {-1, -1, -1, -1});
    ok(vsingle(c.e, c.n, D, S));
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(fl(lane(D, i)), c.want[i]) << "lane " << i;
  }
  // The sorts take min / max with the vmin / vmax NaN rule: a NaN second operand gives the first.
  set(S, {2, kNan, kNan, 5});
  // With a NaN in each pair, both lanes of the pair take the pair's number: 2, 2 for the first and
  // 5, 5 for the second.
  ok(vsingle(64, 4, D, S));
  EXPECT_EQ(fl(lane(D, 0)), 2.0f);
  EXPECT_EQ(fl(lane(D, 1)), 2.0f);
  EXPECT_EQ(fl(lane(D, 2)), 5.0f);
  EXPECT_EQ(fl(lane(D, 3)), 5.0f);
}

TEST_F(VfpuExec, RandomNumbers) {
  // Successive xorshift (13, 17, 5) states from 1, computed in Python.
  const u32 states[] = {0x00042021, 0x04080601, 0x9DCCA8C5, 0x1255994F, 0x8EF917D1, 0x2C6F5BD0};
  // Seed 0: vrnds ORs in 1, so the generator never starts from the all-zero state, which xorshift
  // cannot leave.
  v.regs[4 * 3 + 2] = 0.0f;     // register 0x43 (column 3, row 2) holds the seed 0
  ok(vsingle(32, 1, 0x43, 0));  // vrnds: seed | 1
  EXPECT_EQ(v.rng_state, 1u);
  // vrndi.q steps the generator once per lane and stores the raw states, in order, as integers.
  ok(vsingle(33, 4, D, 0));  // vrndi.q
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(lane(D, i), states[i]);
  // The top 23 bits of the next state become the mantissa under the exponent of 1.0, which gives
  // [1, 2). vrndf2 uses the exponent of 2.0 to give [2, 4).
  ok(vsingle(34, 1, D, 0));  // vrndf1.s: [1, 2)
  EXPECT_EQ(lane(D, 0), states[4] >> 9 | 0x3F800000);
  ok(vsingle(35, 1, D, 0));  // vrndf2.s: [2, 4)
  EXPECT_EQ(lane(D, 0), states[5] >> 9 | 0x40000000);
  // Six steps in all, four from vrndi.q and one from each of vrndf1 and vrndf2, leave the state at
  // the sixth value.
  EXPECT_EQ(v.rng_state, states[5]);

  // The integer lanes are raw: a pending saturation does not touch them, the mask does.
  v.rng_state = 1;
  // This prefix masks lane 2, so that lane keeps the -1 set below. The other lanes still get raw
  // states with no clamping.
  ok(vpfx(2, 0x455));
  set(D, {-1, -1, -1, -1});
  ok(vsingle(33, 4, D, 0));
  EXPECT_EQ(lane(D, 0), states[0]);
  EXPECT_EQ(lane(D, 2), bits(-1.0f));
  EXPECT_EQ(lane(D, 3), states[3]);
}

// Each constant index goes to the three lanes of a triple (n = 3). Lane 3 must keep -1. Indices 0,
// 20, 25 and 31 give 0.
TEST_F(VfpuExec, Constants) {
  struct Case {
    u32 index;
    u32 want;
  };
  const Case cases[] = {{0, 0},           {1, 0x7F7FFFFF}, {8, 0x3FC90FDB}, {9, 0x40490FDB}, {13, 0x3F317218},
                        {19, 0x3F5DB3D7}, {20, 0},         {25, 0},         {31, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    set(D, {-1, -1, -1, -1});
    ok(vsingle(96 + c.index, 3, D, 0));
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(lane(D, i), c.want);
    EXPECT_EQ(fl(lane(D, 3)), -1.0f);
  }
  // vcst goes through saturation: the largest float clamps to 1.
  ok(vpfx(2, 0x1));
  ok(vsingle(96 + 1, 2, D, 0));
  EXPECT_EQ(lane(D, 0), 0x3F800000u);
  EXPECT_EQ(lane(D, 1), 0x7F7FFFFFu);
}

// Modes 0 to 3 choose the rounding, and scale multiplies by 2^scale before rounding. For example
// 0.75 * 2 = 1.5 gives 2, 1, 2, 1, and -0.4 rounded down gives -1. Results outside int32 saturate,
// so 1.0 * 2^31 gives 0x7FFFFFFF while -2^31 fits exactly. NaN of either sign gives 0x7FFFFFFF.
TEST_F(VfpuExec, FloatToInteger) {
  struct Case {
    float x;
    u32 scale;
    u32 want[4];  // nearest-even, toward zero, up, down
  };
  const Case cases[] = {
      {2.5f, 0, {2, 2, 3, 2}},
      {-2.5f, 0, {0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFD}},
      {2.7f, 0, {3, 2, 3, 2}},
      {3.5f, 0, {4, 3, 4, 3}},
      {1.5f, 4, {24, 24, 24, 24}},
      {0.75f, 1, {2, 1, 2, 1}},
      {3e9f, 0, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
      {-3e9f, 0, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
      {-2147483648.0f, 0, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
      {1.0f, 31, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
      {kNan, 0, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
      {-kNan, 3, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
      {kInf, 0, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
      {-kInf, 0, {0x80000000, 0x80000000, 0x80000000, 0x80000000}},
      {3e38f, 31, {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF}},
      {-0.4f, 0, {0, 0, 0, 0xFFFFFFFF}},
  };
  for (const auto& c : cases) {
    for (u32 mode = 0; mode < 4; ++mode) {
      SCOPED_TRACE(::testing::Message() << c.x << " * 2^" << c.scale << " mode " << mode);
      set(S, {c.x});
      ok(vconv(mode, c.scale, 1, D, S));
      EXPECT_EQ(lane(D, 0), c.want[mode]);
    }
  }
  // Raw results: a pending clamp to [0, 1] does not apply.
  set(S, {5.0f, 6.0f});
  // The pending clamp would turn 5 and 6 into 1, so reading 5 and 6 back shows the clamp is
  // skipped for integer results.
  ok(vpfx(2, 0x5));
  ok(vconv(1, 0, 2, D, S));
  EXPECT_EQ(lane(D, 0), 5u);
  EXPECT_EQ(lane(D, 1), 6u);
}

// Mode 4 reads each lane as a signed int32 and divides by 2^scale. For example 0xFFFFFFFF is -1,
// so with scale 1 it gives -0.5. 16777217 is 2^24 + 1 and rounds to even, 2^24, and 0x80000000
// with scale 31 is exactly -1.
TEST_F(VfpuExec, IntegerToFloat) {
  struct Case {
    u32 x, scale, want;
  };
  const Case cases[] = {
      {3, 0, 0x40400000},        {0xFFFFFFFF, 1, 0xBF000000},  {0x7FFFFFFF, 0, 0x4F000000},
      {16777217, 0, 0x4B800000}, {0x80000000, 31, 0xBF800000}, {1, 31, 0x30000000},
      {0, 5, 0x00000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    set_bits(S, {c.x});
    ok(vconv(4, c.scale, 1, D, S));
    EXPECT_EQ(lane(D, 0), c.want);
  }
  // The source is raw (a pending source prefix does not apply) and the result saturates.
  set_bits(S, {3, 0xFFFFFFFF});
  ok(vpfx(0, 0xF0000 | 0xE4));
  ok(vpfx(2, 0x5));
  // 3 saturates to 1 and -1 to 0, which shows the destination clamp applies even though the source
  // prefix is ignored.
  ok(vconv(4, 0, 2, D, S));
  EXPECT_EQ(fl(lane(D, 0)), 1.0f);
  EXPECT_EQ(fl(lane(D, 1)), 0.0f);
}

// vconv mode 5 is the conditional move. Bit 3 of the scale field picks move-if-false, and its low
// 3 bits pick k. For k below 6, one cc bit decides all lanes. For k = 6, lane i tests cc bit i, so
// cc 0x05 selects lanes 0 and 2. k = 7 never moves.
TEST_F(VfpuExec, ConditionalMoves) {
  struct Case {
    const char* what;
    bool if_false;
    u32 k;
    u32 cc;
    float want[4];
  };
  // S = (1, 2, 3, 4), D = (-1, -2, -3, -4) before.
  const Case cases[] = {
      {"vcmovt on bit 2 set", false, 2, 0x04, {1, 2, 3, 4}},
      {"vcmovt on bit 2 clear", false, 2, 0x3B, {-1, -2, -3, -4}},
      {"vcmovf on bit 5 clear", true, 5, 0x1F, {1, 2, 3, 4}},
      {"vcmovt per lane", false, 6, 0x05, {1, -2, 3, -4}},
      {"vcmovf per lane", true, 6, 0x05, {-1, 2, -3, 4}},
      {"k = 7 never moves", false, 7, 0x3F, {-1, -2, -3, -4}},
      {"k = 7 never moves (f)", true, 7, 0x00, {-1, -2, -3, -4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set(S, {1, 2, 3, 4});
    set(D, {-1, -2, -3, -4});
    v.cc = c.cc;
    ok(vconv(5, (c.if_false ? 8u : 0u) | c.k, 4, D, S));
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(fl(lane(D, i)), c.want[i]) << "lane " << i;
  }
  // Kept lanes still go through the destination prefix.
  set(S, {1, 2, 3, 4});
  set(D, {-1, -2, -3, -4});
  // With k = 7 nothing moves, but each kept lane from -1 to -4 is still clamped to -1.
  ok(vpfx(2, 0xFF));  // clamp every lane to [-1, 1]
  ok(vconv(5, 7, 4, D, S));
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(fl(lane(D, i)), -1.0f);
}

TEST_F(VfpuExec, HalfFloatsAndIntegerPacking) {
  struct Case {
    const char* what;
    u32 e, n;
    u32 in[4];
    u32 want[4];  // keep: left unwritten
  };
  // 0xDEAD0000 marks lanes the operation must not write.
  const u32 keep = 0xDEAD0000;
  // vf2h packs two halves per output lane, the even lane in the low 16 bits, and pads an odd count
  // with a zero half. For example .t gives 0x00003800 from 0.5 alone. vh2f splits each input lane
  // into two, low half first. vuc2i turns byte b into (b * 0x01010101) >> 1, so 0x02 becomes
  // 0x01010101 and 0xFF becomes 0x7FFFFFFF. vus2i shifts a halfword left by 15 and vs2i by 16.
  // vi2uc takes bits 30 to 23 and gives 0 for a negative lane, so 0x3F800000 packs as 0x7F. vi2us
  // works the same way with bits 30 to 15, and with a single lane it writes nothing.
  const Case cases[] = {
      {"vf2h.s", 50, 1, {0x3F800000, 0, 0, 0}, {0x00003C00, keep, keep, keep}},
      {"vf2h.p", 50, 2, {0x3F800000, 0xC0000000, 0, 0}, {0xC0003C00, keep, keep, keep}},
      {"vf2h.t", 50, 3, {0x3F800000, 0x477FF000, 0x3F000000, 0}, {0x7C003C00, 0x00003800, keep, keep}},
      {"vf2h.q",
       50,
       4,
       {0x3DCCCCCD, 0x3EAAAAAB, 0xFFC00000, 0x337FFAE5},
       {0x35552E66, 0x0001FE00, keep, keep}},
      {"vh2f.s", 51, 1, {0x7C013C00, 0, 0, 0}, {0x3F800000, 0x7FC00000, keep, keep}},
      {"vh2f.p", 51, 2, {0x80013555, 0x7BFFFC00}, {0x3EAAA000, 0xB3800000, 0xFF800000, 0x477FE000}},
      {"vuc2i", 56, 1, {0xFF800102}, {0x01010101, 0x00808080, 0x40404040, 0x7FFFFFFF}},
      {"vc2i", 57, 1, {0xFF800102}, {0x02000000, 0x01000000, 0x80000000, 0xFF000000}},
      {"vus2i.p", 58, 2, {0x80000001, 0xFFFF1234}, {0x00008000, 0x40000000, 0x091A0000, 0x7FFF8000}},
      {"vus2i.s", 58, 1, {0x80000001, 0xFFFF1234}, {0x00008000, 0x40000000, keep, keep}},
      {"vs2i.p", 59, 2, {0x80000001, 0xFFFF1234}, {0x00010000, 0x80000000, 0x12340000, 0xFFFF0000}},
      {"vi2uc.q", 60, 4, {0x7FFFFFFF, 0x80000000, 0x00800000, 0x3F800000}, {0x7F0100FF, keep, keep, keep}},
      {"vi2uc.p", 60, 2, {0x7FFFFFFF, 0x01000000, 5, 5}, {0x000002FF, keep, keep, keep}},
      {"vi2c.q", 61, 4, {0x7FFFFFFF, 0x80000000, 0x00800000, 0x3F800000}, {0x3F00807F, keep, keep, keep}},
      {"vi2us.q",
       62,
       4,
       {0x7FFFFFFF, 0xFFFFFFFF, 0x00008000, 0x12345678},
       {0x0000FFFF, 0x24680001, keep, keep}},
      {"vi2us.t", 62, 3, {0x7FFFFFFF, 0xFFFFFFFF, 0x00008000, 0x12345678}, {0x0000FFFF, keep, keep, keep}},
      {"vi2us.s writes nothing", 62, 1, {0x7FFFFFFF}, {keep, keep, keep, keep}},
      {"vi2s.q",
       63,
       4,
       {0x7FFFFFFF, 0xFFFFFFFF, 0x00008000, 0x12345678},
       {0xFFFF7FFF, 0x12340000, keep, keep}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_bits(S, {c.in[0], c.in[1], c.in[2], c.in[3]});
    // Presets every destination lane to the marker, so any lane past the packed output count must
    // still read 0xDEAD0000.
    set_bits(D, {keep, keep, keep, keep});
    ok(vsingle(c.e, c.n, D, S));
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(lane(D, i), c.want[i]) << "lane " << i;
  }
}

// The converters keep the top bits of each channel and pack two colours per lane, the first colour
// in the low half. For example (r 10, g 40, b FF, a 80) in 4444 is 0x8F41, and white in the upper
// half gives 0xFFFF8F41. A triple writes one lane, and a single writes none.
TEST_F(VfpuExec, ColourPackers) {
  struct Case {
    const char* what;
    u32 e, n;
    u32 want[2];
  };
  const u32 keep = 0xDEAD0000;
  // Colours, red in the low byte: (r 10, g 40, b FF, a 80), white, 0, (r 78, g 56, b 34, a 12).
  const Case cases[] = {
      {"vt4444.q", 89, 4, {0xFFFF8F41, 0x13570000}}, {"vt5551.q", 90, 4, {0xFFFFFD02, 0x194F0000}},
      {"vt5650.q", 91, 4, {0xFFFFFA02, 0x32AF0000}}, {"vt5650.t", 91, 3, {0xFFFFFA02, keep}},
      {"vt4444.p", 89, 2, {0xFFFF8F41, keep}},       {"vt5650.s writes nothing", 91, 1, {keep, keep}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_bits(S, {0x80FF4010, 0xFFFFFFFF, 0x00000000, 0x12345678});
    set_bits(D, {keep, keep, keep, keep});
    ok(vsingle(c.e, c.n, D, S));
    EXPECT_EQ(lane(D, 0), c.want[0]);
    EXPECT_EQ(lane(D, 1), c.want[1]);
  }
}

TEST_F(VfpuExec, ControlRegisterMoves) {
  v.cc = 0x2A;
  v.regs[0] = -1.0f;
  // Control register 3 is cc. Its raw bits 0x2A land in register 0 as an integer pattern, not as
  // the number 42.
  ok(vsingle(80, 1, 0x00, 3));  // vmfvc cc -> register 0
  EXPECT_EQ(bits(v.regs[0]), 0x2Au);

  // vmtvc to spfx makes it pending and, unlike other operations, leaves it pending.
  v.regs[0] = fl(0x1B);
  ok(vsingle(81, 1, 0, 0x00));
  EXPECT_EQ(v.spfx, 0x1Bu);
  EXPECT_TRUE(v.prefix_pending);
  v.regs[0] = fl(0xFF);
  // Writing 0xFF to cc keeps only the low six bits, 0x3F, and the source prefix set above stays
  // pending through this move too.
  ok(vsingle(81, 1, 3, 0x00));  // vmtvc to cc
  EXPECT_EQ(v.cc, 0x3Fu);
  EXPECT_TRUE(v.prefix_pending);
  set(S, {1, 2, 3, 4});
  // The pending prefix 0x1B reverses the lanes, so lane 0 reads source lane 3, which is 4. Using
  // the prefix clears the pending flag.
  ok(vsingle(0, 4, D, S));  // vmov.q with the reversing prefix, then consumed
  EXPECT_EQ(fl(lane(D, 0)), 4.0f);
  EXPECT_FALSE(v.prefix_pending);
}

TEST_F(VfpuExec, ReservedSingleOperandEncodings) {
  u32 words[] = {
      52u << 26 | 1u << 24,  52u << 26 | 3u << 24,  vconv(6, 0, 4, D, S), vconv(7, 0, 4, D, S),
      vsingle(8, 4, D, S),   vsingle(15, 4, D, S),  vsingle(25, 4, D, S), vsingle(27, 4, D, S),
      vsingle(29, 4, D, S),  vsingle(31, 4, D, S),  vsingle(36, 4, D, S), vsingle(49, 4, D, S),
      vsingle(52, 4, D, S),  vsingle(55, 4, D, S),  vsingle(75, 4, D, S), vsingle(79, 4, D, S),
      vsingle(82, 4, D, S),  vsingle(88, 4, D, S),  vsingle(92, 4, D, S), vsingle(95, 4, D, S),
      vsingle(128, 4, D, S), vsingle(255, 4, D, S),
  };
  // Every reserved word must fault with Ri and leave the whole state as it was, down to each
  // register (each set to its own index), the pending t prefix and its flag.
  for (u32 w : words) {
    SCOPED_TRACE(::testing::Message() << std::hex << w);
    for (u32 i = 0; i < 128; ++i) v.regs[i] = static_cast<float>(i);
    v.tpfx = 0x1B;
    v.prefix_pending = true;
    const Vfpu before = v;
    const ExecStatus st = run(w);
    EXPECT_TRUE(st.faulted);
    EXPECT_EQ(st.exc, Exception::Ri);
    EXPECT_EQ(v, before);
  }
}

}  // namespace
}  // namespace tovrane::vfpu_test
