// Explicit weighted prediction of one list's samples.

#include "h264/mb16/mc.h"

namespace tovrane::mb16 {

void weighted_pred_block(u8* buf, u64 len, u64 stride, u64 x, u64 y, u64 w, u64 h, i32 weight, i32 offset,
                         u32 log_wd) {
  if (w == 0 || h == 0) return;
  if (log_wd > 7) h264::fatal("weight denominator out of range");
  if (x + w > stride || (y + h - 1) * stride + x + w > len) h264::fatal("weighted block outside its buffer");
  // Weights and offsets come from the stream unchecked: 64-bit products cannot overflow.
  const i64 round = log_wd == 0 ? 0 : i64{1} << (log_wd - 1);
  for (u64 row = y; row < y + h; ++row) {
    u8* p = buf + row * stride + x;
    for (u64 i = 0; i < w; ++i) {
      const i64 v = ((i64{p[i]} * weight + round) >> log_wd) + offset;
      p[i] = static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

}  // namespace tovrane::mb16
