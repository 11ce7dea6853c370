/*
 * Checks PicCtx::implicit_weights against a 64-bit reference of the implicit bi-prediction weight
 * formula, with floor divisions. Hand-picked cases reach each clipping bound, the averaging
 * fallbacks and out-of-range indices. A sweep covers every distance pair from -140 to 140. A final
 * test follows the pair (0,0) cache, where use 2 marks "not yet computed", through a first
 * computation, a forced reset and a new list 1.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {
namespace {

// Builds a 16x16 reference with only its POC and marking set. A long-term marking alone must make
// the weights fall back to averaging.
h264::RefPicPtr ref(i32 poc, bool long_term = false) {
  auto p = std::make_shared<RefPic>();
  p->width = 16;
  p->height = 16;
  p->poc = poc;
  p->marking = long_term ? h264::Marking::LongTerm : h264::Marking::ShortTerm;
  return p;
}

// Rounds toward minus infinity, and is right only for positive b. For example, floor_div(-4064,
// 64) gives -(4127 / 64) = -64, where plain division would give -63.
i64 floor_div(i64 a, i64 b) {
  return a >= 0 ? a / b : -((-a + b - 1) / b);
}

/// The implicit weights written out from the standard's formula in 64-bit arithmetic, with floor divisions
/// where the decoder shifts.
ImplicitWeights expected(i64 cur, i64 poc0, i64 poc1, bool lt0, bool lt1) {
  // A zero td would make the division below undefined. Equal POCs and any long-term reference
  // therefore return use 0 with equal weights of 32.
  if (poc0 == poc1 || lt0 || lt1) return {0, 32, 32};
  const i64 tb = std::clamp<i64>(cur - poc0, -128, 127);
  const i64 td = std::clamp<i64>(poc1 - poc0, -128, 127);
  // Uses C's truncating division, so the sign of td carries into tx. For td = -4: (16384 + 2) / -4
  // = -4096.
  const i64 tx = (16384 + (td / 2 < 0 ? -(td / 2) : td / 2)) / td;
  // The floor matters for negative products. With tb 1 and tx -4096, (-4096 + 32) / 64 floors to
  // -64, so w1 is -16; truncation would give -63 and then -15.
  const i64 dsf = std::clamp<i64>(floor_div(tb * tx + 32, 64), -1024, 1023);
  const i64 w1 = floor_div(dsf, 4);
  // Out-of-range weights fall back to averaging. For tb 6 and td 2: tx 8192, DistScaleFactor 768,
  // w1 192, which is above 128.
  if (w1 < -64 || w1 > 128) return {0, 32, 32};
  return {1, static_cast<i32>(64 - w1), static_cast<i32>(w1)};
}

// The current POC reaches the context only through set_list1. The sweep test relies on this
// context giving implicit weights without setting weighted_bipred_idc.
PicCtx bi_ctx(i32 cur, RefList list0, RefList list1) {
  PicCtx ctx;
  ctx.luma_stride = 16;
  ctx.luma_height = 16;
  ctx.begin_slice(26, std::move(list0), 2);
  ctx.set_list1(std::move(list1), 2, true, cur, 2, true);
  return ctx;
}

// With these extremes, cur - poc0 and poc1 - poc0 exceed 32 bits. Both clip to 127, giving tx 129,
// DistScaleFactor 256 and w1 64.
constexpr i32 I32_MIN = std::numeric_limits<i32>::min();
constexpr i32 I32_MAX = std::numeric_limits<i32>::max();

TEST(ImplicitWeights, CasesMatchTheFormula) {
  struct Case {
    std::string name;
    i32 cur, poc0, poc1;
    bool lt0, lt1;
    u8 idc;
    i32 i0, i1;
    u32 use;
    i32 w1;  // only checked when use is 1
  };
  // Entry 1 of each list holds the pair under test; entry 0 is a decoy that must not be read.
  const Case cases[] = {
      {"current halfway", 4, 0, 8, false, false, 2, 1, 1, 1, 32},
      {"list-1 reference far", 2, 0, 16, false, false, 2, 1, 1, 1, 8},
      {"both references before, w1 at -64", 12, 8, 4, false, false, 2, 1, 1, 1, -64},
      {"negative product shifts down", 5, 4, 0, false, false, 2, 1, 1, 1, -16},
      {"w1 at 128", 4, 0, 2, false, false, 2, 1, 1, 1, 128},
      {"w1 above 128 averages", 6, 0, 2, false, false, 2, 1, 1, 0, 0},
      {"DistScaleFactor clipped to 1023 averages", 100, 0, 1, false, false, 2, 1, 1, 0, 0},
      {"tb and td clipped to 127", 150, 0, 200, false, false, 2, 1, 1, 1, 64},
      {"td clipped to -128", -10, 0, -300, false, false, 2, 1, 1, 1, 5},
      {"distances beyond 32 bits", 0, I32_MIN, I32_MAX, false, false, 2, 1, 1, 1, 64},
      {"td 0 averages", 2, 4, 4, false, false, 2, 1, 1, 0, 0},
      {"long-term list-0 reference", 4, 0, 8, true, false, 2, 1, 1, 0, 0},
      {"long-term list-1 reference", 4, 0, 8, false, true, 2, 1, 1, 0, 0},
      {"weighted_bipred_idc 0", 2, 0, 16, false, false, 0, 1, 1, 0, 0},
      {"weighted_bipred_idc 1", 2, 0, 16, false, false, 1, 1, 1, 0, 0},
      {"negative list-0 index", 2, 0, 16, false, false, 2, -1, 1, 0, 0},
      {"list-1 index past the list", 2, 0, 16, false, false, 2, 1, 2, 0, 0},
  };
  for (const auto& c : cases) {
    PicCtx ctx = bi_ctx(c.cur, {ref(-1000), ref(c.poc0, c.lt0)}, {ref(1000), ref(c.poc1, c.lt1)});
    ctx.weighted_bipred_idc = c.idc;
    const ImplicitWeights w = ctx.implicit_weights(c.i0, c.i1);
    ASSERT_EQ(w.use, c.use) << c.name;
    // Weights are compared only when use is 1. Every other case just requires that implicit
    // weights are not used.
    if (c.use != 1) continue;
    EXPECT_EQ(w.w1, c.w1) << c.name;
    EXPECT_EQ(w.w0, 64 - c.w1) << c.name;
    // Also checks the hand-written w1 column against the reference, so the table and the formula
    // cannot drift apart.
    const ImplicitWeights e = expected(c.cur, c.poc0, c.poc1, c.lt0, c.lt1);
    EXPECT_EQ(e.use, 1u) << c.name;
    EXPECT_EQ(w.w1, e.w1) << c.name;
  }
}

TEST(ImplicitWeights, EveryDistancePairMatchesTheFormula) {
  const i32 base = 1000;
  // The range goes past -128 and 127 so that clipping is exercised on both sides. It includes td
  // 0, which must average.
  for (i32 tb = -140; tb <= 140; ++tb) {
    for (i32 td = -140; td <= 140; ++td) {
      PicCtx ctx = bi_ctx(base + tb, {ref(base)}, {ref(base + td)});
      const ImplicitWeights w = ctx.implicit_weights(0, 0);
      const ImplicitWeights e = expected(base + tb, base, base + td, false, false);
      ASSERT_EQ(w.use, e.use) << "tb " << tb << " td " << td;
      if (e.use == 1) {
        ASSERT_EQ(w.w0, e.w0) << "tb " << tb << " td " << td;
        ASSERT_EQ(w.w1, e.w1) << "tb " << tb << " td " << td;
      }
    }
  }
}

TEST(ImplicitWeights, Pair00IsComputedOncePerSlice) {
  const h264::RefPicPtr back = ref(16);
  PicCtx ctx = bi_ctx(2, {ref(0)}, {back});
  // A fresh context holds use 2, meaning nothing has been computed. The first call computes and
  // stores the value.
  EXPECT_EQ(ctx.pair00_cache.use, 2u);
  ImplicitWeights w = ctx.pair00_weights();
  EXPECT_EQ(w.use, 1u);
  // POC 2 between 0 and 16: tx 1024, DistScaleFactor 32, w1 8.
  EXPECT_EQ(w.w1, 8);
  EXPECT_EQ(ctx.pair00_cache.use, 1u);

  // A changed reference is not seen while the cached value stands, and is after a reset.
  back->poc = 8;
  EXPECT_EQ(ctx.pair00_weights().w1, 8);
  // Forcing use 2 makes the next call recompute with POC 8: tx 2048, DistScaleFactor 64, w1 16.
  ctx.pair00_cache.use = 2;
  w = ctx.pair00_weights();
  EXPECT_EQ(w.use, 1u);
  EXPECT_EQ(w.w1, 16);

  // Installing list 1 resets the cache; an empty list gives plain averaging, which is cached too.
  ctx.set_list1({}, 1, true, 2, 2, true);
  EXPECT_EQ(ctx.pair00_cache.use, 2u);
  EXPECT_EQ(ctx.pair00_weights().use, 0u);
  EXPECT_EQ(ctx.pair00_cache.use, 0u);

  // An empty list 0 also averages, and that result is cached as use 0.
  PicCtx no_list0 = bi_ctx(2, {}, {ref(16)});
  EXPECT_EQ(no_list0.pair00_weights().use, 0u);
  EXPECT_EQ(no_list0.pair00_cache.use, 0u);
}

}  // namespace
}  // namespace tovrane::mb16
