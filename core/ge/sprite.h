#pragma once
// Sprites: screen-aligned rectangles of one colour, depth and fog, with u stepping across the columns and
// v down the rows. u comes from a column table built once per sprite, v is computed per row by whichever
// thread draws it; this is what the pool threads of a banded sprite share, read-only.

#include <optional>
#include <utility>

#include "base/types.h"
#include "core/ge/bands.h"
#include "core/ge/span.h"
#include "core/mem.h"

namespace tovrane {

struct RenderState;

/// The covered columns [x0, x1) and rows [y0, y1).
struct SpriteRect {
  i32 x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const SpriteRect&) const = default;
};

/// The pixels whose centres lie between the two corners, inside the scissor; NaN and huge coordinates
/// saturate and are clipped.
SpriteRect sprite_rect(const RenderState& rs, float x_a, float y_a, float x_b, float y_b);

/// Everything the threads of a banded sprite read; the band cursor and pixel count are the runner's.
struct SpriteRowsJob {
  i32 y_start = 0, y_end = 0;
  SpriteStepping stepping;
  u64 color_stride = 0;  ///< pixels per colour line
  u64 bpp = 0;           ///< bytes per colour pixel
  bool depth_in_use = false;
  u64 depth_stride = 0;  ///< values per depth line
  fast::SpanSource source;
  SpriteInputs inputs;  ///< v is set per row
};

/// The colour and depth blocks of whole lines (VRAM offsets) that bands of the sprite's rows borrow; none
/// when a row reaches past its line or a block leaves one 2 MB copy of VRAM. The depth block is empty
/// when depth is unused.
std::optional<std::pair<TargetRange, TargetRange>> sprite_band_blocks(const RenderState& rs,
                                                                      const SpriteRect& r);

namespace fast {

/// The rows of one band of a sprite through the span drawer; gives the pixels drawn.
u64 sprite_rows_job(const SpriteRowsJob& job, const Band& band, u64 rows_per_band);

}  // namespace fast

}  // namespace tovrane
