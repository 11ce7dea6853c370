#pragma once
// Integer BT.601 studio-range conversion of movie samples into the four sceMpeg pixel formats.

#include "base/types.h"

namespace tovrane::yuv {

/// A context's pixel mode as a layout: 0-3, with values no row accepts (a restored state) taken as 0.
inline u32 layout_of(u32 pixel_mode) {
  return pixel_mode <= 3 ? pixel_mode : 0;
}
/// Bytes of one pixel: 4 for mode 3, 2 otherwise.
inline u32 bytes_per_pixel(u32 pixel_mode) {
  return pixel_mode == 3 ? 4 : 2;
}

/// Converts `n` pixels of one row into `out` in `layout` (0-3): luma from y[0..n), the chroma of pixel i
/// from index (x0 + i) / 2 of `cb` and `cr`, which point at column 0 of the chroma row.
void convert_row(u32 layout, const u8* y, const u8* cb, const u8* cr, u32 x0, u32 n, u8* out);

}  // namespace tovrane::yuv
