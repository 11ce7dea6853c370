// The row loops are templates on the layout so that each one is a straight loop without a per-pixel
// branch, which the compiler vectorises.

#include "core/kernel/media/yuv.h"

#include <algorithm>
#include <cstring>

namespace tovrane::yuv {

namespace {

// 298 × 16 − 128: the luma offset and the rounding half of the final >> 8 in one constant.
constexpr i32 BIAS = 4640;

template <u32 Layout>
inline u32 pixel(i32 y, i32 u, i32 v) {
  const i32 k = 298 * y;
  const u32 r = static_cast<u32>(std::clamp((k + 409 * v - BIAS) >> 8, 0, 255));
  const u32 g = static_cast<u32>(std::clamp((k - 100 * u - 208 * v - BIAS) >> 8, 0, 255));
  const u32 b = static_cast<u32>(std::clamp((k + 516 * u - BIAS) >> 8, 0, 255));
  if constexpr (Layout == 0) return (r >> 3) | (g >> 2) << 5 | (b >> 3) << 11;
  if constexpr (Layout == 1) return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | 0x8000;
  if constexpr (Layout == 2) return (r >> 4) | (g >> 4) << 4 | (b >> 4) << 8 | 0xF000;
  return r | g << 8 | b << 16 | 0xFF000000u;
}

template <u32 Layout>
inline void store(u8* out, size_t i, u32 px) {
  if constexpr (Layout == 3) {
    std::memcpy(out + 4 * i, &px, 4);
  } else {
    const u16 h = static_cast<u16>(px);
    std::memcpy(out + 2 * i, &h, 2);
  }
}

// Pixel i takes chroma i / 2 (the row starts on an even column): two pixels per step share one pair of
// chroma samples, which keeps the loads contiguous for the vectoriser.
template <u32 Layout>
void even_row(const u8* __restrict y, const u8* __restrict cb, const u8* __restrict cr, u32 n,
              u8* __restrict out) {
  const size_t pairs = n / 2;
  for (size_t j = 0; j < pairs; ++j) {
    const i32 u = cb[j] - 128, v = cr[j] - 128;
    store<Layout>(out, 2 * j, pixel<Layout>(y[2 * j], u, v));
    store<Layout>(out, 2 * j + 1, pixel<Layout>(y[2 * j + 1], u, v));
  }
  if (n & 1) store<Layout>(out, n - 1, pixel<Layout>(y[n - 1], cb[pairs] - 128, cr[pairs] - 128));
}

using RowFn = void (*)(const u8*, const u8*, const u8*, u32, u8*);
constexpr RowFn ROWS[4] = {even_row<0>, even_row<1>, even_row<2>, even_row<3>};

}  // namespace

void convert_row(u32 layout, const u8* y, const u8* cb, const u8* cr, u32 x0, u32 n, u8* out) {
  if (n == 0) return;
  const RowFn row = ROWS[layout & 3];
  u32 done = 0;
  if (x0 & 1) {
    // An odd first column shares its chroma with the column before it.
    row(y, cb + x0 / 2, cr + x0 / 2, 1, out);
    done = 1;
  }
  row(y + done, cb + (x0 + done) / 2, cr + (x0 + done) / 2, n - done, out + done * bytes_per_pixel(layout));
}

}  // namespace tovrane::yuv
