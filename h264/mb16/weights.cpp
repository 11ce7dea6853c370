// Implicit bi-prediction weights from picture order count distances.

#include <algorithm>
#include <array>

#include "h264/mb16/direct.h"
#include "h264/mb16/pic_ctx.h"

namespace tovrane::mb16 {
namespace {

/// tx = (16384 + Abs(td / 2)) / td for td = -128 .. 127 (index td + 128); the td = 0 entry is never read.
constexpr std::array<i32, 256> make_tx_table() {
  std::array<i32, 256> t{};
  for (i32 td = -128; td < 128; ++td) {
    if (td != 0) t[static_cast<size_t>(td + 128)] = (16384 + (td / 2 < 0 ? -(td / 2) : td / 2)) / td;
  }
  return t;
}
constexpr std::array<i32, 256> TX = make_tx_table();

/// POC distances may exceed 32 bits before clipping, so they are taken in 64 bits.
i32 clip_distance(i32 to, i32 from) {
  return static_cast<i32>(std::clamp<i64>(i64{to} - i64{from}, -128, 127));
}

}  // namespace

i32 dist_scale_factor(i32 cur_poc, i32 poc0, i32 poc1) {
  const i32 td = clip_distance(poc1, poc0);
  const i32 tb = clip_distance(cur_poc, poc0);
  if (td == 0) h264::fatal("DistScaleFactor of equal POCs");
  // |tb * tx| <= 128 * 16384, well inside 32 bits; >> on negatives is arithmetic.
  return std::clamp((tb * TX[static_cast<size_t>(td + 128)] + 32) >> 6, -1024, 1023);
}

ImplicitWeights PicCtx::implicit_weights(i32 i0, i32 i1) const {
  const ImplicitWeights average{0, 32, 32};
  if (i0 < 0 || i1 < 0 || weighted_bipred_idc != 2 || static_cast<u64>(i0) >= ref_list0.size() ||
      static_cast<u64>(i1) >= ref_list1.size()) {
    return average;
  }
  const RefPic& pic0 = *ref_list0[static_cast<size_t>(i0)];
  const RefPic& pic1 = *ref_list1[static_cast<size_t>(i1)];
  if (pic0.poc == pic1.poc || pic0.long_term() || pic1.long_term()) return average;
  const i32 w1 = dist_scale_factor(cur_poc, pic0.poc, pic1.poc) >> 2;
  if (w1 < -64 || w1 > 128) return average;
  return {1, 64 - w1, w1};
}

ImplicitWeights PicCtx::pair00_weights() {
  if (pair00_cache.use == 2) {
    pair00_cache =
        ref_list0.empty() || ref_list1.empty() ? ImplicitWeights{0, 32, 32} : implicit_weights(0, 0);
  }
  return pair00_cache;
}

}  // namespace tovrane::mb16
