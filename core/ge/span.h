#pragma once
// The span drawer: one row's run of pixels of one primitive drawn straight into borrowed video-memory rows,
// through the depth range, texture, fog, alpha, stencil and depth stages, blending, dithering and the write
// mask. It never meets clear mode, the colour test or the logic operation: the binding refuses those.

#include <array>
#include <memory>
#include <span>
#include <vector>

#include "base/types.h"
#include "core/ge/binding.h"
#include "core/ge/raster.h"
#include "core/ge/render_state.h"

namespace tovrane {

/// The texels a sprite's columns read from each texture row: the placed x of each column and the byte offset
/// of its texel within a row, worked out once per sprite.
struct TexelColumns {
  std::span<const u32> x;
  std::span<const u32> offset;
  bool consecutive = false;  ///< a linear texture read left to right, one texel per column
};

/// The per-sprite values of the sprite form, in place of a triangle.
struct SpriteInputs {
  float depth = 0;
  std::array<float, 4> color{};
  std::span<const float> columns;  ///< u of column x is columns[x - first_column]
  i32 first_column = 0;
  float v = 0;  ///< v of the row being drawn
  float lod = 0;
  float fog = 0;
  /// The placed texel columns of a sprite that reads_texel_columns; none leaves each pixel to place its own.
  const TexelColumns* texels = nullptr;
};

/// The columns of a sprite and what v of a row is computed from.
struct SpriteStepping {
  i32 x0 = 0, x1 = 0;
  float dy = 0, v_a = 0, v_b = 0, y_a = 0;

  /// v at the centre of row y, in this exact order of f32 operations.
  float v_at(i32 y) const {
    if (dy == 0.0f) return v_a;
    return v_a + (((static_cast<float>(y) + 0.5f) - y_a) * (v_b - v_a)) / dy;
  }
};

/// Rows [y_start, y_end) of a sprite inside a block of whole target lines whose first line is row
/// `first_row`.
struct SpriteRows {
  i64 y_start = 0, y_end = 0;
  i64 first_row = 0;
  SpriteStepping stepping;
  std::span<u8> color;
  u64 color_stride = 0;  ///< pixels per colour line
  u64 bpp = 0;           ///< bytes per colour pixel
  std::span<u8> depth;   ///< read only when the render state uses depth
  u64 depth_stride = 0;  ///< values per depth line
};

namespace fast {

/// What stays fixed for every span of one draw; shared read-only by the pool threads.
struct SpanSource {
  const TextureBinding& binding;
  u8 filter;  ///< single-level textures: 0 nearest, 1 bilinear
  float prim_w;
  std::span<const u32> clut;    ///< 512 expanded entries
  std::span<const u8> texture;  ///< the bound range; empty when untextured
  const RenderState& state;
};

/// Whether a sprite under this binding reads its texels by columns placed once (TexelColumns): one level,
/// nearest, formats 0-7.
bool reads_texel_columns(const TextureBinding& binding);

/// Whether a sprite under this binding and state only copies texels to the target: one nearest level, the
/// replace function, through mode, and no fog, test, blending, depth or dithering. Its pixels are then the
/// texels' r, g, b (doubled when asked) beside the target's own alpha bits and write-masked bits.
bool copies_texels(const TextureBinding& binding, const RenderState& rs);

/// Places the texel column of every u in `columns` for reads_texel_columns; gives whether they are
/// consecutive.
bool place_texel_columns(const TexLevel& t, std::span<const float> columns, std::vector<u32>& x,
                         std::vector<u32>& offset);
/// The same into the first columns.size() entries of `x` and `offset`, which must hold that many.
bool place_texel_columns(const TexLevel& t, std::span<const float> columns, std::span<u32> x,
                         std::span<u32> offset);

/// Draws span.x0 .. span.x1 - 1 of row span.y into `color` (exactly the span's pixels) and `depth` (the
/// span's depth values, empty when depth is unused); gives the pixels that passed every test.
u64 draw_span(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
              const Triangle& t, float row_center);
u64 draw_span(const SpanSource& src, std::span<u8> color, std::span<u8> depth, const Span& span,
              const SpriteInputs& sprite);
/// The rows of a sprite, each at its own v, under one setup of the pixel loop; gives the pixels that
/// passed every test.
u64 draw_sprite_rows(const SpanSource& src, const SpriteRows& rows, const SpriteInputs& sprite);

/// The render state's fields that the pixel loop reads.
struct Modes;

/// draw_sprite_rows for any number of sprites under one source, whose loop is picked and whose texture is
/// checked once. The source must outlive it.
class SpriteLoop {
 public:
  explicit SpriteLoop(const SpanSource& src);
  u64 draw(const SpriteRows& rows, const SpriteInputs& sprite) const;

 private:
  const SpanSource& src_;
  u32 variant_ = 0;
  bool plain_ = false;
  bool texel_columns_ = false;  ///< the binding reads_texel_columns
  bool copies_ = false;         ///< and copies_texels
  Triangle::Wanted wanted_;
  std::span<const u8> level0_;
  float slope_lod_ = 0;
  std::shared_ptr<const Modes> modes_;
};

}  // namespace fast

}  // namespace tovrane
