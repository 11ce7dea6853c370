#pragma once
// Row bands: a block of whole target rows cut into bands that the pool threads take one at a time, so each
// thread writes only its own bands and no pixel needs a lock. Triangles, sprites and the batch all draw
// through this runner.

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>

#include "base/error.h"
#include "base/types.h"
#include "core/pool.h"

namespace tovrane {

/// How rows are cut: at most four bands per thread, whole rows each.
struct BandPlan {
  u64 bands = 0;          ///< bands the block is cut for
  u64 rows_per_band = 0;  ///< the last used band may be shorter
  u64 used = 0;           ///< bands that hold rows

  static BandPlan make(u64 rows, u64 workers) {
    BandPlan p;
    if (rows == 0) return p;
    p.bands = std::min<u64>(rows, 4 * (workers + 1));
    p.rows_per_band = (rows + p.bands - 1) / p.bands;
    p.used = (rows + p.rows_per_band - 1) / p.rows_per_band;
    return p;
  }
};

/// The shared state bands are taken from, under its one mutex.
struct BandCursor {
  std::mutex lock;
  std::span<u8> color;  ///< colour bytes not yet handed out
  std::span<u8> depth;  ///< depth bytes not yet handed out
  u64 color_band_bytes = 0;
  u64 depth_band_bytes = 1;
  u64 next_band = 0;
};

/// One band as a thread received it.
struct Band {
  u64 index = 0;
  std::span<u8> color;
  std::span<u8> depth;  ///< empty without depth
};

/// Runs `draw(band)` on every pool thread and the caller until the bands of `rows` whole rows of `color`
/// (and of `depth`, when not empty) are drawn; `draw` gives the pixels it drew, and the sum is returned.
template <class DrawBand>
u64 run_bands(GePool& pool, std::span<u8> color, std::span<u8> depth, u64 rows, u64 color_row_bytes,
              u64 depth_row_bytes, DrawBand&& draw) {
  const BandPlan plan = BandPlan::make(rows, pool.worker_count());
  BandCursor cursor;
  cursor.color = color;
  cursor.depth = depth;
  cursor.color_band_bytes = plan.rows_per_band * color_row_bytes;
  cursor.depth_band_bytes = std::max<u64>(1, plan.rows_per_band * depth_row_bytes);
  if (cursor.color_band_bytes == 0) fatal("a row band of no colour bytes");
  std::atomic<u64> pixels{0};
  pool.run([&] {
    for (;;) {
      Band band;
      {
        std::lock_guard<std::mutex> g(cursor.lock);
        if (cursor.color.empty()) return;
        const u64 c = std::min<u64>(cursor.color_band_bytes, cursor.color.size());
        band.color = cursor.color.first(c);
        cursor.color = cursor.color.subspan(c);
        const u64 d = std::min<u64>(cursor.depth_band_bytes, cursor.depth.size());
        band.depth = cursor.depth.first(d);
        cursor.depth = cursor.depth.subspan(d);
        band.index = cursor.next_band++;
      }
      pixels.fetch_add(draw(band, plan.rows_per_band), std::memory_order_relaxed);
    }
  });
  return pixels.load(std::memory_order_relaxed);
}

/// The bytes of columns [x0, x1) of row r of a band whose rows are `stride` pixels of `bpp` bytes; a row
/// outside its band is a broken invariant.
inline std::span<u8> band_row(std::span<u8> band, u64 r, u64 stride, u64 bpp, i32 x0, i32 x1) {
  const u64 from = (stride * r + static_cast<u64>(x0)) * bpp;
  const u64 to = (stride * r + static_cast<u64>(x1)) * bpp;
  if (to > band.size() || from > to) fatal("a row outside its band");
  return band.subspan(from, to - from);
}

}  // namespace tovrane
