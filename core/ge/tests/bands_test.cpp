/*
 * Checks how BandPlan::make cuts a sprite's rows into bands for a pool, and that run_bands hands
 * every band to exactly one thread, so each row's colour and depth bytes are touched once whatever
 * the worker count.
 */
#include "core/ge/bands.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tovrane {
namespace {

// For 100 rows and 7 workers the plan asks for 32 bands; 100 / 32 rounded up gives 4 rows per
// band, and 25 bands of 4 already cover all rows, so only 25 are used.
TEST(RowBands, PlanCutsAtMostFourBandsPerThread) {
  const struct {
    u64 rows, workers, bands, rows_per_band, used;
  } cases[] = {
      {100, 3, 16, 7, 15},  // 14 bands of 7 rows and one of 2
      {3, 7, 3, 1, 3},     {100, 7, 32, 4, 25}, {1, 0, 1, 1, 1}, {0, 3, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const BandPlan p = BandPlan::make(c.rows, c.workers);
    EXPECT_EQ(p.bands, c.bands) << c.rows << " rows, " << c.workers << " workers";
    EXPECT_EQ(p.rows_per_band, c.rows_per_band) << c.rows << " rows, " << c.workers << " workers";
    EXPECT_EQ(p.used, c.used) << c.rows << " rows, " << c.workers << " workers";
  }
}

TEST(RowBands, EveryRowIsDrawnOnceByOneThread) {
  // Zero workers runs with no pool at all, so the caller's thread draws every band.
  for (size_t workers : {0u, 1u, 3u, 7u}) {
    GePool pool(workers);
    const u64 rows = 101, width = 5;
    std::vector<u8> color(rows * width * 4, 0);
    std::vector<u8> depth(rows * width * 2, 0);
    const u64 drawn =
        run_bands(pool, color, depth, rows, width * 4, width * 2, [&](const Band& band, u64 rpb) {
          u64 n = 0;
          for (u64 r = 0; r < rpb; ++r) {
            const u64 y = band.index * rpb + r;
            // 101 rows leave the last band short, so rows past the end are skipped.
            if (y >= rows) break;
            for (u8& b : band_row(band.color, r, width, 4, 0, 5)) ++b;
            // Depth columns [1, 3) are 2 values of 2 bytes, so each row adds 4 to the depth sum,
            // giving rows * 4 overall.
            for (u8& b : band_row(band.depth, r, width, 2, 1, 3)) ++b;
            n += 5;
          }
          return n;
        });
    EXPECT_EQ(drawn, rows * width) << workers;
    EXPECT_TRUE(std::all_of(color.begin(), color.end(), [](u8 b) { return b == 1; })) << workers;
    EXPECT_EQ(std::accumulate(depth.begin(), depth.end(), 0u), rows * 4) << workers;
  }
}

}  // namespace
}  // namespace tovrane
