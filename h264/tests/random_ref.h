#pragma once
// Synthetic reference pictures for the inter-prediction tests.

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "h264/ref_pic.h"

namespace tovrane::h264::test {

/// A reference of w x h luma samples: random planes, padded by edge copies as the decoder stores them.
inline RefPicPtr make_ref(u64 w, u64 h, u32 seed, i32 poc = 0) {
  std::mt19937 rng(seed);
  auto plane = [&](u64 pw, u64 ph, u64 pad) {
    std::vector<u8> src(pw * ph);
    for (u8& s : src) s = static_cast<u8>(rng());
    const u64 stride = pw + 2 * pad;
    std::vector<u8> out(stride * (ph + 2 * pad));
    for (u64 j = 0; j < ph + 2 * pad; ++j) {
      for (u64 i = 0; i < stride; ++i) {
        const i64 sx =
            std::clamp<i64>(static_cast<i64>(i) - static_cast<i64>(pad), 0, static_cast<i64>(pw) - 1);
        const i64 sy =
            std::clamp<i64>(static_cast<i64>(j) - static_cast<i64>(pad), 0, static_cast<i64>(ph) - 1);
        out[j * stride + i] = src[static_cast<u64>(sy) * pw + static_cast<u64>(sx)];
      }
    }
    return out;
  };
  auto pic = std::make_shared<RefPic>();
  pic->width = w;
  pic->height = h;
  pic->poc = poc;
  pic->luma_plane = plane(w, h, 16);
  pic->cb_plane = plane(w / 2, h / 2, 8);
  pic->cr_plane = plane(w / 2, h / 2, 8);
  pic->publish_rows();
  return pic;
}

}  // namespace tovrane::h264::test
